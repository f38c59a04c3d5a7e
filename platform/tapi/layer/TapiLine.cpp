// Line functions of the telephony layer: applications, opening, capability
// and configuration queries. Call functions are in TapiCall.cpp.
#include "TapiLayerPrivate.h"

#include <QString>

#include <cstddef>
#include <cstring>

namespace corvane::platform::tapi {

using detail::Layer;
using detail::OnGui;
using detail::LineOpen;
using detail::Packer;

namespace {

// Implements the line functions as thin checks around the shared Layer. A function runs its body
// through OnGui, tests handles, pointers, device numbers and versions in turn, and returns the
// first error before it changes anything. An application comes from lineInitialize, opens devices
// with lineOpen and gives both up with lineClose or lineShutdown. Queries translate the device
// number into a provider and its local line, ask the provider, and pack the answer into the
// caller's variable-sized structure.
constexpr LONG kNoApplication = LONG(LINEERR_OPERATIONFAILED);

const LineOpen* FindOpen(HLINE h) { return Layer::Get().FindLineOpen(h); }

// The false selects line applications, so a phone application's handle is refused.
bool IsLineApp(HLINEAPP h) { return Layer::Get().IsApp(h, false); }

// A UTF-8 text as UTF-16 code units (little-endian, as on the wire of the
// structures), with the first byte of its terminating zero: the packer
// adds the second. An empty text stays empty (no part at all).
std::string Utf16(const std::string& text) {
  if (text.empty()) return text;
  const std::u16string wide = QString::fromStdString(text).toStdU16String();
  std::string bytes;
  for (char16_t ch : wide) {
    // The low byte goes first by arithmetic, so the result does not depend on the host's byte
    // order: U+20AC becomes AC 20. Characters beyond 16 bits arrive from Qt as two units and are
    // written as such.
    bytes += char(ch & 0xFF);
    bytes += char(ch >> 8);
  }
  bytes += '\0';
  return bytes;
}

}  // namespace

LONG lineInitialize(HLINEAPP* lphLineApp, HINSTANCE, LINECALLBACK lpfnCallback, const char*, DWORD* lpdwNumDevs) {
  return OnGui(
      [&]() -> LONG {
        if (!lphLineApp || !lpdwNumDevs) return LINEERR_INVALPOINTER;
        // Notices reach an application only through its callback, so there must be one.
        if (!lpfnCallback) return LINEERR_INVALPARAM;
        // AddApp comes before the count is read, because for the first application it starts the
        // providers, and only that fills the line table.
        auto& l = Layer::Get();
        *lphLineApp = l.AddApp(lpfnCallback, false);
        *lpdwNumDevs = DWORD(l.Lines().size());
        return 0;
      },
      kNoApplication);
}

LONG lineShutdown(HLINEAPP hLineApp) {
  return OnGui(
      [&]() -> LONG {
        if (!IsLineApp(hLineApp)) return LINEERR_INVALAPPHANDLE;
        auto& l = Layer::Get();
        // The opens are closed while the application and the providers are still there: RemoveApp
        // does not close them itself, and after the last application it stops the providers that
        // CloseLineOpen needs.
        for (HLINE h : l.LineOpensOf(hLineApp)) l.CloseLineOpen(h);
        l.RemoveApp(hLineApp);
        return 0;
      },
      kNoApplication);
}

LONG lineNegotiateAPIVersion(HLINEAPP hLineApp, DWORD dwDeviceID, DWORD dwAPILowVersion, DWORD dwAPIHighVersion,
                             DWORD* lpdwAPIVersion, LINEEXTENSIONID* lpExtensionID) {
  return OnGui(
      [&]() -> LONG {
        if (!IsLineApp(hLineApp)) return LINEERR_INVALAPPHANDLE;
        // The extension id is required although it is only filled with zeros, which tells the
        // application that the device has no extensions.
        if (!lpdwAPIVersion || !lpExtensionID) return LINEERR_INVALPOINTER;
        if (dwDeviceID >= Layer::Get().Lines().size()) return LINEERR_BADDEVICEID;
        DWORD version = detail::NegotiateVersion(dwAPILowVersion, dwAPIHighVersion);
        // 0 is the sign that the application's range and the layer's do not meet; the caller's
        // variables are left untouched then.
        if (!version) return LINEERR_INCOMPATIBLEAPIVERSION;
        *lpdwAPIVersion = version;
        *lpExtensionID = {};
        return 0;
      },
      kNoApplication);
}

LONG lineOpen(HLINEAPP hLineApp, DWORD dwDeviceID, HLINE* lphLine, DWORD dwAPIVersion, DWORD dwExtVersion,
              DWORD_PTR dwCallbackInstance, DWORD dwPrivileges, DWORD dwMediaModes, const LINECALLPARAMS*) {
  return OnGui(
      [&]() -> LONG {
        auto& l = Layer::Get();
        if (!IsLineApp(hLineApp)) return LINEERR_INVALAPPHANDLE;
        if (!lphLine) return LINEERR_INVALPOINTER;
        if (dwDeviceID >= l.Lines().size()) return LINEERR_BADDEVICEID;
        if (!detail::VersionSupported(dwAPIVersion)) return LINEERR_INCOMPATIBLEAPIVERSION;
        // No extensions are offered by lineNegotiateAPIVersion, so only extension version 0 can be
        // right.
        if (dwExtVersion) return LINEERR_INCOMPATIBLEEXTVERSION;
        constexpr DWORD kAll = LINECALLPRIVILEGE_NONE | LINECALLPRIVILEGE_MONITOR | LINECALLPRIVILEGE_OWNER;
        // Accepts NONE alone, MONITOR, OWNER, or MONITOR with OWNER. Zero, unknown bits, and NONE
        // together with another privilege are refused.
        if (!dwPrivileges || (dwPrivileges & ~kAll) ||
            ((dwPrivileges & LINECALLPRIVILEGE_NONE) && dwPrivileges != LINECALLPRIVILEGE_NONE))
          return LINEERR_INVALPRIVSELECT;
        const auto& dev = l.Lines()[dwDeviceID];
        LineDeviceInfo info = l.ProviderOf(dev)->LineInfo(dev.local);
        if (dwPrivileges & LINECALLPRIVILEGE_OWNER) {
          // The media modes matter only to an owner: there must be at least one, and the provider
          // must support them all. For other privileges they are not checked, and the open stores
          // 0, so it is not found when an owner for a new call is sought.
          if (!dwMediaModes || (dwMediaModes & ~info.mediaModes)) return LINEERR_INVALMEDIAMODE;
          // Calls go to one owner per media mode.
          if (l.LineOwnerFor(dwDeviceID, dwMediaModes)) return LINEERR_ALLOCATED;
        }
        // The provider opens its line once, for the first open of the device, and CloseLineOpen
        // closes it after the last. The test must precede AddLineOpen, which would make it true.
        // If the provider fails, its error is returned and no open is stored.
        if (!l.LineDeviceOpen(dwDeviceID))
          if (LONG r = l.ProviderOf(dev)->OpenLine(dev.local)) return r;
        *lphLine = l.AddLineOpen(LineOpen{hLineApp, dwDeviceID, dwAPIVersion, dwCallbackInstance, dwPrivileges,
                                          dwPrivileges & LINECALLPRIVILEGE_OWNER ? dwMediaModes : 0, 0});
        return 0;
      },
      kNoApplication);
}

// Calls owned only through this open are dropped, and replies still pending on it are not
// delivered. The application gets no LINE_CLOSE, which is kept for lines that the provider closes.
LONG lineClose(HLINE hLine) {
  return OnGui(
      [&]() -> LONG {
        if (!FindOpen(hLine)) return LINEERR_INVALLINEHANDLE;
        Layer::Get().CloseLineOpen(hLine);
        return 0;
      },
      kNoApplication);
}

LONG lineSetStatusMessages(HLINE hLine, DWORD dwLineStates, DWORD dwAddressStates) {
  return OnGui(
      [&]() -> LONG {
        auto& l = Layer::Get();
        LineOpen* open = l.FindLineOpen(hLine);
        if (!open) return LINEERR_INVALLINEHANDLE;
        // The stored number is valid as long as the open exists: the line table only grows while
        // the layer runs, and stopping clears both together.
        const auto& dev = l.Lines()[open->device];
        if (dwLineStates & ~l.ProviderOf(dev)->LineInfo(dev.local).lineStates) return LINEERR_INVALLINESTATE;
        if (dwAddressStates) return LINEERR_INVALADDRESSSTATE;
        // Replaces the earlier selection instead of adding to it, so 0 turns the notices off. The
        // checks come first, so a refused call keeps the old selection.
        open->lineStates = dwLineStates;
        return 0;
      },
      kNoApplication);
}

LONG lineGetDevCaps(HLINEAPP hLineApp, DWORD dwDeviceID, DWORD dwAPIVersion, DWORD dwExtVersion,
                    LINEDEVCAPS* lpLineDevCaps) {
  return OnGui(
      [&]() -> LONG {
        auto& l = Layer::Get();
        if (!IsLineApp(hLineApp)) return LINEERR_INVALAPPHANDLE;
        if (!lpLineDevCaps) return LINEERR_INVALPOINTER;
        if (dwDeviceID >= l.Lines().size()) return LINEERR_BADDEVICEID;
        if (!detail::VersionSupported(dwAPIVersion)) return LINEERR_INCOMPATIBLEAPIVERSION;
        if (dwExtVersion) return LINEERR_INCOMPATIBLEEXTVERSION;
        DWORD fixed = detail::FixedSize("LINEDEVCAPS", dwAPIVersion);
        // The caller must set dwTotalSize beforehand. Only the fixed part has to fit; room for the
        // strings is not required here.
        if (lpLineDevCaps->dwTotalSize < fixed) return LINEERR_STRUCTURETOOSMALL;
        const auto& dev = l.Lines()[dwDeviceID];
        TapiProvider* p = l.ProviderOf(dev);
        LineDeviceInfo info = p->LineInfo(dev.local);
        // Filled as a complete zeroed structure whatever the version; the packer copies only the
        // first `fixed` bytes, so fields of newer versions do not run past an older caller's
        // structure.
        LINEDEVCAPS c{};
        c.dwPermanentLineID = info.permanentId;
        // Any format other than Unicode is reported as ASCII, and the text helper below follows
        // this field, so the strings match what the structure says.
        c.dwStringFormat = info.stringFormat == STRINGFORMAT_UNICODE ? DWORD(STRINGFORMAT_UNICODE)
                                                                      : DWORD(STRINGFORMAT_ASCII);
        c.dwAddressModes = LINEADDRESSMODE_ADDRESSID;
        // A line has a single address with id 0; lineGetAddressCaps and lineGetID refuse any
        // other.
        c.dwNumAddresses = 1;
        c.dwBearerModes = info.bearerModes;
        c.dwMaxRate = info.maxRate;
        c.dwMediaModes = info.mediaModes;
        c.dwGenerateDigitModes = info.generateDigitModes;
        c.dwMonitorDigitModes = info.monitorDigitModes;
        c.dwDevCapFlags = LINEDEVCAPFLAGS_CLOSEDROP | LINEDEVCAPFLAGS_DIALQUIET | LINEDEVCAPFLAGS_DIALDIALTONE;
        c.dwMaxNumActiveCalls = 1;
        c.dwAnswerMode = LINEANSWERMODE_NONE;
        c.dwRingModes = 1;
        c.dwLineStates = info.lineStates;
        c.dwLineFeatures = LINEFEATURE_MAKECALL;
        c.PermanentLineGuid.Data1 = info.permanentId;
        std::string classes;
        // Builds a list in which a zero ends a name and one more zero ends the list: "a" and "bc"
        // become a, 0, b, c, 0, 0, six bytes. An empty list stays empty and adds no part.
        for (auto& cls : info.deviceClasses) classes += cls + '\0';
        if (!classes.empty()) classes += '\0';
        Packer pack(lpLineDevCaps, fixed);
        // With the zeros added here and by the packer, the name "Line" takes 10 bytes as Unicode
        // and 5 as ASCII.
        auto text = [&](const std::string& t) { return c.dwStringFormat == STRINGFORMAT_UNICODE ? Utf16(t) : t; };
        pack.AddString(offsetof(LINEDEVCAPS, dwProviderInfoSize), text(p->ProviderName()));
        pack.AddString(offsetof(LINEDEVCAPS, dwSwitchInfoSize), text(info.switchInfo));
        pack.AddString(offsetof(LINEDEVCAPS, dwLineNameSize), text(info.name));
        // Added with Add, since the list already has its final zero. The class names stay
        // single-byte in either string format.
        pack.Add(offsetof(LINEDEVCAPS, dwDeviceClassesSize), classes.data(), DWORD(classes.size()));
        // The function succeeds even when the strings do not fit. The caller has to compare
        // dwNeededSize with dwTotalSize and ask again with a larger buffer.
        pack.Finish(c);
        return 0;
      },
      kNoApplication);
}

LONG lineGetAddressCaps(HLINEAPP hLineApp, DWORD dwDeviceID, DWORD dwAddressID, DWORD dwAPIVersion,
                        DWORD dwExtVersion, LINEADDRESSCAPS* lpAddressCaps) {
  return OnGui(
      [&]() -> LONG {
        auto& l = Layer::Get();
        if (!IsLineApp(hLineApp)) return LINEERR_INVALAPPHANDLE;
        if (!lpAddressCaps) return LINEERR_INVALPOINTER;
        if (dwDeviceID >= l.Lines().size()) return LINEERR_BADDEVICEID;
        if (dwAddressID != 0) return LINEERR_INVALADDRESSID;
        if (!detail::VersionSupported(dwAPIVersion)) return LINEERR_INCOMPATIBLEAPIVERSION;
        if (dwExtVersion) return LINEERR_INCOMPATIBLEEXTVERSION;
        DWORD fixed = detail::FixedSize("LINEADDRESSCAPS", dwAPIVersion);
        // The limit follows the version: a buffer of 200 bytes is enough for version 1.4, which
        // needs 180, but is refused for 2.0, which needs 228.
        if (lpAddressCaps->dwTotalSize < fixed) return LINEERR_STRUCTURETOOSMALL;
        const auto& dev = l.Lines()[dwDeviceID];
        LineDeviceInfo info = l.ProviderOf(dev)->LineInfo(dev.local);
        LINEADDRESSCAPS c{};
        c.dwLineDeviceID = dwDeviceID;
        c.dwAddressSharing = LINEADDRESSSHARING_PRIVATE;
        c.dwCallInfoStates = LINECALLINFOSTATE_BEARERMODE | LINECALLINFOSTATE_CALLERID |
                             LINECALLINFOSTATE_MONITORMODES | LINECALLINFOSTATE_MEDIAMODE;
        c.dwCallerIDFlags = info.callerIdFlags;
        c.dwCalledIDFlags = LINECALLPARTYID_ADDRESS | LINECALLPARTYID_UNKNOWN;
        c.dwConnectedIDFlags = LINECALLPARTYID_ADDRESS | LINECALLPARTYID_UNKNOWN;
        c.dwCallStates = LINECALLSTATE_IDLE | LINECALLSTATE_OFFERING | LINECALLSTATE_DIALTONE |
                         LINECALLSTATE_DIALING | LINECALLSTATE_RINGBACK | LINECALLSTATE_BUSY |
                         LINECALLSTATE_CONNECTED | LINECALLSTATE_PROCEEDING | LINECALLSTATE_DISCONNECTED;
        c.dwDialToneModes = LINEDIALTONEMODE_NORMAL;
        c.dwBusyModes = LINEBUSYMODE_STATION;
        c.dwDisconnectModes = LINEDISCONNECTMODE_NORMAL | LINEDISCONNECTMODE_REJECT | LINEDISCONNECTMODE_BUSY |
                              LINEDISCONNECTMODE_BADADDRESS;
        c.dwMaxNumActiveCalls = 1;
        c.dwAddrCapFlags = LINEADDRCAPFLAGS_DIALED | LINEADDRCAPFLAGS_PARTIALDIAL;
        // The call features, caller id flags and media modes come from the provider; the states
        // and modes around them are the same for any line.
        c.dwCallFeatures = info.callFeatures;
        c.dwTransferModes = LINETRANSFERMODE_TRANSFER;
        c.dwAddressFeatures = LINEADDRFEATURE_MAKECALL;
        c.dwCallFeatures2 = 0;
        c.dwAvailableMediaModes = info.mediaModes;
        Packer pack(lpAddressCaps, fixed);
        pack.AddString(offsetof(LINEADDRESSCAPS, dwAddressSize), info.address);
        pack.Finish(c);
        return 0;
      },
      kNoApplication);
}

namespace {

// Appends the data behind the fixed 24 bytes. Four bytes of data need 28: with that much room they
// land at offset 24, while a buffer of exactly 24 still returns 0, with dwNeededSize 28 and a
// string size of 0.
LONG FillVarString(VARSTRING* v, const std::vector<BYTE>& data, DWORD format) {
  if (v->dwTotalSize < sizeof(VARSTRING)) return LINEERR_STRUCTURETOOSMALL;
  VARSTRING full{};
  full.dwStringFormat = format;
  Packer pack(v, sizeof(VARSTRING));
  pack.Add(offsetof(VARSTRING, dwStringSize), data.data(), DWORD(data.size()));
  pack.Finish(full);
  return 0;
}

std::vector<BYTE> DwordBytes(DWORD value) {
  std::vector<BYTE> b(4);
  // The bytes keep the host's order, so the application can read the number back as a DWORD.
  std::memcpy(b.data(), &value, 4);
  return b;
}

}  // namespace

LONG lineGetID(HLINE hLine, DWORD dwAddressID, HCALL hCall, DWORD dwSelect, VARSTRING* lpDeviceID,
               const char* lpszDeviceClass) {
  return OnGui(
      [&]() -> LONG {
        auto& l = Layer::Get();
        if (!lpDeviceID || !lpszDeviceClass) return LINEERR_INVALPOINTER;
        // The call number stays 0 when a line or an address is selected; the provider receives it
        // in that form.
        DWORD device = 0, call = 0;
        if (dwSelect == LINECALLSELECT_CALL) {
          const detail::CallHandle* handle = l.FindCallHandle(hCall);
          if (!handle) return LINEERR_INVALCALLHANDLE;
          device = l.OpenOf(handle->line).device;
          // The record is there whenever the handle is, since a call is released only after its
          // last handle has gone. The line handle passed in is not looked at in this case.
          call = l.CallOf(handle->call).providerCall;
        } else if (dwSelect == LINECALLSELECT_LINE || dwSelect == LINECALLSELECT_ADDRESS) {
          const LineOpen* o = FindOpen(hLine);
          if (!o) return LINEERR_INVALLINEHANDLE;
          if (dwSelect == LINECALLSELECT_ADDRESS && dwAddressID != 0) return LINEERR_INVALADDRESSID;
          device = o->device;
        } else {
          return LINEERR_INVALCALLSELECT;
        }
        std::string cls = lpszDeviceClass;
        // These two classes ask for the layer's own device numbers, which it answers itself; the
        // providers know only their local ones. Other classes go to the provider. The comparison
        // is case-sensitive.
        if (cls == "tapi/line") return FillVarString(lpDeviceID, DwordBytes(device), STRINGFORMAT_BINARY);
        if (cls == "tapi/phone") {
          LONG phone = l.PhoneDeviceOfLine(device);
          if (phone < 0) return LINEERR_NODEVICE;
          return FillVarString(lpDeviceID, DwordBytes(DWORD(phone)), STRINGFORMAT_BINARY);
        }
        const auto& dev = l.Lines()[device];
        std::vector<BYTE> data;
        DWORD format = STRINGFORMAT_BINARY;
        // The format is passed along with the data, and FillVarString uses the value it has after
        // the call; binary is the starting value.
        LONG r = l.ProviderOf(dev)->GetID(dev.local, call, cls, data, format);
        if (r) return r;
        return FillVarString(lpDeviceID, data, format);
      },
      kNoApplication);
}

LONG lineGetDevConfig(DWORD dwDeviceID, VARSTRING* lpDeviceConfig, const char* lpszDeviceClass) {
  return OnGui(
      [&]() -> LONG {
        auto& l = Layer::Get();
        // There is no application handle to check here, so the function asks instead whether any
        // application, line or phone, is running. Without one the device table is empty.
        if (!l.Running()) return LINEERR_UNINITIALIZED;
        if (!lpDeviceConfig || !lpszDeviceClass) return LINEERR_INVALPOINTER;
        if (dwDeviceID >= l.Lines().size()) return LINEERR_BADDEVICEID;
        const auto& dev = l.Lines()[dwDeviceID];
        std::vector<BYTE> config;
        LONG r = l.ProviderOf(dev)->GetDevConfig(dev.local, lpszDeviceClass, config);
        // A provider's error is returned before the caller's buffer is touched.
        if (r) return r;
        return FillVarString(lpDeviceConfig, config, STRINGFORMAT_BINARY);
      },
      kNoApplication);
}

LONG lineSetDevConfig(DWORD dwDeviceID, const void* lpDeviceConfig, DWORD dwSize, const char* lpszDeviceClass) {
  return OnGui(
      [&]() -> LONG {
        auto& l = Layer::Get();
        if (!l.Running()) return LINEERR_UNINITIALIZED;
        if (!lpDeviceConfig || !lpszDeviceClass) return LINEERR_INVALPOINTER;
        if (dwDeviceID >= l.Lines().size()) return LINEERR_BADDEVICEID;
        const auto& dev = l.Lines()[dwDeviceID];
        const BYTE* b = static_cast<const BYTE*>(lpDeviceConfig);
        // The provider gets its own vector with a copy of the bytes, so dwSize must not exceed
        // what the caller's buffer holds. A size of 0 passes an empty vector, though the pointer
        // must still not be null.
        return l.ProviderOf(dev)->SetDevConfig(dev.local, lpszDeviceClass, std::vector<BYTE>(b, b + dwSize));
      },
      kNoApplication);
}

}  // namespace corvane::platform::tapi
