// lineConfigDialog: the modem settings of a line (speaker mode and volume)
// in a small dialog, or through the handler that a host or test installs.
#include "TapiLayerPrivate.h"

#include <corvane/platform/core/Library.h>
#include <corvane/platform/core/Messages.h>

#include <QCoreApplication>
#include <QMetaObject>

#include <cstring>

namespace corvane::platform::tapi {

using detail::Layer;
using detail::OnGui;

namespace {

bool DefaultDialog(DWORD deviceId, HWND owner, const std::string& lineName, ModemSpeakerSettings& settings) {
  auto* app = QCoreApplication::instance();
  if (!app || !app->inherits("QApplication") || !core::LoadFullLibrary() || !detail::ModemSpeakerDialog)
    return false;
  return detail::ModemSpeakerDialog(deviceId, owner, lineName, settings);
}

struct Prepared {
  std::vector<BYTE> config;
  std::string name;
  LineConfigDialogHandler handler;
};

LONG Prepare(DWORD dwDeviceID, const char* lpszDeviceClass, Prepared& p) {
  return OnGui(
      [&]() -> LONG {
        auto& l = Layer::Get();
        if (!l.Running()) return LINEERR_UNINITIALIZED;
        if (dwDeviceID >= l.Lines().size()) return LINEERR_BADDEVICEID;
        std::string cls = lpszDeviceClass ? lpszDeviceClass : "";
        if (!cls.empty() && cls != "tapi/line" && cls != "comm" && cls != "comm/datamodem")
          return LINEERR_INVALDEVICECLASS;
        const auto& dev = l.Lines()[dwDeviceID];
        TapiProvider* provider = l.ProviderOf(dev);
        if (LONG r = provider->GetDevConfig(dev.local, "comm/datamodem", p.config)) return r;
        if (p.config.size() < sizeof(MODEMDEVCFG)) return LINEERR_OPERATIONFAILED;
        p.name = provider->LineInfo(dev.local).name;
        p.handler = l.ConfigDialogHandler() ? l.ConfigDialogHandler() : LineConfigDialogHandler(DefaultDialog);
        return 0;
      },
      LINEERR_OPERATIONFAILED);
}

// The dialog runs outside the layer's bookkeeping, so that calls keep
// ringing and notifications keep flowing while it is open.
LONG RunDialog(DWORD dwDeviceID, HWND hwndOwner, const char* lpszDeviceClass) {
  Prepared p;
  if (LONG r = Prepare(dwDeviceID, lpszDeviceClass, p)) return r;
  MODEMDEVCFG cfg;
  std::memcpy(&cfg, p.config.data(), sizeof(cfg));
  ModemSpeakerSettings settings{cfg.settings.dwSpeakerMode, cfg.settings.dwSpeakerVolume};
  if (!p.handler(dwDeviceID, hwndOwner, p.name, settings)) return 0;
  if (settings.speakerMode > MDMSPKR_CALLSETUP || settings.speakerVolume > MDMVOL_HIGH) return LINEERR_INVALPARAM;
  cfg.settings.dwSpeakerMode = settings.speakerMode;
  cfg.settings.dwSpeakerVolume = settings.speakerVolume;
  std::memcpy(p.config.data(), &cfg, sizeof(cfg));
  return lineSetDevConfig(dwDeviceID, p.config.data(), DWORD(p.config.size()), "comm/datamodem");
}

}  // namespace

bool (*detail::ModemSpeakerDialog)(DWORD, HWND, const std::string&, ModemSpeakerSettings&) = nullptr;

LONG lineConfigDialog(DWORD dwDeviceID, HWND hwndOwner, const char* lpszDeviceClass) {
  auto* app = QCoreApplication::instance();
  if (!app) return LINEERR_OPERATIONFAILED;
  if (core::IsGuiThread()) return RunDialog(dwDeviceID, hwndOwner, lpszDeviceClass);
  LONG result = LINEERR_OPERATIONFAILED;
  QMetaObject::invokeMethod(
      app, [&] { result = RunDialog(dwDeviceID, hwndOwner, lpszDeviceClass); }, Qt::BlockingQueuedConnection);
  return result;
}

LineConfigDialogHandler SetLineConfigDialogHandler(LineConfigDialogHandler handler) {
  LineConfigDialogHandler old;
  OnGui(
      [&]() -> LONG {
        old = Layer::Get().SetConfigDialogHandler(std::move(handler));
        return 0;
      },
      0);
  return old;
}

}  // namespace corvane::platform::tapi
