// ZtPhone: line capabilities, the line's name, the configuration dialog and
// saved configurations; the handset and speakerphone (TExtDev) and the
// modem speaker (TModemSpeaker).
#include "UnitZtPhone.h"
#include "PhonePrivate.h"

#include <corvane/platform/core/MessageBox.h>
#include <corvane/platform/vcl/Forms.h>

#include <cstring>

namespace corvane::telephony {

using namespace corvane::platform;

namespace {
// Size announced on the first lineGetDevCaps call; cfLineGetDevCaps raises it when the answer
// needs more room.
constexpr DWORD kDevCapsStartSize = 252;
constexpr DWORD kConfigBufferSize = 1024;  // the VARSTRING of a saved configuration
// Smallest saved value that cfLoadConfig accepts: one byte of line id, then the fixed part of a
// VARSTRING.
constexpr size_t kSavedHeader = 1 + sizeof(VARSTRING);

// The hook-switch modes, in the order of the TMicSpeakerState values.
constexpr DWORD kHookModes[] = {PHONEHOOKSWITCHMODE_ONHOOK, PHONEHOOKSWITCHMODE_MIC, PHONEHOOKSWITCHMODE_SPEAKER,
                                PHONEHOOKSWITCHMODE_MICSPEAKER};
// The table is indexed directly by a TMicSpeakerState, so a state added without its mode has to
// fail the build instead of reading past the end.
static_assert(sizeof(kHookModes) / sizeof(kHookModes[0]) == msMicOnSpeakerOn + 1);

// Level 0 ... 10 on the 0 ... 65535 scale of the phone device, rounded to
// the nearest value with ties to even.
DWORD DeviceLevel(uint32_t Value) {
  // Works in integers so that ties are exact. Level 1 gives 65535 / 10 = 6553 remainder 5, and the
  // odd 6553 goes up to 6554; level 3 gives 19660 remainder 5, and the even 19660 stays. Level 10
  // gives exactly 65535.
  const uint64_t n = uint64_t(Value) * 65535;
  uint64_t q = n / 10;
  const uint64_t rem = n % 10;
  if (rem > 5 || (rem == 5 && (q & 1))) ++q;
  return static_cast<DWORD>(q);
}

// Adds the caps elements of one hook-switch device (present, four modes, gain, volume).
void AddDeviceCaps(TLineCaps& Caps, TLineCapsItem First, DWORD Modes, bool Gain, bool Volume,
                   TLineCapsItem GainItem, TLineCapsItem VolumeItem) {
  Caps.Include(First);
  // Relies on the enum order: the four mode items must directly follow First, in the order of
  // kHookModes. PHONEHOOKSWITCHMODE_MIC is index 1, for example, so it adds First + 2.
  for (int i = 0; i < 4; ++i)
    if (Modes & kHookModes[i]) Caps.Include(static_cast<TLineCapsItem>(First + 1 + i));
  if (Gain) Caps.Include(GainItem);
  if (Volume) Caps.Include(VolumeItem);
}

// Copies byte by byte because At need not be aligned: the fields of a saved configuration start at
// offset 1. There is no bounds check here, so the caller must know that four bytes exist at At.
DWORD ReadDword(const std::vector<BYTE>& Data, size_t At) {
  DWORD v = 0;
  std::memcpy(&v, Data.data() + At, sizeof v);
  return v;
}
}  // namespace

// --- capabilities ------------------------------------------------------------------

int32_t ZtPhone::GetLineCaps(uint32_t LineID, TLineCaps& Caps) {
  if (int32_t e = cfLineInitialize()) return e;
  // Only the phone's own line is cached and may change the members; a query about another line
  // just fills the caller's set.
  const bool own = LineID == FLineID;
  if (own) {
    if (FCapsValid && FCapsLineID == LineID) {
      Caps = FCurrentLineCaps;
      return 0;
    }
    // Clears what an earlier query found, since cfQueryCaps writes these ids only when it finds
    // the device. Without this, an id from a previous line could survive.
    FWaveRecID = FWavePlayID = -2;
    FPhoneID = -2;
  }
  Caps = {};
  const int32_t r = cfQueryCaps(LineID, own, Caps);
  // cfQueryCaps may have added items before it failed; the caller gets an empty set with an error,
  // not a partial one.
  if (r) Caps = {};
  if (own) {
    FCurrentLineCaps = Caps;
    // A failed query is stored as not valid, so the next call asks the device again.
    FCapsValid = r == 0;
    FCapsLineID = LineID;
  }
  return r;
}

// Leaves in Caps the complete LINEDEVCAPS with its variable part, asking again with a larger size
// until everything fits. Returns 0 or a mapped error code.
int32_t ZtPhone::cfLineGetDevCaps(uint32_t LineID, std::vector<BYTE>& Caps, DWORD APIVersion) {
  DWORD size = kDevCapsStartSize;
  for (;;) {
    // The buffer holds at least a whole LINEDEVCAPS even when a smaller size is announced, because
    // callers copy the full structure out of it.
    Caps.assign(std::max<size_t>(size, sizeof(LINEDEVCAPS)), 0);
    auto* dc = reinterpret_cast<LINEDEVCAPS*>(Caps.data());
    dc->dwTotalSize = size;
    const LONG r = lineGetDevCaps(FLineApp, LineID, APIVersion, 0, dc);
    // The size test lets this retry happen only once: after it, size is no longer below the
    // structure size and the same error ends in errFailed.
    if (Code(r) == LINEERR_STRUCTURETOOSMALL && size < sizeof(LINEDEVCAPS)) {
      size = sizeof(LINEDEVCAPS);  // a version whose fixed part is larger
      continue;
    }
    switch (Code(r)) {
      case 0: break;
      case LINEERR_BADDEVICEID: return errLineBadDeviceId;
      case LINEERR_NODEVICE: return errLineNoDevice;
      case LINEERR_NOMEM: return errNoMemory;
      default: return errFailed;
    }
    if (dc->dwNeededSize <= dc->dwTotalSize) return 0;
    // The next pass announces exactly what was asked for. If 252 bytes were offered and 900 are
    // needed, the second pass offers 900 and returns as soon as no more is wanted.
    size = dc->dwNeededSize;
  }
}

// Builds the set in stages: negotiated version, device capabilities, then the wave, modem and
// phone devices, which are looked up through an open line, and last the address capabilities.
// Members are written only for OwnLine. On an error Caps may be partly filled; GetLineCaps empties
// it.
int32_t ZtPhone::cfQueryCaps(uint32_t LineID, bool OwnLine, TLineCaps& Caps) {
  DWORD version = 0;
  LINEEXTENSIONID ext{};
  if (LONG r = lineNegotiateAPIVersion(FLineApp, LineID, CTapiLowVersion, CTapiHighVersion, &version, &ext))
    return MapNegotiateError(r);
  std::vector<BYTE> buf;
  if (int32_t e = cfLineGetDevCaps(LineID, buf, version)) return e;
  LINEDEVCAPS dc;
  std::memcpy(&dc, buf.data(), sizeof dc);

  const DWORD digits = dc.dwMonitorDigitModes & (LINEDIGITMODE_PULSE | LINEDIGITMODE_DTMF);
  if (digits & LINEDIGITMODE_PULSE) Caps.Include(lcDigitPulseDetect);
  if (digits & LINEDIGITMODE_DTMF) Caps.Include(lcDigitToneDetect);
  const DWORD media = dc.dwMediaModes;
  if (OwnLine) {
    // Kept for later use: Passthrough switches digit and media monitoring off, and restores these
    // two masks when it ends.
    FMonitorDigitModes = digits;
    // LINEMEDIAMODE_UNKNOWN is included even if the device does not report it; the other modes
    // only if it does.
    FVoiceMediaModes = LINEMEDIAMODE_UNKNOWN |
                       (media & (LINEMEDIAMODE_G3FAX | LINEMEDIAMODE_G4FAX | LINEMEDIAMODE_DATAMODEM |
                                 LINEMEDIAMODE_AUTOMATEDVOICE | LINEMEDIAMODE_INTERACTIVEVOICE | LINEMEDIAMODE_UNKNOWN));
    FMonitorMediaModes = media & (LINEMEDIAMODE_G3FAX | LINEMEDIAMODE_G4FAX);
  }

  HLINE line = 0;
  // The device ids below are asked from a line handle, so the line is opened briefly, with monitor
  // privilege only, which takes no ownership of calls.
  if (LONG r = lineOpen(FLineApp, LineID, &line, version, 0, 0, LINECALLPRIVILEGE_MONITOR, 0, nullptr)) {
    switch (Code(r)) {
      case LINEERR_ALLOCATED: return errLineAllocated;
      case LINEERR_NOMEM: return errNoMemory;
      default: return errLineOpen;
    }
  }
  if (!line) return errLineNoDevice;
  int32_t result = 0;
  if (media & LINEMEDIAMODE_AUTOMATEDVOICE) {
    const LONG in = cfLineDeviceID(line, "wave/in"), out = cfLineDeviceID(line, "wave/out");
    // Playing and recording count as one capability: a device with only one of the two wave ids
    // adds nothing and leaves both members as they were. cfLineDeviceID gives -1 for a missing
    // one.
    if (in >= 0 && out >= 0) {
      Caps.Include(lcWavePlayRec);
      if (OwnLine) {
        FWaveRecID = in;
        FWavePlayID = out;
      }
    }
  }
  // The data-modem answer is an open handle of the modem port: it says the
  // device is there, and is closed again at once.
  std::vector<BYTE> modem;
  if (cfLineGetID(line, 0, LINECALLSELECT_LINE, "comm/datamodem", modem) == 0 && modem.size() >= sizeof(HANDLE)) {
    HANDLE h = 0;
    std::memcpy(&h, modem.data(), sizeof h);
    if (h > 0) {
      core::CloseHandle(h);
      Caps.Include(lcDataDevice);
      if (OwnLine) FDataModemID = static_cast<LONG>(h);
    }
  }
  const LONG phone = cfLineDeviceID(line, "tapi/phone");
  // result changes only on a real phone error. It then skips the address capabilities, but the
  // line is still closed below.
  if (phone >= 0) cfPhoneCaps(static_cast<DWORD>(phone), version, OwnLine, Caps, result);
  if (result == 0) {
    // As with the device capabilities, the announced size and the buffer size differ: the buffer
    // covers the whole structure, so reading the flags field stays inside it.
    std::vector<BYTE> ac(std::max<size_t>(228, sizeof(LINEADDRESSCAPS)), 0);
    reinterpret_cast<LINEADDRESSCAPS*>(ac.data())->dwTotalSize = 228;
    if (lineGetAddressCaps(FLineApp, LineID, 0, version, 0, reinterpret_cast<LINEADDRESSCAPS*>(ac.data()))) {
      result = errFailed;
    } else {
      const DWORD flags = ReadDword(ac, offsetof(LINEADDRESSCAPS, dwCallerIDFlags));
      // Either a name or a number is enough to count as caller ID.
      if (flags & (LINECALLPARTYID_NAME | LINECALLPARTYID_ADDRESS)) Caps.Include(lcCallerID);
    }
  }
  // From the successful open onwards no path returns early, so the handle is closed here after
  // failures too. A new early return above would leak it.
  lineClose(line);
  vcl::Application.ProcessMessages();
  return result;
}

// Adds the speakerphone and handset items of one phone device. Result is written only on an error,
// so the caller must set it beforehand.
void ZtPhone::cfPhoneCaps(DWORD PhoneID, DWORD APIVersion, bool OwnLine, TLineCaps& Caps, int32_t& Result) {
  std::vector<BYTE> buf(sizeof(PHONECAPS) + 256, 0);
  auto* pc = reinterpret_cast<PHONECAPS*>(buf.data());
  pc->dwTotalSize = static_cast<DWORD>(buf.size());
  if (LONG r = phoneGetDevCaps(FPhoneApp, PhoneID, APIVersion, 0, pc)) {
    // A missing phone device is no error: the line simply has no handset or speakerphone items,
    // and the query goes on.
    if (Code(r) != PHONEERR_NODEVICE) Result = errLineSetup;
    return;
  }
  const DWORD devs = pc->dwHookSwitchDevs;
  if (devs & PHONEHOOKSWITCHDEV_SPEAKER)
    AddDeviceCaps(Caps, lcExtDevAux, pc->dwSpeakerHookSwitchModes, pc->dwGainFlags & PHONEHOOKSWITCHDEV_SPEAKER,
                  pc->dwVolumeFlags & PHONEHOOKSWITCHDEV_SPEAKER, lcExtDevAuxMicGain, lcExtDevAuxSpeakerVolume);
  if (devs & PHONEHOOKSWITCHDEV_HANDSET)
    AddDeviceCaps(Caps, lcExtDevHandset, pc->dwHandsetHookSwitchModes, pc->dwGainFlags & PHONEHOOKSWITCHDEV_HANDSET,
                  pc->dwVolumeFlags & PHONEHOOKSWITCHDEV_HANDSET, lcExtDevHandsetMicGain,
                  lcExtDevHandsetSpeakerVolume);
  // A phone device with neither a speakerphone nor a handset is not remembered, so FPhoneID keeps
  // the -2 set by GetLineCaps.
  if (OwnLine && (devs & (PHONEHOOKSWITCHDEV_SPEAKER | PHONEHOOKSWITCHDEV_HANDSET)))
    FPhoneID = static_cast<LONG>(PhoneID);
}

int32_t ZtPhone::GetLineName(uint32_t LineID, std::string& Name) {
  // Name starts as the error text, so a caller that shows it without checking the result still has
  // something readable. It is replaced only on success.
  Name = common::gfGetErrorMsg(errLineNoName);
  if (int32_t e = cfLineInitialize()) return e;
  DWORD version = 0;
  LINEEXTENSIONID ext{};
  if (lineNegotiateAPIVersion(FLineApp, LineID, CTapiLowVersion, CTapiHighVersion, &version, &ext))
    return errLineVersion;
  std::vector<BYTE> buf;
  if (int32_t e = cfLineGetDevCaps(LineID, buf, version)) return e;
  LINEDEVCAPS dc;
  std::memcpy(&dc, buf.data(), sizeof dc);
  // Accepts only an ASCII name that lies wholly inside the buffer. The sum is made in 64 bits,
  // since a large offset plus size could wrap around in 32 bits and pass.
  if (!dc.dwLineNameSize || !dc.dwLineNameOffset || dc.dwStringFormat != STRINGFORMAT_ASCII ||
      dc.dwLineNameOffset + uint64_t(dc.dwLineNameSize) > buf.size())
    return errLineNoName;
  Name.assign(reinterpret_cast<const char*>(buf.data()) + dc.dwLineNameOffset, dc.dwLineNameSize);
  while (!Name.empty() && Name.back() == '\0') Name.pop_back();
  return 0;
}

// --- configuration -------------------------------------------------------------------

int32_t ZtPhone::LineConfigDialog(core::HWND Parent) {
  if (FCall) return errCallInProgress;
  if (FLineState == lsOffering || FLineState == lsRing) return errCallOffering;
  if (FRequestInProgress) return errLineRequestBusy;
  // The dialog stays open for as long as the user wants, and this flag makes dialling, answering
  // and other requests return errLineRequestBusy meanwhile. It is lowered again before the
  // restart.
  FRequestInProgress = true;
  const int32_t r = cfConfigDialog(Parent);
  FRequestInProgress = false;
  if (r) return r;
  return cfRestartAfterConfig();
}

int32_t ZtPhone::cfConfigDialog(core::HWND Parent) {
  if (int32_t e = cfLineInitialize()) return e;
  switch (Code(lineConfigDialog(FLineID, Parent, nullptr))) {
    case 0: return 0;
    case LINEERR_BADDEVICEID: return errLineBadDeviceId;
    case LINEERR_INVALPARAM: return errInvalidArgument;
    case LINEERR_NODEVICE: return errLineNoDevice;
    case LINEERR_NOMEM: return errNoMemory;
    default: return errFailed;
  }
}

// A new configuration takes effect when the line opens again; the restart's
// error is given only to a host that listens to line states.
int32_t ZtPhone::cfRestartAfterConfig() {
  const int32_t r = cfModemRestart();
  return OnLineState ? r : 0;
}

int32_t ZtPhone::LineConfigDialogSave(core::HWND Parent, HKEY RootKey, const std::string& Key,
                                      const std::string& Value) {
  // The dialog and the restart come first, so an error from the steps below concerns the saving
  // alone and does not undo a changed configuration.
  if (int32_t e = LineConfigDialog(Parent)) return e;
  if (RootKey == 0 && Key.empty() && Value.empty()) return errInvalidArgument;
  // The saved value keeps only the low 8 bits of the line id.
  if (FLineID > 0xFF) return errInvalidArgument;
  std::vector<BYTE> buf(kConfigBufferSize, 0);
  auto* vs = reinterpret_cast<VARSTRING*>(buf.data());
  vs->dwTotalSize = kConfigBufferSize;
  vs->dwStringFormat = STRINGFORMAT_BINARY;
  switch (Code(lineGetDevConfig(FLineID, vs, "comm/datamodem"))) {
    case 0: break;
    case LINEERR_BADDEVICEID: return errLineBadDeviceId;
    case LINEERR_NODEVICE: return errLineNoDevice;
    case LINEERR_NOMEM: return errNoMemory;
    default: return errFailed;
  }
  // A configuration larger than the buffer could not be loaded again.
  if (vs->dwNeededSize > kConfigBufferSize || vs->dwNeededSize < sizeof(VARSTRING)) return errFailed;
  // Saved layout: byte 0 is the line id, and the VARSTRING follows with its header. A needed size
  // of 300 makes 301 bytes. Offsets inside the VARSTRING count from its own start, so cfLoadConfig
  // adds 1 to them.
  std::vector<BYTE> value(1 + size_t(vs->dwNeededSize));
  value[0] = static_cast<BYTE>(FLineID & 0xFF);
  std::memcpy(value.data() + 1, buf.data(), vs->dwNeededSize);
  HKEY key = 0;
  if (core::RegCreateKeyEx(RootKey, Key, &key) != 0) return errFailed;
  const LONG w =
      core::RegSetValueEx(key, Value, core::REG_BINARY, value.data(), static_cast<DWORD>(value.size()));
  core::RegCloseKey(key);
  return w == 0 ? 0 : errFailed;
}

int32_t ZtPhone::LineConfigLoad(HKEY RootKey, const std::string& Key, const std::string& Value) {
  if (FRequestInProgress || FLineState == lsWaitingDisconnection) return errLineRequestBusy;
  FRequestInProgress = true;
  const int32_t r = cfLoadConfig(RootKey, Key, Value);
  FRequestInProgress = false;
  if (r) return r;
  return cfRestartAfterConfig();
}

int32_t ZtPhone::cfLoadConfig(HKEY RootKey, const std::string& Key, const std::string& Value) {
  if (int32_t e = cfLineInitialize()) return e;
  HKEY key = 0;
  // This call creates a missing key, so an unknown key does not fail here; it shows up below as
  // errLineConfigKey because the value is absent.
  if (core::RegCreateKeyEx(RootKey, Key, &key) != 0) return errFailed;
  DWORD type = 0, size = 0;
  // The first query passes no buffer and only learns the size; the second one reads the data.
  if (core::RegQueryValueEx(key, Value, &type, nullptr, &size) != 0) {
    core::RegCloseKey(key);
    return errLineConfigKey;
  }
  std::vector<BYTE> data(size);
  const LONG q = core::RegQueryValueEx(key, Value, &type, data.data(), &size);
  core::RegCloseKey(key);
  if (q != 0) return errLineConfigKey;
  // The second query may report fewer bytes than the first; the checks below must measure what was
  // really read.
  data.resize(size);
  // Must come before the reads below, which take the line id byte and header fields without
  // checking bounds themselves.
  if (data.size() < kSavedHeader) return errFailed;
  // A configuration is loaded only into the line id it was saved from; another line gets
  // errLineSetup.
  if (FLineID > 0xFF || data[0] != static_cast<BYTE>(FLineID)) return errLineSetup;
  const DWORD total = ReadDword(data, 1);
  const DWORD stringSize = ReadDword(data, 1 + offsetof(VARSTRING, dwStringSize));
  const DWORD stringOffset = ReadDword(data, 1 + offsetof(VARSTRING, dwStringOffset));
  // Neither the stored sizes nor the offset may reach past what was stored.
  if (total > kConfigBufferSize || stringOffset < sizeof(VARSTRING) ||
      1 + uint64_t(stringOffset) + stringSize > data.size())
    return errFailed;
  lineSetDevConfig(FLineID, data.data() + 1 + stringOffset, stringSize, "comm/datamodem");
  return 0;
}

// --- handset, speakerphone and modem speaker ------------------------------------------

TExtDev::TExtDev(ZtPhone* AOwner, DWORD HookSwitchDev) : FOwner(AOwner), FHookSwitchDev(HookSwitchDev) {}

void TExtDev::SetMicGain(uint32_t Value) {
  // An unchanged value sends nothing to the device. A value above 10 shows a message and leaves
  // the old level in place.
  if (Value == FMicGain) return;
  if (Value > 10) {
    core::ShowMessage("MicGain must be set to a value between 0 and 10");
    return;
  }
  FMicGain = Value;
  cfSendLevel(false, Value);
}

void TExtDev::SetSpeakerVolume(uint32_t Value) {
  if (Value == FSpeakerVolume) return;
  if (Value > 10) {
    core::ShowMessage("SpeakerVolume must be set to a value between 0 and 10");
    return;
  }
  FSpeakerVolume = Value;
  cfSendLevel(true, Value);
}

void TExtDev::cfSendLevel(bool Volume, uint32_t Value) {
  // Without an open phone the level stays in its member only; ZtUpdate sends the stored levels.
  if (!FOwner->FPhone) return;
  if (Volume)
    phoneSetVolume(FOwner->FPhone, FHookSwitchDev, DeviceLevel(Value));
  else
    phoneSetGain(FOwner->FPhone, FHookSwitchDev, DeviceLevel(Value));
}

// State is written only when a known mode bit is found. On an error, or with no such bit, it keeps
// the caller's value, which both SetMicSpeakerState and cfHookChanged rely on.
int32_t TExtDev::GetMicSpeakerState(TMicSpeakerState& State) {
  if (!FOwner->FActive) return errLineNotActive;
  const TLineCaps caps = FOwner->CurrentLineCaps();
  // The other hook-switch device counts as the speakerphone, so each object checks the capability
  // and reads the status field of its own device.
  const bool handset = FHookSwitchDev == PHONEHOOKSWITCHDEV_HANDSET;
  if (handset && !caps.Contains(lcExtDevHandset)) return errLineNoHandset;
  if (!handset && !caps.Contains(lcExtDevAux)) return errLineNoAuxDevice;
  if (!FOwner->FPhone) return errFailed;
  PHONESTATUS status{};
  status.dwTotalSize = sizeof status;
  if (phoneGetStatus(FOwner->FPhone, &status)) return errLineMicSpeaker;
  const DWORD mode = handset ? status.dwHandsetHookSwitchMode : status.dwSpeakerHookSwitchMode;
  for (int i = 0; i < 4; ++i)  // the last matching bit wins
    if (mode & kHookModes[i]) State = static_cast<TMicSpeakerState>(i);
  return 0;
}

int32_t TExtDev::SetMicSpeakerState(TMicSpeakerState State) {
  if (!FOwner->FActive) return errLineNotActive;
  if (FOwner->FRequestInProgress || FOwner->FLineState == lsWaitingDisconnection) return errLineRequestBusy;
  FOwner->FRequestInProgress = true;
  // Starts equal to the wanted state, so if the device reports no known mode the two compare equal
  // and no request is sent.
  TMicSpeakerState current = State;
  int32_t r = GetMicSpeakerState(current);
  if (r == 0 && current != State) {
    // cfUpdateMicSpeakerState takes its mode from FState, so this has to be set before the call.
    // It keeps the new value even if the request fails.
    FState = State;
    r = cfUpdateMicSpeakerState();
  }
  FOwner->cfEndRequest();
  return r;
}

int32_t TExtDev::cfUpdateMicSpeakerState() {
  // The request is asynchronous: a negative result is an immediate refusal, otherwise it is the id
  // whose reply is awaited for up to FTimeOut.
  const LONG id = phoneSetHookSwitch(FOwner->FPhone, FHookSwitchDev, kHookModes[FState]);
  if (id < 0) return errLineMicSpeaker;
  LONG reply = 0;
  if (!FOwner->cfWaitPhoneReply(static_cast<DWORD>(id), FOwner->FTimeOut, reply)) return errLineTimeOut;
  return reply < 0 ? errLineMicSpeaker : 0;
}

// Sends the stored hook state, volume and gain without comparing them first, unlike the setters,
// which skip unchanged values. A failed hook switch does not stop the levels from being sent.
void TExtDev::ZtUpdate() {
  cfUpdateMicSpeakerState();
  cfSendLevel(true, FSpeakerVolume);
  cfSendLevel(false, FMicGain);
}

// State is a bit mask, so one notification can raise the speakerphone event and the handset
// events, in that order. OnHookState follows the handset alone.
void ZtPhone::cfHookChanged(DWORD State) {
  if (FDestroying) return;
  if ((State & PHONESTATE_SPEAKERHOOKSWITCH) && OnExtDevAuxChanged) OnExtDevAuxChanged(this);
  if (!(State & PHONESTATE_HANDSETHOOKSWITCH)) return;
  if (OnExtDevHandsetChanged) OnExtDevHandsetChanged(this);
  if (!OnHookState) return;
  // If the handset status holds no known mode, this start value remains and the handset counts as
  // on hook.
  TMicSpeakerState s = msMicOffSpeakerOff;
  if (int32_t e = FExtDevHandSet->GetMicSpeakerState(s)) return cfReportError(e);
  // On hook means that microphone and speaker are both off; having just one of them on already
  // counts as off hook.
  const int onHook = s == msMicOffSpeakerOff ? 1 : 0;
  // Reports changes only. Going from microphone alone to microphone and speaker gives 0 both
  // times, so the second notification raises no OnHookState.
  if (onHook == FLastHookReport) return;
  FLastHookReport = onHook;
  OnHookState(this, onHook == 1);
}

void TModemSpeaker::SetMode(TModemSpeakerMode Value) {
  FMode = Value;
  // Below lsLineOpened the value is only stored. From that stage on the modem is restarted for it,
  // and since a setter cannot return the result, it goes to cfReportError.
  if (FOwner->FStage >= lsLineOpened) FOwner->cfReportError(FOwner->cfModemRestart());
}

void TModemSpeaker::SetVolume(TModemSpeakerVolume Value) {
  FVolume = Value;
  if (FOwner->FStage >= lsLineOpened) FOwner->cfReportError(FOwner->cfModemRestart());
}

}  // namespace corvane::telephony
