#include "LineAudio.h"

#include <spandsp.h>

#include <algorithm>
#include <cstring>

namespace corvane::platform::tapi::media {

LineAudio::LineAudio() {
  dtmfTx_ = dtmf_tx_init(nullptr);
  dtmfRx_ = dtmf_rx_init(nullptr, &LineAudio::OnDigits, this);
  cngRx_ = modem_connect_tones_rx_init(nullptr, MODEM_CONNECT_TONES_FAX_CNG, &LineAudio::OnTone, this);
  cedRx_ = modem_connect_tones_rx_init(nullptr, MODEM_CONNECT_TONES_FAX_CED_OR_PREAMBLE, &LineAudio::OnTone, this);
}

LineAudio::~LineAudio() {
  dtmf_tx_free(dtmfTx_);
  dtmf_rx_free(dtmfRx_);
  modem_connect_tones_rx_free(cngRx_);
  modem_connect_tones_rx_free(cedRx_);
}

void LineAudio::SetDevice(std::shared_ptr<Endpoint> device) {
  std::lock_guard lock(mutex_);
  device_ = std::move(device);
}

std::shared_ptr<Endpoint> LineAudio::Device() {
  std::lock_guard lock(mutex_);
  return device_;
}

void LineAudio::GenerateDigits(const std::string& digits) {
  std::lock_guard lock(mutex_);
  for (char c : digits)
    if (std::strchr("0123456789*#ABCDabcd", c)) pendingDigits_ += static_cast<char>(std::toupper(c));
  if (!pendingDigits_.empty()) digitsBusy_ = true;
}

bool LineAudio::GeneratingDigits() {
  std::lock_guard lock(mutex_);
  return digitsBusy_;
}

void LineAudio::SetDigitsDoneHandler(std::function<void()> handler) {
  std::lock_guard lock(mutex_);
  digitsDoneHandler_ = std::move(handler);
}

void LineAudio::SetDigitHandler(std::function<void(char)> handler) {
  std::lock_guard lock(mutex_);
  digitHandler_ = std::move(handler);
}

void LineAudio::SetToneHandler(std::function<void(Tone)> handler) {
  std::lock_guard lock(mutex_);
  toneHandler_ = std::move(handler);
}

void LineAudio::MonitorDigits(bool on) {
  std::lock_guard lock(mutex_);
  monitorDigits_ = on;
}

void LineAudio::MonitorTones(bool on) {
  std::lock_guard lock(mutex_);
  monitorTones_ = on;
}

void LineAudio::Play(const int16_t* samples, size_t count) {
  std::lock_guard lock(mutex_);
  play_.insert(play_.end(), samples, samples + count);
}

size_t LineAudio::Queued() {
  std::lock_guard lock(mutex_);
  return play_.size();
}

void LineAudio::ClearPlay() {
  std::lock_guard lock(mutex_);
  play_.clear();
}

void LineAudio::SetRecordSink(std::function<void(const int16_t*, int)> sink) {
  std::lock_guard lock(mutex_);
  recordSink_ = std::move(sink);
}

void LineAudio::OnDigits(void* user, const char* digits, int len) {
  auto* self = static_cast<LineAudio*>(user);
  std::function<void(char)> h;
  {
    std::lock_guard lock(self->mutex_);
    if (!self->monitorDigits_) return;
    h = self->digitHandler_;
  }
  if (h)
    for (int i = 0; i < len; ++i) h(digits[i]);
}

void LineAudio::OnTone(void* user, int tone, int, int) {
  auto* self = static_cast<LineAudio*>(user);
  Tone t;
  switch (tone) {
    case MODEM_CONNECT_TONES_FAX_CNG: t = toneCNG; break;
    case MODEM_CONNECT_TONES_FAX_CED: t = toneCED; break;
    case MODEM_CONNECT_TONES_FAX_PREAMBLE: t = toneV21Preamble; break;
    default: return;  // a tone that ended
  }
  std::function<void(Tone)> h;
  {
    std::lock_guard lock(self->mutex_);
    if (!self->monitorTones_) return;
    h = self->toneHandler_;
  }
  if (h) h(t);
}

void LineAudio::Service() {
  if (auto dev = Device()) dev->Service();
}

void LineAudio::Transmit(int16_t* out, int samples) {
  std::shared_ptr<Endpoint> dev;
  std::string digits;
  {
    std::lock_guard lock(mutex_);
    dev = device_;
    digits.swap(pendingDigits_);
  }
  if (dev)
    dev->Transmit(out, samples);
  else
    std::memset(out, 0, sizeof(int16_t) * static_cast<size_t>(samples));
  {
    std::lock_guard lock(mutex_);
    const size_t n = std::min(play_.size(), static_cast<size_t>(samples));
    for (size_t i = 0; i < n; ++i) {
      out[i] = static_cast<int16_t>(std::clamp(out[i] + play_.front(), -32768, 32767));
      play_.pop_front();
    }
  }
  if (!digits.empty()) dtmf_tx_put(dtmfTx_, digits.c_str(), static_cast<int>(digits.size()));
  int16_t tones[kFrameSamples];
  const int n = dtmf_tx(dtmfTx_, tones, std::min(samples, kFrameSamples));
  for (int i = 0; i < n; ++i) out[i] = static_cast<int16_t>(std::clamp(out[i] + tones[i], -32768, 32767));
  if (n < std::min(samples, kFrameSamples)) {
    std::function<void()> done;
    {
      std::lock_guard lock(mutex_);
      if (digitsBusy_ && pendingDigits_.empty()) {
        digitsBusy_ = false;
        done = digitsDoneHandler_;
      }
    }
    if (done) done();
  }
}

void LineAudio::Receive(const int16_t* in, int samples) {
  std::shared_ptr<Endpoint> dev;
  std::function<void(const int16_t*, int)> sink;
  {
    std::lock_guard lock(mutex_);
    dev = device_;
    sink = recordSink_;
  }
  if (dev) dev->Receive(in, samples);
  if (sink) sink(in, samples);
  dtmf_rx(dtmfRx_, in, samples);
  modem_connect_tones_rx(cngRx_, in, samples);
  modem_connect_tones_rx(cedRx_, in, samples);
}

}  // namespace corvane::platform::tapi::media
