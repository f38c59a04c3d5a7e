// ZtPhone: placing, answering, transferring and ending calls, pass-through
// mode, DTMF, the call's communications handle and caller ID.
#include "UnitZtPhone.h"
#include "PhonePrivate.h"

#include <corvane/platform/core/Handles.h>
#include <corvane/platform/vcl/Forms.h>

#include <cstring>

namespace corvane::telephony {

using namespace corvane::platform;

namespace {
constexpr DWORD kCallParamsSize = 176;
static_assert(sizeof(LINECALLPARAMS) == kCallParamsSize);

int32_t MapCallFailure(LONG Result) {
  switch (Code(Result)) {
    case LINEERR_INVALADDRESS: return errCallDialNumber;
    case LINEERR_INVALMEDIAMODE: return errLineMediaMode;
    default: return errCallFailed;
  }
}

int32_t MapCallReply(LONG Result) {
  switch (Code(Result)) {
    case LINEERR_CALLUNAVAIL: return errLineUnavailable;
    case LINEERR_INVALADDRESS: return errCallDialNumber;
    default: return errCallFailed;
  }
}

// A text of a LINECALLINFO's variable part, without its terminating zeros.
std::string InfoText(const std::vector<BYTE>& Info, DWORD Size, DWORD Offset) {
  if (!Size || !Offset || Offset + uint64_t(Size) > Info.size()) return {};
  std::string s(reinterpret_cast<const char*>(Info.data()) + Offset, Size);
  while (!s.empty() && s.back() == '\0') s.pop_back();
  return s;
}
}  // namespace

int32_t ZtPhone::DialNumber(const std::string& Number) {
  if (!FActive) return errLineNotActive;
  if (FCall) return errCallInProgress;
  if (FLineState == lsOffering || FLineState == lsRing) return errCallOffering;
  if (FRequestInProgress) return errLineRequestBusy;
  FRequestInProgress = true;
  const int32_t r = cfDial(Number);
  cfEndRequest();
  return r;
}

int32_t ZtPhone::cfDial(const std::string& Number) {
  if (int32_t e = cfModemOpen()) return e;
  vcl::Application.ProcessMessages();
  FCallParams = {};
  FCallParams.dwTotalSize = kCallParamsSize;
  FCallParams.dwBearerMode = LINEBEARERMODE_VOICE;
  FCallParams.dwMinRate = 28800;
  FCallParams.dwMaxRate = 57600;
  FCallParams.dwMediaMode =
      FMediaMode == mmData ? LINEMEDIAMODE_DATAMODEM : (LINEMEDIAMODE_UNKNOWN | LINEMEDIAMODE_AUTOMATEDVOICE);
  FBearerMode = FMediaMode == mmData ? LINEBEARERMODE_DATA : LINEBEARERMODE_VOICE;
  FPassthrough = false;
  // The layer writes the call handle when the reply arrives, so it goes
  // straight to the member.
  const LONG id = lineMakeCall(FLine, &FCall, Number.c_str(), 0, &FCallParams);
  if (id < 0) {
    FCall = 0;
    return MapCallFailure(id);
  }
  const int32_t r = cfWaitCallReply(id, MapCallReply);
  // Without its reply the call's handle is not known yet, so the hang-up
  // could not reach it: it is dropped as soon as it shows up.
  if (r == errLineTimeOut && !FCall) FAbandonedDial = true;
  return r;
}

// The reply of a request that places or takes a call: a call that did not
// come about is hung up again. 0, 113 without a reply, else Failed(reply).
int32_t ZtPhone::cfWaitCallReply(LONG RequestID, int32_t (*Failed)(LONG)) {
  LONG reply = 0;
  int32_t r = 0;
  if (!cfWaitLineReply(static_cast<DWORD>(RequestID), FTimeOut, reply))
    r = errLineTimeOut;
  else if (reply < 0)
    r = Failed(reply);
  if (r) cfHangup();
  return r;
}

int32_t ZtPhone::PickUp() {
  if (!FActive) return errLineNotActive;
  if (FCall) return errCallInProgress;
  if (FRequestInProgress) return errLineRequestBusy;
  if (FOfferedCall) return Answer();
  FPickingUp = true;
  if (int32_t e = DialNumber("")) {
    FPickingUp = false;
    return e;
  }
  FRequestInProgress = true;
  const int32_t r = cfPickUpDial();
  FPickingUp = false;
  cfEndRequest();
  return r;
}

int32_t ZtPhone::cfPickUpDial() {
  vcl::Application.ProcessMessages();
  const LONG id = FCall ? lineDial(FCall, "", 0) : LONG(LINEERR_INVALCALLHANDLE);
  if (id < 0) {
    cfHangup();
    return errCallFailed;
  }
  return cfWaitCallReply(id, [](LONG) { return errCallFailed; });
}

int32_t ZtPhone::Answer() {
  if (!FActive) return errLineNotActive;
  if (FCall) return errCallInProgress;
  if (!FOfferedCall) return errCallNotOffered;
  if (FRequestInProgress) return errLineRequestBusy;
  FRequestInProgress = true;
  const int32_t r = cfAnswer();
  cfEndRequest();
  return r;
}

int32_t ZtPhone::cfAnswer() {
  FCall = FOfferedCall;
  LINECALLINFO info{};
  info.dwTotalSize = sizeof info;
  if (lineGetCallInfo(FCall, &info)) {
    FCall = 0;
    return errFailed;
  }
  FBearerMode = info.dwBearerMode;
  FPassthrough = false;
  const LONG id = lineAnswer(FCall, nullptr, 0);
  if (id < 0) {
    FCall = 0;
    return Code(id) == LINEERR_NOTOWNER ? errCallNotOffered : errCallAnswer;
  }
  const int32_t r = cfWaitCallReply(id, [](LONG) { return errCallAnswer; });
  if (r == 0) FOfferedCall = 0;
  return r;
}

int32_t ZtPhone::Transfer(const std::string& Number) {
  if (!FActive) return errLineNotActive;
  if (!FCall) return errCallNotConnected;
  if (FRequestInProgress || FLineState == lsWaitingDisconnection) return errLineRequestBusy;
  FRequestInProgress = true;
  FTransferring = true;
  const int32_t r = cfTransfer(Number);
  FTransferring = false;
  cfEndRequest();
  return r;
}

int32_t ZtPhone::cfTransfer(const std::string& Number) {
  const LONG id = lineBlindTransfer(FCall, Number.c_str(), 0);
  if (id < 0) return MapCallFailure(id);
  LONG reply = 0;
  if (!cfWaitLineReply(static_cast<DWORD>(id), FTimeOut, reply)) return errLineTimeOut;
  return reply < 0 ? MapCallReply(reply) : 0;
}

int32_t ZtPhone::Hangup() { return cfHangup(); }

int32_t ZtPhone::cfHangup() {
  if (!FCall || FHangingUp || FLineState == lsWaitingDisconnection) return 0;
  FHangingUp = true;
  int32_t result = 0;
  if (OnBeforeDisconnect && !FDestroying && FStage == lsCallOpened) OnBeforeDisconnect(this);
  if (FPassthrough && FCall) {
    // Back to the call's own bearer mode before the drop; the drop goes on
    // whatever this gives.
    result = cfSetBearer(FBearerMode, 0, 111000);
    if (result == 0) {
      FPassthrough = false;
      vcl::Application.ProcessMessages();
    }
  }
  if (!FCall) {  // the call went idle meanwhile
    FHangingUp = false;
    return result;
  }
  // The wait starts with the drop: a host handler of the event below may
  // let the reply in before the wait proper begins.
  const uint32_t since = FLineReplies.Begin();
  const LONG id = lineDrop(FCall, nullptr, 0);
  if (id < 0) {
    result = errCallHangup;
  } else {
    FLineState = lsWaitingDisconnection;
    cfRaiseLineState(lsWaitingDisconnection, 0);
    LONG reply = 0;
    if (!cfWaitReply(FLineReplies, since, static_cast<DWORD>(id), FTimeOut, reply)) {
      FHangingUp = false;
      return errLineTimeOut;
    }
    if (reply < 0) result = errCallHangup;
  }
  vcl::Application.ProcessMessages();
  FHangingUp = false;
  return result;
}

int32_t ZtPhone::Passthrough(bool Enable) {
  if (FRequestInProgress) return errLineRequestBusy;
  if (!FCall || FLineState == lsWaitingDisconnection) return errCallNotConnected;
  FRequestInProgress = true;
  int32_t r = cfSetBearer(Enable ? LINEBEARERMODE_PASSTHROUGH : FBearerMode, 28800, 57600);
  if (r == 0 && FCall) {
    // In pass-through mode the data belongs to the port: no digit or tone
    // detection on it.
    lineMonitorDigits(FCall, Enable ? 0 : FMonitorDigitModes);
    lineMonitorMedia(FCall, Enable ? 0 : FMonitorMediaModes);
    FPassthrough = Enable;
  }
  cfEndRequest();
  return r;
}

int32_t ZtPhone::cfSetBearer(DWORD BearerMode, DWORD MinRate, DWORD MaxRate) {
  const LONG id = lineSetCallParams(FCall, BearerMode, MinRate, MaxRate, nullptr);
  if (id < 0) return errFailed;
  LONG reply = 0;
  if (!cfWaitLineReply(static_cast<DWORD>(id), FTimeOut, reply)) return errLineTimeOut;
  return reply < 0 ? errFailed : 0;
}

int32_t ZtPhone::GenerateDTMFDigits(const std::string& Digits) {
  if (!FCall || FLineState == lsWaitingDisconnection) return errCallNotConnected;
  return lineGenerateDigits(FCall, LINEDIGITMODE_DTMF, Digits.c_str(), 0) ? errFailed : 0;
}

int32_t ZtPhone::GetCommHandle(HANDLE& Handle) {
  if (!FCall || FLineState == lsWaitingDisconnection) {
    Handle = 0;
    return errCallNotConnected;
  }
  if (FCommHandle && FCommHandleCall == FCall) {
    Handle = FCommHandle;
    return 0;
  }
  std::vector<BYTE> data;
  if (cfLineGetID(0, FCall, LINECALLSELECT_CALL, "comm/datamodem", data) || data.size() < sizeof(HANDLE)) {
    Handle = 0;
    return errFailed;
  }
  cfCloseCommHandle();
  std::memcpy(&Handle, data.data(), sizeof Handle);
  FCommHandle = Handle;
  FCommHandleCall = FCall;
  return 0;
}

void ZtPhone::cfCloseCommHandle() {
  if (FCommHandle) core::CloseHandle(FCommHandle);
  FCommHandle = 0;
  FCommHandleCall = 0;
}

LONG ZtPhone::cfLineGetID(HLINE Line, HCALL Call, DWORD Select, const char* DeviceClass, std::vector<BYTE>& Data) {
  // Room for a handle and a device path at once: a provider may hand out a
  // fresh handle with every answer, so an answer too big for the first
  // buffer would cost one.
  std::vector<BYTE> buf(sizeof(VARSTRING) + 512);
  for (;;) {
    auto* vs = reinterpret_cast<VARSTRING*>(buf.data());
    vs->dwTotalSize = static_cast<DWORD>(buf.size());
    if (LONG r = lineGetID(Line, 0, Call, Select, vs, DeviceClass)) return r;
    if (vs->dwNeededSize > vs->dwTotalSize) {
      buf.assign(vs->dwNeededSize, 0);
      continue;
    }
    if (vs->dwStringOffset + uint64_t(vs->dwStringSize) > buf.size()) return LONG(LINEERR_OPERATIONFAILED);
    Data.assign(buf.begin() + vs->dwStringOffset, buf.begin() + vs->dwStringOffset + vs->dwStringSize);
    return 0;
  }
}

LONG ZtPhone::cfLineDeviceID(HLINE Line, const char* DeviceClass) {
  std::vector<BYTE> data;
  if (cfLineGetID(Line, 0, LINECALLSELECT_LINE, DeviceClass, data) || data.size() < sizeof(DWORD)) return -1;
  int32_t id = 0;
  std::memcpy(&id, data.data(), sizeof id);
  return id;
}

void ZtPhone::cfSendCallerIDEvent(HCALL Call) {
  std::vector<BYTE> buf(sizeof(LINECALLINFO));
  auto query = [&]() -> LONG {
    reinterpret_cast<LINECALLINFO*>(buf.data())->dwTotalSize = static_cast<DWORD>(buf.size());
    return lineGetCallInfo(Call, reinterpret_cast<LINECALLINFO*>(buf.data()));
  };
  auto raise = [&](int32_t Error, const std::string& Number, const std::string& Name) {
    if (OnCallerID && !FDestroying) OnCallerID(this, Error, Number, Name);
  };
  if (LONG r = query()) return raise(r, "", "");
  LINECALLINFO info;
  std::memcpy(&info, buf.data(), sizeof info);
  switch (info.dwCallerIDFlags) {
    case LINECALLPARTYID_BLOCKED:
    case LINECALLPARTYID_OUTOFAREA:
    case LINECALLPARTYID_UNKNOWN: return raise(errCallerIdUnavailable, "", "");
    case LINECALLPARTYID_UNAVAIL: return raise(errCallerIdUnsupported, "", "");
    default: break;
  }
  if (info.dwNeededSize > buf.size()) {
    buf.assign(info.dwNeededSize, 0);
    if (LONG r = query()) return raise(r, "", "");
    std::memcpy(&info, buf.data(), sizeof info);
  }
  raise(0, InfoText(buf, info.dwCallerIDSize, info.dwCallerIDOffset),
        InfoText(buf, info.dwCallerIDNameSize, info.dwCallerIDNameOffset));
}

}  // namespace corvane::telephony
