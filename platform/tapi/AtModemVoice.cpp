#include "AtModemVoice.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <vector>

namespace corvane::platform::tapi {

namespace {

// Two seconds of the largest coding, shielded: what a stalled modem may
// leave behind before the oldest sound is dropped.
constexpr size_t kMaxPending = 2 * 8000 * 2 * 2;

// A stream closed: the channel is free again, and the provider ends the
// modem's transfer.
void EndSession(const std::shared_ptr<AtVoiceChannel>& c, uint64_t session) {
  std::function<void(uint64_t, bool)> request;
  {
    std::lock_guard lock(c->mutex);
    if (c->session != session) return;
    c->streamOpen = false;
    c->active = false;
    request = c->request;
  }
  if (request) request(session, false);
}

class OutStream : public wave::WaveStream {
 public:
  OutStream(std::shared_ptr<AtVoiceChannel> c, uint64_t session, int bits)
      : c_(std::move(c)), session_(session), bits_(bits) {}
  ~OutStream() override { EndSession(c_, session_); }
  bool Transfer(uint8_t* data, uint32_t bytes) override {
    samples_.clear();
    if (bits_ == 16)
      for (uint32_t i = 0; i + 1 < bytes; i += 2) samples_.push_back(int16_t(data[i] | data[i + 1] << 8));
    else
      for (uint32_t i = 0; i < bytes; ++i) samples_.push_back(int16_t((int(data[i]) - 128) * 256));
    std::lock_guard lock(c_->mutex);
    if (c_->session != session_) return true;
    EncodeVoice(c_->coding, samples_.data(), samples_.size(), c_->pending);
    if (c_->pending.size() > kMaxPending) c_->pending.erase(0, c_->pending.size() - kMaxPending);
    if (c_->active) c_->WritePending();
    return true;
  }
  void Drop() override {
    std::lock_guard lock(c_->mutex);
    if (c_->session == session_) c_->pending.clear();
  }


 private:
  std::shared_ptr<AtVoiceChannel> c_;
  uint64_t session_;
  int bits_;
  std::vector<int16_t> samples_;
};

class InStream : public wave::WaveStream {
 public:
  InStream(std::shared_ptr<AtVoiceChannel> c, uint64_t session, int bits)
      : c_(std::move(c)), session_(session), bits_(bits) {}
  ~InStream() override { EndSession(c_, session_); }
  bool Transfer(uint8_t* data, uint32_t bytes) override {
    const size_t want = bits_ == 16 ? bytes / 2 : bytes;
    std::lock_guard lock(c_->mutex);
    for (size_t i = 0; i < want; ++i) {
      int16_t s = 0;  // what has not come yet is silence
      if (c_->session == session_ && !c_->received.empty()) {
        s = c_->received.front();
        c_->received.pop_front();
      }
      if (bits_ == 16) {
        data[2 * i] = uint8_t(s & 0xFF);
        data[2 * i + 1] = uint8_t((s >> 8) & 0xFF);
      } else {
        data[i] = uint8_t((s >> 8) + 128);
      }
    }
    return true;
  }

 private:
  std::shared_ptr<AtVoiceChannel> c_;
  uint64_t session_;
  int bits_;
};

}  // namespace

void AtVoiceChannel::WritePending() {
  while (!pending.empty() && fd >= 0) {
    ssize_t n = ::write(fd, pending.data(), pending.size());
    if (n <= 0) return;  // the modem holds back (flow control): the rest goes next time
    pending.erase(0, size_t(n));
  }
}

AtVoiceDriver::AtVoiceDriver(wave::WaveDirection direction, std::string name, std::shared_ptr<AtVoiceChannel> channel)
    : direction_(direction), name_(std::move(name)), channel_(std::move(channel)) {}

wave::MMRESULT AtVoiceDriver::Open(const wave::WAVEFORMATEX& f, bool queryOnly,
                                   std::unique_ptr<wave::WaveStream>& stream) {
  if (f.wFormatTag != wave::WAVE_FORMAT_PCM || f.nChannels != 1 || f.nSamplesPerSec != 8000 ||
      (f.wBitsPerSample != 8 && f.wBitsPerSample != 16) || f.nBlockAlign != f.wBitsPerSample / 8)
    return wave::WAVERR_BADFORMAT;
  if (queryOnly) return wave::MMSYSERR_NOERROR;
  uint64_t session;
  std::function<void(uint64_t, bool)> request;
  {
    std::lock_guard lock(channel_->mutex);
    if (channel_->streamOpen) return wave::MMSYSERR_ALLOCATED;
    if (!channel_->callReady || channel_->fd < 0) return wave::MMSYSERR_NOTENABLED;
    channel_->streamOpen = true;
    channel_->tx = direction_ == wave::WaveDirection::Out;
    channel_->active = false;
    channel_->pending.clear();
    channel_->received.clear();
    session = ++channel_->session;
    request = channel_->request;
  }
  if (direction_ == wave::WaveDirection::Out)
    stream = std::make_unique<OutStream>(channel_, session, f.wBitsPerSample);
  else
    stream = std::make_unique<InStream>(channel_, session, f.wBitsPerSample);
  if (request) request(session, true);
  return wave::MMSYSERR_NOERROR;
}

}  // namespace corvane::platform::tapi
