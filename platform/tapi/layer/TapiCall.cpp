// Call functions of the telephony layer: the layer checks handles and
// privileges, then hands the request to the call's provider.
#include "TapiLayerPrivate.h"

#include <cstddef>
#include <cstring>

namespace corvane::platform::tapi {

using detail::CallHandle;
using detail::CallRecord;
using detail::Layer;
using detail::OnGui;

namespace {

constexpr LONG kNoApplication = LONG(LINEERR_OPERATIONFAILED);

struct CallRef {
  CallHandle* handle = nullptr;
  CallRecord* record = nullptr;
  TapiProvider* provider = nullptr;
  LineDeviceInfo Info() const {
    const auto& dev = Layer::Get().Lines()[record->device];
    return provider->LineInfo(dev.local);
  }
};

// The call behind a handle; LINEERR_INVALCALLHANDLE for an unknown one and
// LINEERR_NOTOWNER when the request needs the owner.
LONG Resolve(HCALL h, bool needOwner, CallRef& ref) {
  auto& l = Layer::Get();
  CallHandle* handle = l.FindCallHandle(h);
  if (!handle) return LINEERR_INVALCALLHANDLE;
  CallRecord* record = l.FindCall(handle->call);
  if (!record) return LINEERR_INVALCALLHANDLE;
  if (needOwner && handle->privilege != LINECALLPRIVILEGE_OWNER) return LINEERR_NOTOWNER;
  ref = {handle, record, l.Provider(record->provider)};
  return 0;
}

// Runs an asynchronous provider request for an owned call.
LONG CallRequest(HCALL h, const std::function<LONG(TapiProvider&, DWORD request, DWORD call)>& run) {
  return OnGui(
      [&]() -> LONG {
        CallRef ref;
        if (LONG r = Resolve(h, true, ref)) return r;
        auto& l = Layer::Get();
        LONG request = l.NewRequest({false, ref.handle->line, nullptr, 0});
        LONG r = run(*ref.provider, DWORD(request), ref.record->providerCall);
        if (r) {
          l.DropRequest(DWORD(request));
          return r;
        }
        return request;
      },
      kNoApplication);
}

std::string Text(const char* s) { return s ? std::string(s) : std::string(); }

bool SingleBit(DWORD v) { return v && !(v & (v - 1)); }

}  // namespace

LONG lineMakeCall(HLINE hLine, HCALL* lphCall, const char* lpszDestAddress, DWORD,
                  const LINECALLPARAMS* lpCallParams) {
  return OnGui(
      [&]() -> LONG {
        auto& l = Layer::Get();
        const detail::LineOpen* open = l.FindLineOpen(hLine);
        if (!open) return LINEERR_INVALLINEHANDLE;
        if (!lphCall) return LINEERR_INVALPOINTER;
        const auto& dev = l.Lines()[open->device];
        TapiProvider* p = l.ProviderOf(dev);
        LineDeviceInfo info = p->LineInfo(dev.local);
        LINECALLPARAMS params{};
        params.dwTotalSize = sizeof(params);
        params.dwBearerMode = LINEBEARERMODE_VOICE;
        params.dwMediaMode = LINEMEDIAMODE_INTERACTIVEVOICE;
        params.dwAddressMode = LINEADDRESSMODE_ADDRESSID;
        if (lpCallParams) {
          DWORD fixed = open->version >= TAPI_VERSION2_0 ? 176 : 112;
          if (lpCallParams->dwTotalSize < fixed) return LINEERR_STRUCTURETOOSMALL;
          std::memcpy(&params, lpCallParams, fixed);
          if (!params.dwBearerMode) params.dwBearerMode = LINEBEARERMODE_VOICE;
          if (!params.dwMediaMode) params.dwMediaMode = LINEMEDIAMODE_INTERACTIVEVOICE;
          if (!SingleBit(params.dwBearerMode) || !(params.dwBearerMode & info.bearerModes))
            return LINEERR_INVALBEARERMODE;
          if (params.dwMediaMode & ~info.mediaModes) return LINEERR_INVALMEDIAMODE;
          if (params.dwAddressMode == LINEADDRESSMODE_ADDRESSID && params.dwAddressID != 0)
            return LINEERR_INVALADDRESSID;
        }
        LONG request = l.NewRequest({false, hLine, nullptr, 0});
        DWORD call = 0;
        if (LONG r = p->MakeCall(DWORD(request), dev.local, Text(lpszDestAddress), params, &call)) {
          l.DropRequest(DWORD(request));
          return r;
        }
        // The handle exists from now on; the application learns it with the reply.
        l.AddPlacedCall(hLine, dev.provider, call, open->device, DWORD(request), lphCall);
        return request;
      },
      kNoApplication);
}

LONG lineDial(HCALL hCall, const char* lpszDestAddress, DWORD) {
  std::string dest = Text(lpszDestAddress);
  return CallRequest(hCall, [&](TapiProvider& p, DWORD req, DWORD call) { return p.Dial(req, call, dest); });
}

LONG lineAnswer(HCALL hCall, const char*, DWORD) {
  return CallRequest(hCall, [&](TapiProvider& p, DWORD req, DWORD call) { return p.Answer(req, call); });
}

LONG lineBlindTransfer(HCALL hCall, const char* lpszDestAddress, DWORD) {
  std::string dest = Text(lpszDestAddress);
  return CallRequest(hCall,
                     [&](TapiProvider& p, DWORD req, DWORD call) { return p.BlindTransfer(req, call, dest); });
}

LONG lineDrop(HCALL hCall, const char*, DWORD) {
  return CallRequest(hCall, [&](TapiProvider& p, DWORD req, DWORD call) { return p.Drop(req, call); });
}

LONG lineSetCallParams(HCALL hCall, DWORD dwBearerMode, DWORD dwMinRate, DWORD dwMaxRate, const LINEDIALPARAMS*) {
  if (!SingleBit(dwBearerMode)) return LINEERR_INVALBEARERMODE;
  if (dwMinRate > dwMaxRate) return LINEERR_INVALRATE;
  return CallRequest(hCall, [&](TapiProvider& p, DWORD req, DWORD call) {
    return p.SetCallParams(req, call, dwBearerMode, dwMinRate, dwMaxRate);
  });
}

LONG lineGetCallInfo(HCALL hCall, LINECALLINFO* lpCallInfo) {
  return OnGui(
      [&]() -> LONG {
        CallRef ref;
        if (LONG r = Resolve(hCall, false, ref)) return r;
        if (!lpCallInfo) return LINEERR_INVALPOINTER;
        auto& l = Layer::Get();
        DWORD fixed = detail::FixedSize("LINECALLINFO", l.OpenOf(ref.handle->line).version);
        if (lpCallInfo->dwTotalSize < fixed) return LINEERR_STRUCTURETOOSMALL;
        CallInfoData d;
        if (LONG r = ref.provider->GetCallInfo(ref.record->providerCall, d)) return r;
        LINECALLINFO c{};
        c.hLine = ref.handle->line;
        c.dwLineDeviceID = ref.record->device;
        c.dwBearerMode = d.bearerMode;
        c.dwRate = d.rate;
        c.dwMediaMode = d.mediaMode;
        c.dwCallID = d.callId;
        c.dwCallStates = LINECALLSTATE_IDLE | LINECALLSTATE_OFFERING | LINECALLSTATE_DIALTONE |
                         LINECALLSTATE_DIALING | LINECALLSTATE_RINGBACK | LINECALLSTATE_BUSY |
                         LINECALLSTATE_CONNECTED | LINECALLSTATE_PROCEEDING | LINECALLSTATE_DISCONNECTED;
        c.dwMonitorDigitModes = ref.handle->monitorDigits;
        c.dwMonitorMediaModes = ref.handle->monitorMedia;
        c.dwOrigin = d.origin;
        c.dwReason = d.reason;
        for (HCALL h : ref.record->handles)
          (l.HandleOf(h).privilege == LINECALLPRIVILEGE_OWNER ? c.dwNumOwners : c.dwNumMonitors)++;
        c.dwCallerIDFlags = d.callerIdFlags;
        c.dwCalledIDFlags = d.calledIdFlags;
        c.dwConnectedIDFlags = d.connectedIdFlags;
        c.dwRedirectionIDFlags = LINECALLPARTYID_UNKNOWN;
        c.dwRedirectingIDFlags = LINECALLPARTYID_UNKNOWN;
        detail::Packer pack(lpCallInfo, fixed);
        pack.AddString(offsetof(LINECALLINFO, dwCallerIDSize), d.callerId);
        pack.AddString(offsetof(LINECALLINFO, dwCallerIDNameSize), d.callerIdName);
        pack.AddString(offsetof(LINECALLINFO, dwCalledIDSize), d.calledId);
        pack.AddString(offsetof(LINECALLINFO, dwCalledIDNameSize), d.calledIdName);
        pack.AddString(offsetof(LINECALLINFO, dwConnectedIDSize), d.connectedId);
        pack.AddString(offsetof(LINECALLINFO, dwConnectedIDNameSize), d.connectedIdName);
        pack.AddString(offsetof(LINECALLINFO, dwDisplayableAddressSize), d.displayableAddress);
        pack.Finish(c);
        return 0;
      },
      kNoApplication);
}

namespace {

// Monitoring is kept per handle; the provider watches for the union.
LONG Monitor(HCALL hCall, DWORD modes, bool digits) {
  return OnGui(
      [&]() -> LONG {
        CallRef ref;
        if (LONG r = Resolve(hCall, false, ref)) return r;
        LineDeviceInfo info = ref.Info();
        if (digits && (modes & ~(info.monitorDigitModes | LINEDIGITMODE_DTMFEND))) return LINEERR_INVALDIGITMODE;
        if (!digits && (modes & ~info.mediaModes)) return LINEERR_INVALMEDIAMODE;
        if (ref.record->state == LINECALLSTATE_IDLE) return LINEERR_INVALCALLSTATE;
        (digits ? ref.handle->monitorDigits : ref.handle->monitorMedia) = modes;
        DWORD all = 0;
        auto& l = Layer::Get();
        for (HCALL h : ref.record->handles) all |= digits ? l.HandleOf(h).monitorDigits : l.HandleOf(h).monitorMedia;
        return digits ? ref.provider->MonitorDigits(ref.record->providerCall, all)
                      : ref.provider->MonitorMedia(ref.record->providerCall, all);
      },
      kNoApplication);
}

}  // namespace

LONG lineMonitorDigits(HCALL hCall, DWORD dwDigitModes) { return Monitor(hCall, dwDigitModes, true); }
LONG lineMonitorMedia(HCALL hCall, DWORD dwMediaModes) { return Monitor(hCall, dwMediaModes, false); }

LONG lineGenerateDigits(HCALL hCall, DWORD dwDigitMode, const char* lpszDigits, DWORD dwDuration) {
  return OnGui(
      [&]() -> LONG {
        CallRef ref;
        if (LONG r = Resolve(hCall, true, ref)) return r;
        if ((dwDigitMode != LINEDIGITMODE_DTMF && dwDigitMode != LINEDIGITMODE_PULSE) ||
            !(dwDigitMode & ref.Info().generateDigitModes))
          return LINEERR_INVALDIGITMODE;
        std::string digits = Text(lpszDigits);
        const std::string valid = dwDigitMode == LINEDIGITMODE_DTMF ? "0123456789ABCDabcd*#!," : "0123456789!,";
        if (digits.find_first_not_of(valid) != std::string::npos) return LINEERR_INVALDIGITS;
        if (ref.record->state != LINECALLSTATE_CONNECTED) return LINEERR_INVALCALLSTATE;
        // A new generation (or none, to cancel) ends the one under way.
        Layer::Get().EndGeneration(*ref.record, LINEGENERATETERM_CANCEL);
        if (!lpszDigits) return 0;
        ref.record->generating = hCall;
        return ref.provider->GenerateDigits(ref.record->providerCall, dwDigitMode, digits, dwDuration);
      },
      kNoApplication);
}

LONG lineDeallocateCall(HCALL hCall) {
  return OnGui(
      [&]() -> LONG {
        CallRef ref;
        if (LONG r = Resolve(hCall, false, ref)) return r;
        auto& l = Layer::Get();
        if (ref.handle->privilege == LINECALLPRIVILEGE_OWNER && ref.record->state != LINECALLSTATE_IDLE) {
          if (l.OwnersOf(*ref.record) == 1) return LINEERR_INVALCALLSTATE;
        }
        uint64_t key = ref.handle->call;
        l.RemoveCallHandle(hCall);
        l.ReleaseIfDone(key);
        return 0;
      },
      kNoApplication);
}

}  // namespace corvane::platform::tapi
