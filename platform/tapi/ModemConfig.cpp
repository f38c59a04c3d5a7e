// The device configuration ("comm/datamodem") of a line that has none set.
#include "TapiProvider.h"

#include <cstring>

namespace corvane::platform::tapi {

// Builds a MODEMDEVCFG in zeroed memory, so that every field not set below reads as zero, and
// returns its bytes as one 104-byte block: header, communications configuration and modem settings
// in a row.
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
  // Parity and stop bits stay zero, which in a DCB means no parity and one stop bit.
  cfg.commconfig.dcb[18] = 8;  // ByteSize
  cfg.commconfig.dwProviderSubType = PST_MODEM;
  // Counted from commconfig: 48 bytes, where settings begins.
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

}  // namespace corvane::platform::tapi
