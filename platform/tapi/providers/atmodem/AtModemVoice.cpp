#include "AtModemVoice.h"
#include "AtModemPrivate.h"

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
    // The samples come in bursts, as the modem's reads are served: a
    // little of them is held back at the start, so that a late burst does
    // not leave gaps of silence in the recording.
    if (!primed_ && c_->session == session_ && c_->received.size() >= kPrefill) primed_ = true;
    for (size_t i = 0; i < want; ++i) {
      int16_t s = 0;  // what has not come yet is silence
      if (primed_ && c_->session == session_ && !c_->received.empty()) {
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
  static constexpr size_t kPrefill = 8000 * 60 / 1000;  // 60 ms
  std::shared_ptr<AtVoiceChannel> c_;
  uint64_t session_;
  int bits_;
  bool primed_ = false;
};

}  // namespace

// The device takes what it can within a few milliseconds (the provider's
// write time-out); the rest goes next time.
void AtVoiceChannel::WritePending() {
  while (!pending.empty() && fd >= 0 && handle) {
    DWORD n = 0;
    if (!core::WriteFile(handle, pending.data(), DWORD(pending.size()), &n, nullptr) || n == 0) return;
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

// --- the provider's side: starting and ending a transfer on the modem ---

// The wave devices open while a voice call is connected in the voice
// command set and the modem's data stream is the provider's.
void AtModemProvider::UpdateVoiceReady(Port& p) {
  const Call* c = CallOf(p);
  const bool ready = p.Ready() && p.stage != psHandedOut && c && c->voiceMode && c->state == LINECALLSTATE_CONNECTED;
  std::lock_guard lock(p.voice->mutex);
  p.voice->callReady = ready;
}

void AtModemProvider::VoiceRequest(std::weak_ptr<AtVoiceChannel> channel, uint64_t session, bool start) {
  auto c = channel.lock();
  if (!c || !running_) return;
  for (auto& q : ports_) {
    if (q->voice != c) continue;
    {
      std::lock_guard lock(c->mutex);
      if (c->session != session) return;
    }
    if (start)
      StartVoice(*q, session);
    else
      EndVoice(*q);
  }
}

// A wave stream opened: the coding, then AT+VTX or AT+VRX. The stream
// plays into nothing or records silence when the modem refuses.
void AtModemProvider::StartVoice(Port& p, uint64_t session) {
  bool tx;
  {
    std::lock_guard lock(p.voice->mutex);
    if (!p.voice->streamOpen) return;
    tx = p.voice->tx;
  }
  const Call* call = CallOf(p);
  // (The end of an earlier transfer may still be under way: these commands follow it.)
  if (!call || call->state != LINECALLSTATE_CONNECTED || !call->voiceMode || p.stage == psHandedOut ||
      p.stage == psPlaying || p.stage == psRecording)
    return;
  const std::string format = p.cfg.voiceFormatCommand.value_or("");
  if (!format.empty()) Send(p, format, p.cfg.commandTimeoutMs);
  Send(p, tx ? p.cfg.voicePlayCommand : p.cfg.voiceRecordCommand, p.cfg.commandTimeoutMs,
       [this, &p, session, tx](const std::string& r) {
         if (r.compare(0, 7, "CONNECT") != 0 || p.stage != psCommand) return;
         SetStage(p, tx ? psPlaying : psRecording);
         if (!tx) p.reader.SetRecording(true);
         bool open;
         {
           std::lock_guard lock(p.voice->mutex);
           p.decoder.Reset(p.voice->coding);
           open = p.voice->session == session && p.voice->streamOpen;
           if (open) {
             p.voice->active = true;
             p.voice->WritePending();
           }
         }
         if (!open) EndVoice(p);  // closed before the modem was ready
       });
}

// The transfer under way ends: what is left of the sound and <DLE><ETX>
// after AT+VTX (OK follows once it has played), <DLE><!> during AT+VRX
// (<DLE><ETX> and OK follow). Other commands wait for that OK.
void AtModemProvider::EndVoice(Port& p) {
  if (p.stage != psPlaying && p.stage != psRecording) return;
  TAtCommand end;
  end.raw = true;
  {
    std::lock_guard lock(p.voice->mutex);
    p.voice->active = false;
  }
  if (p.stage == psPlaying) {
    end.text = "\x10\x03";
    end.drain = true;  // the samples not written yet go first
    end.timeoutMs = p.cfg.commandTimeoutMs + 3000;  // the modem's buffer plays first
    SetStage(p, psCommand);
  } else {
    end.text = "\x10!";
    end.timeoutMs = p.cfg.commandTimeoutMs;
    SetStage(p, psEndingRecording);
  }
  p.queue.insert(p.queue.begin() + (p.busy ? 1 : 0), std::move(end));
  SendNext(p);
}

// The modem is not ours any more: the streams play into nothing and
// record silence from now on, and write nothing to the device.
void AtModemProvider::StopVoice(Port& p) {
  std::lock_guard lock(p.voice->mutex);
  p.voice->fd = -1;
  p.voice->handle = 0;
  p.voice->callReady = false;
  p.voice->active = false;
  p.voice->pending.clear();
}

}  // namespace corvane::platform::tapi
