// Device configurations ("comm/datamodem"): the one of a line that has none
// set, and the check of one that an application sets.
#include <corvane/platform/tapi/TapiProvider.h>

#include <cstring>

namespace corvane::platform::tapi {

std::vector<BYTE> DefaultModemConfig(DWORD baud) {
  MODEMDEVCFG cfg{};
  cfg.dfgHdr.dwSize = sizeof(MODEMDEVCFG);
  cfg.dfgHdr.dwVersion = 0x00010003;
  cfg.dfgHdr.wWaitBong = 8;
  cfg.commconfig.dwSize = sizeof(MODEMCOMMCONFIG) + sizeof(MODEMSETTINGS);
  cfg.commconfig.wVersion = 0x0100;
  const DWORD dcbLength = 28, flags = 0x1;  // fBinary
  std::memcpy(cfg.commconfig.dcb, &dcbLength, 4);
  std::memcpy(cfg.commconfig.dcb + 4, &baud, 4);
  std::memcpy(cfg.commconfig.dcb + 8, &flags, 4);
  cfg.commconfig.dcb[18] = 8;  // ByteSize
  cfg.commconfig.dwProviderSubType = PST_MODEM;
  cfg.commconfig.dwProviderOffset = sizeof(MODEMCOMMCONFIG);
  cfg.commconfig.dwProviderSize = sizeof(MODEMSETTINGS);
  cfg.settings.dwActualSize = sizeof(MODEMSETTINGS);
  cfg.settings.dwRequiredSize = sizeof(MODEMSETTINGS);
  cfg.settings.dwCallSetupFailTimer = 60;
  cfg.settings.dwSpeakerVolume = MDMVOL_LOW;
  cfg.settings.dwSpeakerMode = MDMSPKR_DIAL;
  std::vector<BYTE> bytes(sizeof(cfg));
  std::memcpy(bytes.data(), &cfg, sizeof(cfg));
  return bytes;
}

DWORD ModemConfigSize(const std::vector<BYTE>& config) {
  constexpr DWORD kMaxDevConfig = 4096;  // the settings and what a driver adds
  if (config.size() < sizeof(MODEMDEVCFG)) return 0;
  MODEMDEVCFG cfg;
  std::memcpy(&cfg, config.data(), sizeof(cfg));
  const auto& cc = cfg.commconfig;
  if (cfg.dfgHdr.dwSize < sizeof(MODEMDEVCFG) || cfg.dfgHdr.dwSize > config.size() ||
      cfg.dfgHdr.dwSize > kMaxDevConfig || cc.dwProviderSubType != PST_MODEM ||
      cc.dwProviderOffset != sizeof(MODEMCOMMCONFIG) || cc.dwProviderSize < sizeof(MODEMSETTINGS) ||
      cfg.settings.dwSpeakerMode > MDMSPKR_CALLSETUP || cfg.settings.dwSpeakerVolume > MDMVOL_HIGH)
    return 0;
  return cfg.dfgHdr.dwSize;
}

}  // namespace corvane::platform::tapi
