// ZtPhone: TAPI start-up, opening and closing the line with its phone
// device, restarts, the notification path and the reply waits.
#include "UnitZtPhone.h"
#include "PhonePrivate.h"

#include <corvane/platform/core/MessageBox.h>
#include <corvane/platform/vcl/Forms.h>

#include <QLoggingCategory>

#include <chrono>
#include <cstring>
#include <thread>

namespace corvane::telephony {

using namespace corvane::platform;

namespace {
// QT_LOGGING_RULES=corvane.telephony.debug=true traces stages and line states.
Q_LOGGING_CATEGORY(lcPhone, "corvane.telephony", QtWarningMsg)

constexpr const char* kStageNames[] = {"lsIdle", "lsInitialized", "lsLineOpened", "lsCallOpened"};
// Checks the length only. The names are looked up by enum value, so reordering the stages without
// reordering this table still compiles and logs wrong names.
static_assert(sizeof(kStageNames) / sizeof(kStageNames[0]) == lsCallOpened + 1);
constexpr const char* kLineStateNames[] = {
    "lsActivated", "lsDeactivated", "lsDisconnected", "lsConnected", "lsProceeding",
    "lsDialing", "lsRemotePartyDisconnected", "lsBusy", "lsOffering", "lsRing",
    "lsError", "lsOfferedCallDropped", "lsWaitingDisconnection"};
static_assert(sizeof(kLineStateNames) / sizeof(kLineStateNames[0]) == lsWaitingDisconnection + 1);
}  // namespace

// The enum value is the table index. A value past lsWaitingDisconnection, which a cast can
// produce, gives an empty string instead of reading beyond the table.
const char* LineStateName(TLineState State) {
  return State <= lsWaitingDisconnection ? kLineStateNames[State] : "";
}

ZtPhone::ZtPhone(vcl::TComponent* AOwner)
    : common::TComponentVCL(AOwner),
      FExtDevHandSet(std::make_unique<TExtDev>(this, PHONEHOOKSWITCHDEV_HANDSET)),
      FExtDevAux(std::make_unique<TExtDev>(this, PHONEHOOKSWITCHDEV_SPEAKER)),
      FModemSpeaker(std::make_unique<TModemSpeaker>(this)),
      FLineRecord(std::make_unique<TCallbackRecord>()),
      FPhoneRecord(std::make_unique<TCallbackRecord>()) {
  // The callback routines get nothing but the record's address, so the window to notify has to be
  // in it before the line or phone device is opened. They rewrite the other fields on each
  // notification and carry Window over.
  FLineRecord->Window = WindowHandle();
  FPhoneRecord->Window = WindowHandle();
}

ZtPhone::~ZtPhone() {
  Destroying();
  // From here on events are suppressed, and a reply wait gives up after one look at the ring, so
  // the hang-up below neither calls handlers of a dying object nor pumps messages until its
  // timeout.
  FDestroying = true;
  if (FStage != lsIdle) {
    cfHangup();
    cfModemClose();
    cfCloseCommHandle();
    // The shutdowns come last because the call, the line and the phone device closed above were
    // opened through these two application handles.
    lineShutdown(FLineApp);
    phoneShutdown(FPhoneApp);
    FLineApp = FPhoneApp = 0;
    cfSetStage(lsIdle);
  }
}

void ZtPhone::Loaded() {
  common::TComponentVCL::Loaded();
  if (cfGetDM()) return;
  if (int32_t e = cfLineInitialize()) {
    cfReportError(e);
  } else if (FActive) {
    // LineActive returns at once when the value is unchanged. The stored true, which is also the
    // default, is therefore cleared first so that the next call really opens the line.
    FActive = false;
    LineActive(true);  // a failure leaves Active false
  }
  if (OnCreated) OnCreated(this);
}

// --- properties -------------------------------------------------------------

bool ZtPhone::cfStoreOnly() const {
  // While this holds, SetActive and SetLinePrivilege just store their value. Opening the line
  // halfway through loading would use settings that are not all read yet.
  return cfGetDM() || ComponentState().Contains(vcl::csLoading) || ComponentState().Contains(vcl::csReading);
}

void ZtPhone::SetActive(bool Value) {
  if (cfStoreOnly()) {
    FActive = Value;
    return;
  }
  cfReportError(LineActive(Value));
}

void ZtPhone::SetLineID(uint32_t Value) {
  if (Value == FLineID) return;
  FLineID = Value;
  // A closed line needs no restart, since the next opening reads FLineID anyway. During a call
  // cfModemRestart merely notes the restart and returns 0, so the old line stays in use until the
  // call is gone.
  if (!cfGetDM() && FStage >= lsLineOpened) cfReportError(cfModemRestart());
}

void ZtPhone::SetMediaMode(TMediaMode Value) {
  if (Value == FMediaMode) return;
  FMediaMode = Value;
  if (FStage >= lsLineOpened) cfReportError(cfModemRestart());
}

void ZtPhone::SetShowModemIcon(bool Value) {
  if (Value == FShowModemIcon) return;
  FShowModemIcon = Value;
  if (FStage >= lsLineOpened) cfReportError(cfModemRestart());
}

void ZtPhone::SetLinePrivilege(TLinePrivilege Value) {
  if (Value == FLinePrivilege) return;
  FLinePrivilege = Value;
  // Loaded opens the line once every property has been read.
  if (cfStoreOnly()) return;
  cfReportError(cfModemRestart());
}

uint32_t ZtPhone::NumberOfLines() {
  // Counting needs the API started but no open line. The count is the one lineInitialize
  // delivered, and later calls return it without asking again.
  if (int32_t e = cfLineInitialize()) {
    cfReportError(e);
    return 0;
  }
  return FNumDevs;
}

TLineCaps ZtPhone::CurrentLineCaps() {
  TLineCaps caps;
  cfReportError(GetLineCaps(FLineID, caps));
  return FCurrentLineCaps;
}

// --- start-up, opening, closing ------------------------------------------------

int32_t ZtPhone::cfLineInitialize() {
  // Makes the start-up repeatable: Loaded, NumberOfLines and cfModemOpen all call it, and just the
  // first success does the work.
  if (FStage >= lsInitialized) return 0;
  LONG r = lineInitialize(&FLineApp, 0, &gfLineCallBackLinkFunction, nullptr, &FNumDevs);
  if (r) return Code(r) == LINEERR_NOMEM ? errNoMemory : errLineInitialize;
  DWORD phones = 0;
  r = phoneInitialize(&FPhoneApp, 0, &gfPhoneCallBackLinkFunction, nullptr, &phones);
  if (r) {
    // The two APIs are started as a pair. Undoing the first keeps the stage at lsIdle with no
    // handle held, so a later call can try both again.
    lineShutdown(FLineApp);
    FLineApp = 0;
    return Code(r) == PHONEERR_NOMEM ? errNoMemory : errLineInitialize;
  }
  cfSetStage(lsInitialized);
  return 0;
}

int32_t ZtPhone::cfModemOpen() {
  if (FStage >= lsLineOpened) return 0;
  if (int32_t e = cfLineInitialize()) return e;
  if (FNumDevs == 0) return errLineNoDevice;
  LINEEXTENSIONID ext{};
  // The negotiated version is kept in FAPIVersion because lineOpen, and later phoneOpen, must be
  // given it.
  if (LONG r = lineNegotiateAPIVersion(FLineApp, FLineID, CTapiLowVersion, CTapiHighVersion, &FAPIVersion, &ext))
    return MapNegotiateError(r);
  TLineCaps caps;
  GetLineCaps(FLineID, caps);  // the masks, wave ids and phone device of the line
  // Runs before lineOpen, so the speaker and light settings are already in the device
  // configuration when the line opens.
  cfApplyDevConfig();

  const DWORD media = FMediaMode == mmData ? (LINEMEDIAMODE_DATAMODEM | LINEMEDIAMODE_UNKNOWN) : FVoiceMediaModes;
  // An owner also asks for monitor privilege; a monitor asks for nothing more and so can watch
  // calls without controlling them.
  const DWORD privileges = FLinePrivilege == lpMonitor ? LINECALLPRIVILEGE_MONITOR
                                                       : (LINECALLPRIVILEGE_OWNER | LINECALLPRIVILEGE_MONITOR);
  FLine = 0;
  if (LONG r = lineOpen(FLineApp, FLineID, &FLine, FAPIVersion, 0, reinterpret_cast<DWORD_PTR>(FLineRecord.get()),
                        privileges, media, nullptr)) {
    FLine = 0;
    switch (Code(r)) {
      case LINEERR_ALLOCATED: return errLineAllocated;
      case LINEERR_BADDEVICEID: return errLineBadDeviceId;
      case LINEERR_INVALMEDIAMODE: return errLineMediaMode;
      case LINEERR_NOMEM: return errNoMemory;
      case LINEERR_RESOURCEUNAVAIL: return errLineAllocated;
      default: return errLineSetup;
    }
  }
  if (!FLine) return errLineNoDevice;
  cfSetStage(lsLineOpened);
  // The new line was opened with the current property values, which is all a waiting restart would
  // have achieved.
  FRestartPending = false;
  if (lineSetStatusMessages(FLine, LINEDEVSTATE_RINGING, 0)) return cfAbortOpen(errLineSetup);
  // A negative id (the initial value is -2) means the line has no phone device. The line then
  // opens without handset and speakerphone, whereas a phone device that exists but fails to open
  // makes the whole opening fail.
  if (FPhoneID >= 0) {
    const DWORD privilege = FLinePrivilege == lpMonitor ? PHONEPRIVILEGE_MONITOR : PHONEPRIVILEGE_OWNER;
    if (LONG r = phoneOpen(FPhoneApp, static_cast<DWORD>(FPhoneID), &FPhone, FAPIVersion, 0,
                           reinterpret_cast<DWORD_PTR>(FPhoneRecord.get()), privilege)) {
      FPhone = 0;
      return cfAbortOpen(Code(r) == PHONEERR_INVALPRIVILEGE ? errLineAllocated : errLineSetup);
    }
    if (phoneSetStatusMessages(FPhone, PHONESTATE_HANDSETHOOKSWITCH | PHONESTATE_SPEAKERHOOKSWITCH, 0, 0))
      return cfAbortOpen(errLineSetup);
    // The remembered levels and microphone states can be sent now that FPhone is open; this also
    // brings them back after a restart.
    FExtDevHandSet->ZtUpdate();
    FExtDevAux->ZtUpdate();
  }
  // A restart closes and reopens the line quietly, so handlers see no lsDeactivated and
  // lsActivated pair for a mere change of setting.
  if (!FRestarting) cfRaiseLineState(lsActivated, -1);
  return 0;
}

// Undoes a half-done opening: the phone device and the line are closed
// again and the stage goes back to lsInitialized.
int32_t ZtPhone::cfAbortOpen(int32_t Error) {
  if (FPhone) phoneClose(FPhone);
  FPhone = 0;
  lineClose(FLine);
  FLine = 0;
  cfSetStage(lsInitialized);
  return Error;
}

// Writes the modem speaker and status-light settings into the line's
// "comm/datamodem" configuration; a configuration that cannot be read, or
// that is not a modem's, is left alone.
void ZtPhone::cfApplyDevConfig() {
  std::vector<BYTE> buf(2048);
  auto* vs = reinterpret_cast<VARSTRING*>(buf.data());
  vs->dwTotalSize = static_cast<DWORD>(buf.size());
  if (lineGetDevConfig(FLineID, vs, "comm/datamodem")) return;
  // The sum is formed in 64 bits because two 32-bit values could wrap: offset 0xFFFFFFF0 plus size
  // 0x20 would come out as 0x10 and pass the check. An answer too short for a MODEMDEVCFG is
  // refused as well.
  if (vs->dwStringSize < sizeof(MODEMDEVCFG) || vs->dwStringOffset + uint64_t(vs->dwStringSize) > buf.size()) return;
  BYTE* config = buf.data() + vs->dwStringOffset;
  MODEMDEVCFG cfg;
  // The structures are copied out and back because their place in the byte buffer depends on
  // offsets from the driver and need not be aligned.
  std::memcpy(&cfg, config, sizeof cfg);
  if (cfg.commconfig.dwProviderSubType != PST_MODEM) return;
  // dwProviderOffset counts from the start of commconfig, not of the whole block, so the position
  // of commconfig is added. If it began at byte 12 and the offset were 60, the settings would
  // start at byte 72.
  const size_t settingsAt = offsetof(MODEMDEVCFG, commconfig) + size_t(cfg.commconfig.dwProviderOffset);
  if (settingsAt + sizeof(MODEMSETTINGS) > vs->dwStringSize) return;
  MODEMSETTINGS settings;
  std::memcpy(&settings, config + settingsAt, sizeof settings);
  // smDefault and svDefault keep what the driver has. The other enum values are stored as they
  // are, so their order must match the modem API's codes: smOff is 0, smCallSetup 3, svLow 0,
  // svHigh 2.
  if (FModemSpeaker->Mode() != smDefault) settings.dwSpeakerMode = FModemSpeaker->Mode();
  if (FModemSpeaker->Volume() != svDefault) settings.dwSpeakerVolume = FModemSpeaker->Volume();
  std::memcpy(config + settingsAt, &settings, sizeof settings);
  const WORD options = FShowModemIcon ? LAUNCH_LIGHTS : 0;
  std::memcpy(config + offsetof(MODEMDEVCFG, dfgHdr.fwOptions), &options, sizeof options);
  // The block goes back with its original size. The result is ignored, so a refused configuration
  // does not keep the line from opening.
  lineSetDevConfig(FLineID, config, vs->dwStringSize, "comm/datamodem");
}

int32_t ZtPhone::cfModemClose() {
  int32_t result = 0;
  // A failed hang-up does not stop the closing; its error is returned once the line is closed. A
  // lineClose failure takes precedence and leaves FLine and the stage as they were.
  if (FCall) result = cfHangup();
  if (FStage > lsInitialized) {
    if (FPhone) phoneClose(FPhone);
    FPhone = 0;
    if (lineClose(FLine)) return errLineClose;
    FLine = 0;
    cfSetStage(lsInitialized);
    cfForgetCall();
    if (!FDestroying && !FRestarting) cfRaiseLineState(lsDeactivated, 1);
  }
  return result;
}

// A closed line has no calls: what was kept of them goes.
void ZtPhone::cfForgetCall() {
  cfCloseCommHandle();
  FCall = FOfferedCall = 0;
  FPassthrough = false;
  // These states belong to a call that no longer exists. Left at lsOffering or lsRing, the state
  // would make LineActive answer errCallOffering and cfModemRestart wait for a call that cannot
  // end. The change is made without an event.
  if (FLineState == lsWaitingDisconnection || FLineState == lsOffering || FLineState == lsRing ||
      FLineState == lsConnected)
    FLineState = lsDisconnected;
}

int32_t ZtPhone::LineActive(bool Value) {
  if (Value == FActive) return 0;
  FActive = Value;
  if (FCall) return errCallInProgress;
  if (FLineState == lsOffering || FLineState == lsRing) return errCallOffering;
  if (FRequestInProgress) return errLineRequestBusy;
  if (!Value) {
    cfModemClose();
    return 0;
  }
  // Closing first makes cfModemOpen do a real opening, since it returns 0 without doing anything
  // when a line is still open.
  cfModemClose();
  if (int32_t e = cfModemOpen()) {
    FActive = false;
    return e;
  }
  return 0;
}

// The end of a call-control request; a restart that had to wait for it (or
// for a call that ended meanwhile) runs now.
void ZtPhone::cfEndRequest() {
  // Cleared before the restart, which would otherwise be turned away with errLineRequestBusy.
  FRequestInProgress = false;
  if (FRestartPending && !FCall) cfReportError(cfModemRestart());
}

int32_t ZtPhone::cfModemRestart() {
  // Set before the checks so that an early return leaves the wish on record. cfCallIdle or
  // cfEndRequest picks it up later, and a successful lineOpen clears it.
  FRestartPending = true;
  if (FCall || FLineState == lsOffering || FLineState == lsRing) return 0;  // when the call has gone idle
  if (FRequestInProgress) return errLineRequestBusy;
  if (!FActive) return 0;
  FRestarting = true;
  int32_t r = LineActive(false);
  if (r == 0) r = LineActive(true);
  FRestarting = false;
  // The closing was kept quiet on the assumption that the line would reopen. If it did not,
  // handlers learn of the deactivation here.
  if (FStage < lsLineOpened) cfRaiseLineState(lsDeactivated, 1);
  return r;
}

// --- notifications ----------------------------------------------------------------

void ZtPhone::gfLineCallBackLinkFunction(DWORD hDevice, DWORD dwMessage, DWORD_PTR dwCallbackInstance,
                                         DWORD_PTR dwParam1, DWORD_PTR dwParam2, DWORD_PTR dwParam3) {
  // The instance is the record address given to lineOpen or phoneOpen; a notification without one
  // has no component to go to.
  if (!dwCallbackInstance) return;
  auto* r = reinterpret_cast<TCallbackRecord*>(dwCallbackInstance);
  *r = {r->Window, hDevice, dwMessage, dwParam1, dwParam2, dwParam3};
  // SendMessage returns after the window procedure has run, so the record has been read before the
  // callback routine ends.
  core::SendMessage(r->Window, common::WM_ZT_CALLBACK, 0, 0);
}

void ZtPhone::gfPhoneCallBackLinkFunction(DWORD hDevice, DWORD dwMessage, DWORD_PTR dwCallbackInstance,
                                          DWORD_PTR dwParam1, DWORD_PTR dwParam2, DWORD_PTR dwParam3) {
  if (!dwCallbackInstance) return;
  auto* r = reinterpret_cast<TCallbackRecord*>(dwCallbackInstance);
  *r = {r->Window, hDevice, dwMessage, dwParam1, dwParam2, dwParam3};
  core::SendMessage(r->Window, common::WM_ZT_PHONE_CALLBACK, 0, 0);
}

void ZtPhone::cfWndProc(TMessage& Message) {
  if (Message.Msg == common::WM_ZT_CALLBACK) {
    const TCallbackRecord r = *FLineRecord;  // handlers may let the next notification in
    cfLINECALLBACK(r);
  } else if (Message.Msg == common::WM_ZT_PHONE_CALLBACK) {
    const TCallbackRecord r = *FPhoneRecord;
    cfPHONECALLBACK(r);
  } else {
    cfDefaultHandler(Message);
  }
}

void ZtPhone::cfLINECALLBACK(const TCallbackRecord& R) {
  switch (R.Message) {
    case LINE_CALLSTATE: cfCallState(R); break;
    case LINE_LINEDEVSTATE:
      // For a ringing line the third parameter is the ring count, which handlers receive as Param1
      // of lsRing.
      if (R.Param1 & LINEDEVSTATE_RINGING) cfSetLineState(lsRing, static_cast<int32_t>(R.Param3));
      break;
    case LINE_CLOSE:
      // The line has been closed from outside, so lineClose is not called and just the component's
      // own state is taken down. Handlers can tell the cases apart: lsDeactivated carries 0 here
      // and 1 when the component closed the line.
      cfSetStage(lsInitialized);
      FActive = false;
      if (FPhone) phoneClose(FPhone);
      FPhone = 0;
      FLine = 0;
      cfForgetCall();
      if (!FDestroying) cfRaiseLineState(lsDeactivated, 0);
      break;
    case LINE_CALLINFO:
      if (!(R.Param1 & LINECALLINFOSTATE_CALLERID)) break;
      // Without a caller ID handler the current state is raised once more, so an OnLineState
      // handler still notices that call information has arrived.
      if (OnCallerID)
        cfSendCallerIDEvent(R.Device);
      else
        cfSetLineState(FLineState, -1);
      break;
    case LINE_MONITORDIGITS:
      if (OnDigitDetected && !FDestroying) OnDigitDetected(this, static_cast<char>(R.Param1 & 0xFF));
      break;
    case LINE_MONITORMEDIA:
      if ((R.Param1 & (LINEMEDIAMODE_G3FAX | LINEMEDIAMODE_G4FAX)) && OnFaxToneDetected && !FDestroying)
        OnFaxToneDetected(this);
      break;
    // This is what ends a cfWaitLineReply: the wait pumps messages, the reply lands in the ring
    // from here, and the next pass of the wait finds it.
    case LINE_REPLY: FLineReplies.Record(static_cast<DWORD>(R.Param1), static_cast<LONG>(R.Param2)); break;
    default: break;
  }
}

void ZtPhone::cfCallState(const TCallbackRecord& R) {
  const HCALL call = R.Device;
  // The dial had already timed out for its caller, so the first sign of life of its call hangs it
  // up. The flag goes first, so that notifications arriving during the hang-up take the normal
  // path. An idle call needs no hang-up and goes on to cfCallIdle.
  if (FAbandonedDial && call == FCall && R.Param1 != LINECALLSTATE_IDLE) {
    FAbandonedDial = false;
    cfHangup();
    return;
  }
  switch (R.Param1) {
    case LINECALLSTATE_OFFERING:
      FOfferedCall = call;
      cfSetLineState(lsOffering, -1);
      break;
    case LINECALLSTATE_DIALING:
      if (FTransferring) break;
      if (FPickingUp)
        FLineState = lsDialing;  // taking the line off hook is no dialling to report
      else
        cfSetLineState(lsDialing, -1);
      break;
    case LINECALLSTATE_PROCEEDING: cfSetLineState(lsProceeding, -1); break;
    case LINECALLSTATE_BUSY: cfSetLineState(lsBusy, -1); break;
    case LINECALLSTATE_CONNECTED:
      if (call == 0) {
        core::ShowMessage("UNKNOW ERROR OCURRED");
        cfSetLineState(lsError, errFailed);
        break;
      }
      // A call already known from a request keeps its handle; otherwise the connected call is
      // adopted here. Monitoring is then switched on for this call, which is where the digit and
      // fax tone notifications come from.
      if (!FCall) FCall = call;
      lineMonitorDigits(FCall, FMonitorDigitModes);
      lineMonitorMedia(FCall, FMonitorMediaModes);
      cfSetStage(lsCallOpened);
      cfSetLineState(lsConnected, -1);
      break;
    case LINECALLSTATE_DISCONNECTED:
      cfSetLineState(R.Param2 == LINEDISCONNECTMODE_BUSY ? lsBusy : lsRemotePartyDisconnected, -1);
      break;
    case LINECALLSTATE_IDLE: cfCallIdle(call); break;
    default: break;
  }
}

void ZtPhone::cfCallIdle(HCALL Call) {
  // With FCall 7 and nothing offered, an idle call 5 is merely freed and call 7 stays untouched.
  // With neither handle set, call 5 passes on and is treated as the current one.
  if (Call != FCall && Call != FOfferedCall && (FCall || FOfferedCall)) {
    lineDeallocateCall(Call);  // an earlier call of ours, already replaced
    return;
  }
  const TLineState state = Call == FOfferedCall ? lsOfferedCallDropped : lsDisconnected;
  // Set directly, without an event, because cfModemRestart below looks at FLineState: still at
  // lsOffering or lsRing, it would put the restart off again. The event follows at the end, when
  // handlers find the line already restarted.
  FLineState = state;
  cfCloseCommHandle();
  lineDeallocateCall(Call);
  FCall = FOfferedCall = 0;
  FPassthrough = false;
  FAbandonedDial = false;
  // The line itself stays open after a call. A stage that is already lower is not raised.
  if (FStage > lsLineOpened) cfSetStage(lsLineOpened);
  // Inside a request (a transfer hands the call away, say) the restart
  // waits for the request's end.
  if (FRestartPending && !FRequestInProgress) cfReportError(cfModemRestart());
  cfSetLineState(state, -1);
}

void ZtPhone::cfPHONECALLBACK(const TCallbackRecord& R) {
  if (R.Message == PHONE_REPLY)
    FPhoneReplies.Record(static_cast<DWORD>(R.Param1), static_cast<LONG>(R.Param2));
  else if (R.Message == PHONE_STATE)
    cfHookChanged(static_cast<DWORD>(R.Param1));
}

void ZtPhone::cfSetStage(TLineInitializationStage Stage) {
  if (Stage != FStage) qCDebug(lcPhone, "line %u: %s -> %s", FLineID, kStageNames[FStage], kStageNames[Stage]);
  FStage = Stage;
}

void ZtPhone::cfSetLineState(TLineState State, int32_t Param1) {
  qCDebug(lcPhone, "line %u: %s %d", FLineID, LineStateName(State), Param1);
  FLineState = State;
  cfRaiseLineState(State, Param1);
  // Hangs up after the handlers have seen the state. The test uses the argument, not FLineState,
  // which a handler may have changed by then.
  if (FAutoDisconnect && (State == lsRemotePartyDisconnected || State == lsBusy)) cfHangup();
}

void ZtPhone::cfRaiseLineState(TLineState State, int32_t Param1) {
  if (OnLineState && !FDestroying) OnLineState(this, State, Param1);
}

void ZtPhone::cfReportError(int32_t Error) {
  // Zero means success and raises nothing. An error is passed to handlers without being stored in
  // FLineState, so the state of a running call survives it.
  if (Error) cfRaiseLineState(lsError, Error);
}

// --- replies -----------------------------------------------------------------------

void ZtPhone::TReplyRing::Record(DWORD RequestID, LONG Result) {
  // Index runs 1 to 5 and then starts over: 0 gives 1, 4 gives 5, 5 gives 1. The sixth reply thus
  // overwrites the first, so the ring holds the last five.
  Index = Index % 5 + 1;
  Entries[Index - 1] = {Generation, RequestID, Result};
}

bool ZtPhone::cfWaitLineReply(DWORD RequestID, uint32_t TimeOutMs, LONG& Reply) {
  // Begin raises the generation before the search starts. The first wait gets 1, so the blank
  // entries of generation 0 cannot match even a request id of 0.
  return cfWaitReply(FLineReplies, FLineReplies.Begin(), RequestID, TimeOutMs, Reply);
}

bool ZtPhone::cfWaitPhoneReply(DWORD RequestID, uint32_t TimeOutMs, LONG& Reply) {
  return cfWaitReply(FPhoneReplies, FPhoneReplies.Begin(), RequestID, TimeOutMs, Reply);
}

// Only a reply that arrived after the wait began counts: its generation is
// at least Since, the one this wait started (Begin). A stale entry with a
// request id that came round again is not taken for the awaited reply.
bool ZtPhone::cfWaitReply(TReplyRing& Ring, uint32_t Since, DWORD RequestID, uint32_t TimeOutMs, LONG& Reply) {
  const uint32_t generation = Since;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(TimeOutMs);
  for (;;) {
    for (const TReplyEntry& e : Ring.Entries) {
      // The test is "at least" because waits can nest while messages are processed. If a wait
      // began at 3 and a handler starts another at 4, the reply to the outer one is stamped 4 and
      // must still count.
      if (e.Generation >= generation && e.RequestID == RequestID) {
        Reply = e.Result;
        return true;
      }
    }
    // Checked after the ring, so a reply that came in with the last round of messages is still
    // taken, and a timeout of 0 looks once without processing messages.
    if (FDestroying || std::chrono::steady_clock::now() >= deadline) return false;
    // Replies reach the ring through the GUI thread's message loop, so a wait that merely slept
    // would hold up its own answer. Handlers can run in here and change the component's state
    // before the caller continues.
    vcl::Application.ProcessMessages();
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

}  // namespace corvane::telephony
