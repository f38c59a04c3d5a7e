#include "DeviceIds.h"

#include <corvane/platform/comm/Comm.h>

#include <cstring>

namespace corvane::platform::tapi::media {

LONG CallDeviceId(const std::string& deviceClass, const SoftModem* modem, const CallAudioDriver* waveOut,
                  const CallAudioDriver* waveIn, std::vector<BYTE>& data, DWORD& stringFormat) {
  if ((deviceClass == "comm/datamodem" || deviceClass == "comm") && modem) {
    const std::string path = modem->SlavePath();
    data.clear();
    if (deviceClass == "comm/datamodem") {
      core::HANDLE h = comm::OpenCommDevice(path);
      if (h == core::INVALID_HANDLE_VALUE) return LINEERR_RESOURCEUNAVAIL;
      data.resize(sizeof h);
      std::memcpy(data.data(), &h, sizeof h);
      stringFormat = STRINGFORMAT_BINARY;
    } else {
      stringFormat = STRINGFORMAT_ASCII;
    }
    data.insert(data.end(), path.begin(), path.end());
    data.push_back(0);
    return 0;
  }
  if (deviceClass == "wave/out" || deviceClass == "wave/in") {
    const bool out = deviceClass == "wave/out";
    const int id = wave::WaveDeviceIdOf(out ? wave::WaveDirection::Out : wave::WaveDirection::In,
                                        out ? waveOut : waveIn);
    if (id < 0) return LINEERR_NODEVICE;
    const DWORD v = static_cast<DWORD>(id);
    data.resize(sizeof v);
    std::memcpy(data.data(), &v, sizeof v);
    stringFormat = STRINGFORMAT_BINARY;
    return 0;
  }
  return LINEERR_INVALDEVICECLASS;
}

std::vector<std::string> CallDeviceClasses(bool modem) {
  if (modem) return {"comm/datamodem", "comm", "wave/out", "wave/in"};
  return {"wave/out", "wave/in"};
}

}  // namespace corvane::platform::tapi::media
