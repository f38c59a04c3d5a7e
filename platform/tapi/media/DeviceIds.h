// lineGetID for the devices of a line's call audio: "comm/datamodem" (a
// freshly opened comm HANDLE on the soft modem's slave, then the slave's
// path and a zero, in binary format), "comm" (the path), and "wave/out" /
// "wave/in" (the wave device ids of the line's call audio drivers). Shared
// by the providers whose lines carry their audio through the media engine.
#pragma once

#include "CallAudioDevices.h"
#include "SoftModem.h"

#include <corvane/platform/tapi/Tapi.h>

#include <string>
#include <vector>

namespace corvane::platform::tapi::media {

// LINEERR_INVALDEVICECLASS for a class the line does not have.
LONG CallDeviceId(const std::string& deviceClass, const SoftModem* modem, const CallAudioDriver* waveOut,
                  const CallAudioDriver* waveIn, std::vector<BYTE>& data, DWORD& stringFormat);
// The classes CallDeviceId answers for a line with or without a modem.
std::vector<std::string> CallDeviceClasses(bool modem);

}  // namespace corvane::platform::tapi::media
