// Phone functions of the telephony layer: phone devices with hook
// switches, volume and gain.
#include "TapiLayerPrivate.h"

#include <algorithm>
#include <cstddef>

namespace corvane::platform::tapi {

using detail::Layer;
using detail::OnGui;
using detail::PhoneOpen;

namespace {

constexpr LONG kNoApplication = LONG(PHONEERR_OPERATIONFAILED);

bool IsPhoneApp(HPHONEAPP h) { return Layer::Get().IsApp(h, true); }

PhoneOpen* FindOpen(HPHONE h) { return Layer::Get().FindPhoneOpen(h); }

PhoneDeviceInfo InfoOf(const PhoneOpen& o) {
  auto& l = Layer::Get();
  const auto& dev = l.Phones()[o.device];
  return l.ProviderOf(dev)->PhoneInfo(dev.local);
}

constexpr DWORD kPhoneStates = PHONESTATE_OTHER | PHONESTATE_CONNECTED | PHONESTATE_DISCONNECTED |
                               PHONESTATE_OWNER | PHONESTATE_MONITORS | PHONESTATE_HANDSETHOOKSWITCH |
                               PHONESTATE_HANDSETVOLUME | PHONESTATE_HANDSETGAIN | PHONESTATE_SPEAKERHOOKSWITCH |
                               PHONESTATE_SPEAKERVOLUME | PHONESTATE_SPEAKERGAIN | PHONESTATE_REINIT;

// Runs an asynchronous request of the phone's owner.
LONG PhoneRequest(HPHONE hPhone, const std::function<LONG(const PhoneOpen&, const PhoneDeviceInfo&)>& check,
                  const std::function<LONG(TapiProvider&, DWORD request, DWORD phone)>& run) {
  return OnGui(
      [&]() -> LONG {
        PhoneOpen* o = FindOpen(hPhone);
        if (!o) return PHONEERR_INVALPHONEHANDLE;
        if (o->privilege != PHONEPRIVILEGE_OWNER) return PHONEERR_NOTOWNER;
        PhoneDeviceInfo info = InfoOf(*o);
        if (LONG r = check(*o, info)) return r;
        auto& l = Layer::Get();
        LONG request = l.NewRequest({true, hPhone, nullptr, 0});
        const auto& dev = l.Phones()[o->device];
        if (LONG r = run(*l.ProviderOf(dev), DWORD(request), dev.local)) {
          l.DropRequest(DWORD(request));
          return r;
        }
        return request;
      },
      kNoApplication);
}

bool SingleBit(DWORD v) { return v && !(v & (v - 1)); }

}  // namespace

LONG phoneInitialize(HPHONEAPP* lphPhoneApp, HINSTANCE, PHONECALLBACK lpfnCallback, const char*,
                     DWORD* lpdwNumDevs) {
  return OnGui(
      [&]() -> LONG {
        if (!lphPhoneApp || !lpdwNumDevs) return PHONEERR_INVALPOINTER;
        if (!lpfnCallback) return PHONEERR_INVALPARAM;
        auto& l = Layer::Get();
        *lphPhoneApp = l.AddApp(lpfnCallback, true);
        *lpdwNumDevs = DWORD(l.Phones().size());
        return 0;
      },
      kNoApplication);
}

LONG phoneShutdown(HPHONEAPP hPhoneApp) {
  return OnGui(
      [&]() -> LONG {
        if (!IsPhoneApp(hPhoneApp)) return PHONEERR_INVALAPPHANDLE;
        auto& l = Layer::Get();
        l.ClosePhoneOpensOf(hPhoneApp);
        l.RemoveApp(hPhoneApp);
        return 0;
      },
      kNoApplication);
}

LONG phoneNegotiateAPIVersion(HPHONEAPP hPhoneApp, DWORD dwDeviceID, DWORD dwAPILowVersion, DWORD dwAPIHighVersion,
                              DWORD* lpdwAPIVersion, LINEEXTENSIONID* lpExtensionID) {
  return OnGui(
      [&]() -> LONG {
        if (!IsPhoneApp(hPhoneApp)) return PHONEERR_INVALAPPHANDLE;
        if (!lpdwAPIVersion || !lpExtensionID) return PHONEERR_INVALPOINTER;
        if (dwDeviceID >= Layer::Get().Phones().size()) return PHONEERR_BADDEVICEID;
        DWORD version = detail::NegotiateVersion(dwAPILowVersion, dwAPIHighVersion);
        if (!version) return PHONEERR_INCOMPATIBLEAPIVERSION;
        *lpdwAPIVersion = version;
        *lpExtensionID = {};
        return 0;
      },
      kNoApplication);
}

LONG phoneOpen(HPHONEAPP hPhoneApp, DWORD dwDeviceID, HPHONE* lphPhone, DWORD dwAPIVersion, DWORD dwExtVersion,
               DWORD_PTR dwCallbackInstance, DWORD dwPrivilege) {
  return OnGui(
      [&]() -> LONG {
        auto& l = Layer::Get();
        if (!IsPhoneApp(hPhoneApp)) return PHONEERR_INVALAPPHANDLE;
        if (!lphPhone) return PHONEERR_INVALPOINTER;
        if (dwDeviceID >= l.Phones().size()) return PHONEERR_BADDEVICEID;
        if (!detail::VersionSupported(dwAPIVersion)) return PHONEERR_INCOMPATIBLEAPIVERSION;
        if (dwExtVersion) return PHONEERR_INCOMPATIBLEEXTVERSION;
        if (dwPrivilege != PHONEPRIVILEGE_OWNER && dwPrivilege != PHONEPRIVILEGE_MONITOR)
          return PHONEERR_INVALPRIVILEGE;
        if (dwPrivilege == PHONEPRIVILEGE_OWNER && l.PhoneOwned(dwDeviceID)) return PHONEERR_INUSE;
        *lphPhone = l.AddPhoneOpen(PhoneOpen{hPhoneApp, dwDeviceID, dwAPIVersion, dwCallbackInstance, dwPrivilege, 0});
        return 0;
      },
      kNoApplication);
}

LONG phoneClose(HPHONE hPhone) {
  return OnGui(
      [&]() -> LONG {
        if (!FindOpen(hPhone)) return PHONEERR_INVALPHONEHANDLE;
        Layer::Get().ClosePhoneOpen(hPhone);
        return 0;
      },
      kNoApplication);
}

LONG phoneSetStatusMessages(HPHONE hPhone, DWORD dwPhoneStates, DWORD dwButtonModes, DWORD dwButtonStates) {
  return OnGui(
      [&]() -> LONG {
        PhoneOpen* o = FindOpen(hPhone);
        if (!o) return PHONEERR_INVALPHONEHANDLE;
        if (dwPhoneStates & ~kPhoneStates) return PHONEERR_INVALPHONESTATE;
        if (dwButtonModes) return PHONEERR_INVALBUTTONMODE;
        if (dwButtonStates) return PHONEERR_INVALBUTTONSTATE;
        o->phoneStates = dwPhoneStates;
        return 0;
      },
      kNoApplication);
}

LONG phoneGetDevCaps(HPHONEAPP hPhoneApp, DWORD dwDeviceID, DWORD dwAPIVersion, DWORD dwExtVersion,
                     PHONECAPS* lpPhoneCaps) {
  return OnGui(
      [&]() -> LONG {
        auto& l = Layer::Get();
        if (!IsPhoneApp(hPhoneApp)) return PHONEERR_INVALAPPHANDLE;
        if (!lpPhoneCaps) return PHONEERR_INVALPOINTER;
        if (dwDeviceID >= l.Phones().size()) return PHONEERR_BADDEVICEID;
        if (!detail::VersionSupported(dwAPIVersion)) return PHONEERR_INCOMPATIBLEAPIVERSION;
        if (dwExtVersion) return PHONEERR_INCOMPATIBLEEXTVERSION;
        DWORD fixed = detail::FixedSize("PHONECAPS", dwAPIVersion);
        if (lpPhoneCaps->dwTotalSize < fixed) return PHONEERR_STRUCTURETOOSMALL;
        const auto& dev = l.Phones()[dwDeviceID];
        TapiProvider* p = l.ProviderOf(dev);
        PhoneDeviceInfo info = p->PhoneInfo(dev.local);
        PHONECAPS c{};
        c.dwPermanentPhoneID = info.permanentId;
        c.dwStringFormat = STRINGFORMAT_ASCII;
        c.dwPhoneStates = kPhoneStates;
        c.dwHookSwitchDevs = info.hookSwitchDevs;
        c.dwHandsetHookSwitchModes = info.handsetModes;
        c.dwSpeakerHookSwitchModes = info.speakerModes;
        c.dwVolumeFlags = info.volumeFlags;
        c.dwGainFlags = info.gainFlags;
        c.dwSettableHandsetHookSwitchModes = info.handsetModes;
        c.dwSettableSpeakerHookSwitchModes = info.speakerModes;
        c.dwMonitoredHandsetHookSwitchModes = info.handsetModes;
        c.dwMonitoredSpeakerHookSwitchModes = info.speakerModes;
        DWORD f = 0;
        if (info.hookSwitchDevs & PHONEHOOKSWITCHDEV_HANDSET)
          f |= PHONEFEATURE_GETHOOKSWITCHHANDSET | PHONEFEATURE_SETHOOKSWITCHHANDSET;
        if (info.hookSwitchDevs & PHONEHOOKSWITCHDEV_SPEAKER)
          f |= PHONEFEATURE_GETHOOKSWITCHSPEAKER | PHONEFEATURE_SETHOOKSWITCHSPEAKER;
        if (info.volumeFlags & PHONEHOOKSWITCHDEV_HANDSET)
          f |= PHONEFEATURE_GETVOLUMEHANDSET | PHONEFEATURE_SETVOLUMEHANDSET;
        if (info.volumeFlags & PHONEHOOKSWITCHDEV_SPEAKER)
          f |= PHONEFEATURE_GETVOLUMESPEAKER | PHONEFEATURE_SETVOLUMESPEAKER;
        if (info.gainFlags & PHONEHOOKSWITCHDEV_HANDSET) f |= PHONEFEATURE_GETGAINHANDSET | PHONEFEATURE_SETGAINHANDSET;
        if (info.gainFlags & PHONEHOOKSWITCHDEV_SPEAKER) f |= PHONEFEATURE_GETGAINSPEAKER | PHONEFEATURE_SETGAINSPEAKER;
        c.dwPhoneFeatures = f;
        c.PermanentPhoneGuid.Data1 = info.permanentId;
        detail::Packer pack(lpPhoneCaps, fixed);
        pack.AddString(offsetof(PHONECAPS, dwProviderInfoSize), p->ProviderName());
        pack.AddString(offsetof(PHONECAPS, dwPhoneNameSize), info.name);
        pack.Finish(c);
        return 0;
      },
      kNoApplication);
}

LONG phoneGetStatus(HPHONE hPhone, PHONESTATUS* lpPhoneStatus) {
  return OnGui(
      [&]() -> LONG {
        PhoneOpen* o = FindOpen(hPhone);
        if (!o) return PHONEERR_INVALPHONEHANDLE;
        if (!lpPhoneStatus) return PHONEERR_INVALPOINTER;
        DWORD fixed = detail::FixedSize("PHONESTATUS", o->version);
        if (lpPhoneStatus->dwTotalSize < fixed) return PHONEERR_STRUCTURETOOSMALL;
        auto& l = Layer::Get();
        const auto& dev = l.Phones()[o->device];
        PhoneStatusData d = l.ProviderOf(dev)->PhoneStatus(dev.local);
        PHONESTATUS s{};
        s.dwStatusFlags = PHONESTATUSFLAGS_CONNECTED;
        l.CountPhoneOpens(o->device, s.dwNumOwners, s.dwNumMonitors);
        s.dwHandsetHookSwitchMode = d.handsetMode;
        s.dwHandsetVolume = d.handsetVolume;
        s.dwHandsetGain = d.handsetGain;
        s.dwSpeakerHookSwitchMode = d.speakerMode;
        s.dwSpeakerVolume = d.speakerVolume;
        s.dwSpeakerGain = d.speakerGain;
        detail::Packer pack(lpPhoneStatus, fixed);
        pack.Finish(s);
        return 0;
      },
      kNoApplication);
}

LONG phoneSetHookSwitch(HPHONE hPhone, DWORD dwHookSwitchDevs, DWORD dwHookSwitchMode) {
  return PhoneRequest(
      hPhone,
      [&](const PhoneOpen&, const PhoneDeviceInfo& info) -> LONG {
        if (!dwHookSwitchDevs || (dwHookSwitchDevs & ~info.hookSwitchDevs)) return PHONEERR_INVALHOOKSWITCHDEV;
        DWORD modes = ~DWORD(0);
        if (dwHookSwitchDevs & PHONEHOOKSWITCHDEV_HANDSET) modes &= info.handsetModes;
        if (dwHookSwitchDevs & PHONEHOOKSWITCHDEV_SPEAKER) modes &= info.speakerModes;
        if (!SingleBit(dwHookSwitchMode) || !(dwHookSwitchMode & modes)) return PHONEERR_INVALHOOKSWITCHMODE;
        return 0;
      },
      [&](TapiProvider& p, DWORD req, DWORD phone) {
        return p.SetHookSwitch(req, phone, dwHookSwitchDevs, dwHookSwitchMode);
      });
}

namespace {

LONG LevelRequest(HPHONE hPhone, DWORD dev, DWORD level, bool volume) {
  level = std::min<DWORD>(level, 0xFFFF);  // out-of-range levels take the nearest valid one
  return PhoneRequest(
      hPhone,
      [&](const PhoneOpen&, const PhoneDeviceInfo& info) -> LONG {
        DWORD flags = volume ? info.volumeFlags : info.gainFlags;
        return SingleBit(dev) && (dev & flags) ? 0 : LONG(PHONEERR_INVALHOOKSWITCHDEV);
      },
      [&](TapiProvider& p, DWORD req, DWORD phone) {
        return volume ? p.SetVolume(req, phone, dev, level) : p.SetGain(req, phone, dev, level);
      });
}

}  // namespace

LONG phoneSetVolume(HPHONE hPhone, DWORD dwHookSwitchDev, DWORD dwVolume) {
  return LevelRequest(hPhone, dwHookSwitchDev, dwVolume, true);
}

LONG phoneSetGain(HPHONE hPhone, DWORD dwHookSwitchDev, DWORD dwGain) {
  return LevelRequest(hPhone, dwHookSwitchDev, dwGain, false);
}

}  // namespace corvane::platform::tapi
