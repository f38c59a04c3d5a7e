// The sound of the virtual exchange's calls.
//
// A media thread moves the call audio of every line in real time: 8 kHz,
// 16-bit samples in 20 ms frames of 160, with a one-way delay between the
// two ends of a connected call (40 ms unless set otherwise). Per line, on
// that audio, spandsp gives:
//   - a Class 1 soft modem (T.31 with its AT interpreter) whose AT side is
//     the master of a pseudo-terminal; lineGetID "comm/datamodem" gives a
//     handle of the slave and its path. ATD without a number and ATA on a
//     connected call go online as the caller and as the answerer;
//   - DTMF generation for lineGenerateDigits and DTMF detection, reported
//     as LINE_MONITORDIGITS while monitored;
//   - fax tone detection (CNG, CED or the V.21 preamble), reported as
//     LINE_MONITORMEDIA with LINEMEDIAMODE_G3FAX while monitored.
// A line with a port (ExchangeLineConfig::port) is an external modem port:
// the link path leads to the modem's slave, and the modem itself dials
// (ATD number), rings (RING), answers (ATA) and hangs up (ATH) on the
// exchange, so that programs outside the process are parties on it.
// The embedded exchange has one; another exchange gets one with SetMedia.
#pragma once

#include "VirtualExchange.h"

#include <memory>

namespace corvane::platform::tapi {

class CallAudio : public ExchangeMedia {
 public:
  CallAudio();
  ~CallAudio() override;

  // One-way delay of the line between the ends of a call (ms, whole frames).
  void SetLineDelay(int ms);
  // White noise added to what a line receives (level in dBm0; 0 for none),
  // so that tests can make high rates fail to train. Takes effect at once.
  void SetNoise(const std::string& number, int levelDbm0);
  // Loss of the line towards that number in dB (0 for none), at once.
  void SetAttenuation(const std::string& number, int db);

  void Start(VirtualExchange& exchange) override;
  void Stop() override;
  void Connected(DWORD line, DWORD peerLine) override;
  void Ringing(DWORD line, DWORD count) override;
  void Disconnected(DWORD line) override;
  void MonitoringChanged(DWORD line, DWORD digitModes, DWORD mediaModes) override;
  bool GenerateDigits(DWORD line, const std::string& digits, DWORD duration) override;
  std::vector<std::string> DeviceClasses(DWORD line) const override;
  LONG GetID(DWORD line, const std::string& deviceClass, std::vector<BYTE>& data, DWORD& stringFormat) override;

  // The slave path of a line's modem ("" while the exchange is stopped).
  std::string ModemPath(DWORD line) const;

  struct Engine;  // the media thread and the lines' signal processing

 private:
  std::unique_ptr<Engine> engine_;
};

// The sound of the embedded exchange's calls.
CallAudio& ExchangeAudio();

}  // namespace corvane::platform::tapi
