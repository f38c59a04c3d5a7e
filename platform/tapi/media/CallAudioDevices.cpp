#include "CallAudioDevices.h"

#include <algorithm>
#include <cstring>
#include <deque>
#include <mutex>

namespace corvane::platform::tapi::media {

namespace {

class OutStream : public wave::WaveStream {
 public:
  OutStream(std::shared_ptr<LineAudio> audio, std::shared_ptr<int> token)
      : audio_(std::move(audio)), token_(std::move(token)) {}
  ~OutStream() override { audio_->ClearPlay(); }
  bool Transfer(uint8_t* data, uint32_t bytes) override {
    if (paused_) return true;
    audio_->Play(reinterpret_cast<const int16_t*>(data), bytes / 2);
    return true;
  }
  void Pause() override { paused_ = true; }
  void Resume() override { paused_ = false; }
  void Drop() override { audio_->ClearPlay(); }

 private:
  std::shared_ptr<LineAudio> audio_;
  std::shared_ptr<int> token_;
  bool paused_ = false;
};

// Frames arrive on the media thread and are taken by the wave worker.
class InStream : public wave::WaveStream {
 public:
  InStream(std::shared_ptr<LineAudio> audio, std::shared_ptr<int> token)
      : audio_(std::move(audio)), token_(std::move(token)) {
    audio_->SetRecordSink([this](const int16_t* s, int n) {
      std::lock_guard lock(mutex_);
      received_.insert(received_.end(), s, s + n);
      // Keep at most two seconds: a reader that stalls loses the oldest sound.
      while (received_.size() > 16000) received_.pop_front();
    });
  }
  ~InStream() override { audio_->SetRecordSink({}); }
  bool Transfer(uint8_t* data, uint32_t bytes) override {
    auto* out = reinterpret_cast<int16_t*>(data);
    const size_t want = bytes / 2;
    std::lock_guard lock(mutex_);
    const size_t n = std::min(want, received_.size());
    for (size_t i = 0; i < n; ++i) {
      out[i] = received_.front();
      received_.pop_front();
    }
    // The line delivers in 20 ms frames; what has not come yet is silence.
    std::fill(out + n, out + want, int16_t{0});
    return true;
  }

 private:
  std::shared_ptr<LineAudio> audio_;
  std::shared_ptr<int> token_;
  std::mutex mutex_;
  std::deque<int16_t> received_;
};

}  // namespace

CallAudioDriver::CallAudioDriver(wave::WaveDirection direction, std::string lineNumber,
                                 std::shared_ptr<LineAudio> audio)
    : direction_(direction), number_(std::move(lineNumber)), audio_(std::move(audio)) {}

std::string CallAudioDriver::Name() const {
  return "Line " + number_ + (direction_ == wave::WaveDirection::Out ? " call out" : " call in");
}

wave::MMRESULT CallAudioDriver::Open(const wave::WAVEFORMATEX& f, bool queryOnly,
                                     std::unique_ptr<wave::WaveStream>& stream) {
  if (f.wFormatTag != wave::WAVE_FORMAT_PCM || f.nChannels != 1 || f.nSamplesPerSec != 8000 ||
      f.wBitsPerSample != 16 || f.nBlockAlign != 2)
    return wave::WAVERR_BADFORMAT;
  if (queryOnly) return wave::MMSYSERR_NOERROR;
  if (!busy_.expired()) return wave::MMSYSERR_ALLOCATED;
  auto token = std::make_shared<int>(0);
  busy_ = token;
  if (direction_ == wave::WaveDirection::Out)
    stream = std::make_unique<OutStream>(audio_, token);
  else
    stream = std::make_unique<InStream>(audio_, token);
  return wave::MMSYSERR_NOERROR;
}

}  // namespace corvane::platform::tapi::media
