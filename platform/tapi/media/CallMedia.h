// The sound of the virtual exchange's calls. Every line gets its call audio
// (LineAudio) on the media thread and, when it can carry data or fax, a
// Class 1 soft modem whose serial side is what lineGetID gives for
// "comm/datamodem". Connected calls carry audio both ways with the line
// delay; the modems learn of the network through their call events: a
// modem that dials (ATD) or answers (ATA) on a connected call is connected
// at once, and the far end hanging up ends its carrier (NO CARRIER).
//
// lineGetID("comm/datamodem") answers, in binary format, the comm HANDLE of
// a freshly opened port on the modem's slave (intptr_t, native byte order)
// followed by the slave's path and a terminating zero; the caller owns the
// handle and closes it with CloseHandle.
#pragma once

#include "CallAudioDevices.h"
#include "LineAudio.h"
#include "MediaEngine.h"
#include "SoftModem.h"

#include <corvane/platform/tapi/VirtualExchange.h>

#include <atomic>
#include <functional>
#include <mutex>
#include <memory>
#include <vector>

namespace corvane::platform::tapi::media {

class CallMedia : public ExchangeMedia {
 public:
  CallMedia();
  ~CallMedia() override;

  // One-way delay of the call audio, for calls connected from now on.
  void SetLineDelay(int ms) { delayMs_ = ms; }
  // Impairment of what a line receives (takes effect at once; the
  // exchange's Noise is every line's impairment at the start).
  void SetImpairment(DWORD line, const Impairment& impairment);
  // The line's audio and modem while the layer runs (nullptr otherwise).
  std::shared_ptr<LineAudio> Audio(DWORD line) const;
  std::shared_ptr<SoftModem> Modem(DWORD line) const;
  // Puts another device (a reference fax terminal ...) on a line in place
  // of its modem; nullptr gives the modem back.
  void SetDevice(DWORD line, std::shared_ptr<Endpoint> device);
  MediaEngine* Engine() const { return engine_.get(); }
  // Takes over the requests of a line's modem (an external port places and
  // answers its own calls); an empty handler restores the default.
  void SetModemControl(DWORD line, std::function<void(const SoftModem::Control&)> handler);

  // ExchangeMedia
  void Start(VirtualExchange& exchange) override;
  void Stop() override;
  void Connected(DWORD line, DWORD peerLine) override;
  void Disconnected(DWORD line) override;
  void MonitoringChanged(DWORD line, DWORD digitModes, DWORD mediaModes) override;
  bool GenerateDigits(DWORD line, const std::string& digits, DWORD duration) override;
  std::vector<std::string> DeviceClasses(DWORD line) const override;
  LONG GetID(DWORD line, const std::string& deviceClass, std::vector<BYTE>& data, DWORD& stringFormat) override;

 private:
  struct Line {
    std::shared_ptr<LineAudio> audio;
    std::shared_ptr<SoftModem> modem;
    MediaEngine::Id id = 0;
    std::atomic<bool> connected{false};
    std::mutex mutex;  // guards control
    std::function<void(const SoftModem::Control&)> control;
    Impairment impairment;
    std::shared_ptr<CallAudioDriver> waveOut, waveIn;
    int waveOutToken = -1, waveInToken = -1;
  };
  void OnModemControl(DWORD line, const SoftModem::Control& c);

  VirtualExchange* exchange_ = nullptr;
  std::unique_ptr<MediaEngine> engine_;
  std::vector<std::unique_ptr<Line>> lines_;
  int delayMs_ = kDefaultDelayMs;
};

// The media of the embedded exchange (installed on it at first use).
CallMedia& ExchangeCallMedia();

}  // namespace corvane::platform::tapi::media
