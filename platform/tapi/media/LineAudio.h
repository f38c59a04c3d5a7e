// The audio side of one exchange line: what the line sends is the mix of its
// attached device (a soft modem or a fax terminal), of the voice played on
// its wave-out device and of the DTMF digits it is asked to generate; what it
// receives goes to the device, to the wave-in device and to the DTMF and fax
// tone detectors, which report while monitoring is on.
//
// Setters may be called from any thread; the signal work runs on the media
// thread. Reports (digits, tones) are made on the media thread: the exchange
// hands them to the GUI thread.
#pragma once

#include "MediaEngine.h"

#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

struct dtmf_tx_state_s;
struct dtmf_rx_state_s;
struct modem_connect_tones_rx_state_s;

namespace corvane::platform::tapi::media {

class LineAudio : public Endpoint {
 public:
  // Fax tones as reported.
  enum Tone { toneCNG, toneCED, toneV21Preamble };

  LineAudio();
  ~LineAudio() override;

  // The device that speaks and listens on the line (nullptr: none).
  void SetDevice(std::shared_ptr<Endpoint> device);
  std::shared_ptr<Endpoint> Device();

  // DTMF digits 0-9, *, #, A-D to send (others are ignored).
  void GenerateDigits(const std::string& digits);
  // True while digits are still being sent.
  bool GeneratingDigits();
  // Called on the media thread when the last queued digit has been sent.
  void SetDigitsDoneHandler(std::function<void()> handler);

  void SetDigitHandler(std::function<void(char digit)> handler);
  void SetToneHandler(std::function<void(Tone tone)> handler);
  void MonitorDigits(bool on);
  void MonitorTones(bool on);

  // Wave-out: samples queued for sending, and how many are still queued.
  void Play(const int16_t* samples, size_t count);
  size_t Queued();
  void ClearPlay();
  // Wave-in: every received frame, when a sink is set.
  void SetRecordSink(std::function<void(const int16_t* samples, int count)> sink);

  void Service() override;
  void Transmit(int16_t* out, int samples) override;
  void Receive(const int16_t* in, int samples) override;

 private:
  static void OnDigits(void* user, const char* digits, int len);
  static void OnTone(void* user, int tone, int level, int delay);

  dtmf_tx_state_s* dtmfTx_ = nullptr;
  dtmf_rx_state_s* dtmfRx_ = nullptr;
  modem_connect_tones_rx_state_s* cngRx_ = nullptr;
  modem_connect_tones_rx_state_s* cedRx_ = nullptr;
  bool cngOn_ = false, cedOn_ = false;  // a tone being heard now (report once)

  std::mutex mutex_;
  std::shared_ptr<Endpoint> device_;
  std::string pendingDigits_;
  bool digitsBusy_ = false;
  bool monitorDigits_ = false, monitorTones_ = false;
  std::function<void(char)> digitHandler_;
  std::function<void(Tone)> toneHandler_;
  std::function<void()> digitsDoneHandler_;
  std::deque<int16_t> play_;
  std::function<void(const int16_t*, int)> recordSink_;
};

}  // namespace corvane::platform::tapi::media
