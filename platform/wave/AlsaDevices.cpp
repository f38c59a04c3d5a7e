// ALSA playback and capture devices.
//
// The list is the ALSA default device followed by one device per card that
// has a PCM device of that direction; without any card those are absent
// (the default device then leads nowhere). After them comes the ALSA PCM
// that the registry value "AlsaOut" / "AlsaIn" under
// HKEY_CURRENT_USER\Software\Corvane\Wave names, if any ("plughw:1,0",
// "pulse", "null" ...), as "ALSA <name>". ALSA's own error printer
// is replaced by a silent one, and every open is non-blocking so that a
// busy or absent device answers at once; the worker thread then waits with
// snd_pcm_wait in short steps.
#include "WaveDevices.h"

#include <alsa/asoundlib.h>

#include <corvane/platform/core/Registry.h>

#include <map>
#include <mutex>

namespace corvane::platform::wave {

namespace {

void SilentAlsaErrors(const char*, int, const char*, int, const char*, ...) {}

void QuietAlsa() {
  static std::once_flag once;
  std::call_once(once, [] { snd_lib_error_set_handler(SilentAlsaErrors); });
}

snd_pcm_stream_t StreamOf(WaveDirection d) {
  return d == WaveDirection::Out ? SND_PCM_STREAM_PLAYBACK : SND_PCM_STREAM_CAPTURE;
}

class AlsaStream : public WaveStream {
 public:
  AlsaStream(snd_pcm_t* pcm, WaveDirection d, uint32_t blockAlign) : pcm_(pcm), direction_(d), block_(blockAlign) {}
  ~AlsaStream() override {
    if (direction_ == WaveDirection::Out) snd_pcm_drop(pcm_);
    snd_pcm_close(pcm_);
  }
  bool SelfPaced() const override { return true; }

  bool Transfer(uint8_t* data, uint32_t bytes) override {
    snd_pcm_uframes_t frames = bytes / block_;
    int idle = 0;
    while (frames > 0) {
      snd_pcm_sframes_t n = direction_ == WaveDirection::Out ? snd_pcm_writei(pcm_, data, frames)
                                                             : snd_pcm_readi(pcm_, data, frames);
      if (n == -EAGAIN) {
        // Half a second without room or data: the device has stalled.
        if (++idle > 5) return false;
        snd_pcm_wait(pcm_, 100);
        continue;
      }
      if (n < 0) {
        if (snd_pcm_recover(pcm_, static_cast<int>(n), 1) < 0) return false;
        continue;
      }
      idle = 0;
      frames -= static_cast<snd_pcm_uframes_t>(n);
      data += static_cast<size_t>(n) * block_;
    }
    return true;
  }
  void Pause() override { snd_pcm_drop(pcm_); }
  void Resume() override { snd_pcm_prepare(pcm_); }
  void Drop() override {
    snd_pcm_drop(pcm_);
    snd_pcm_prepare(pcm_);
  }

 private:
  snd_pcm_t* pcm_;
  WaveDirection direction_;
  uint32_t block_;
};

class AlsaDriver : public WaveDriver {
 public:
  AlsaDriver(WaveDirection d, std::string pcmName, std::string name)
      : direction_(d), pcmName_(std::move(pcmName)), name_(std::move(name)) {}
  std::string Name() const override { return name_; }

  MMRESULT Open(const WAVEFORMATEX& f, bool queryOnly, std::unique_ptr<WaveStream>& stream) override {
    if (!IsPlainPcm(f)) return WAVERR_BADFORMAT;
    QuietAlsa();
    snd_pcm_t* pcm = nullptr;
    int rc = snd_pcm_open(&pcm, pcmName_.c_str(), StreamOf(direction_), SND_PCM_NONBLOCK);
    if (rc == -EBUSY) return MMSYSERR_ALLOCATED;
    if (rc < 0) return MMSYSERR_NOTENABLED;
    snd_pcm_format_t sf = f.wBitsPerSample == 8 ? SND_PCM_FORMAT_U8 : SND_PCM_FORMAT_S16_LE;
    rc = snd_pcm_set_params(pcm, sf, SND_PCM_ACCESS_RW_INTERLEAVED, f.nChannels, f.nSamplesPerSec, 1, 200000);
    if (rc < 0 || queryOnly) {
      snd_pcm_close(pcm);
      return rc < 0 ? WAVERR_BADFORMAT : MMSYSERR_NOERROR;
    }
    stream = std::make_unique<AlsaStream>(pcm, direction_, f.nBlockAlign);
    return MMSYSERR_NOERROR;
  }

 private:
  WaveDirection direction_;
  std::string pcmName_;
  std::string name_;
};

bool CardHasDirection(snd_ctl_t* ctl, WaveDirection d) {
  int device = -1;
  while (snd_ctl_pcm_next_device(ctl, &device) == 0 && device >= 0) {
    snd_pcm_info_t* info;
    snd_pcm_info_alloca(&info);
    snd_pcm_info_set_device(info, static_cast<unsigned>(device));
    snd_pcm_info_set_subdevice(info, 0);
    snd_pcm_info_set_stream(info, StreamOf(d));
    if (snd_ctl_pcm_info(ctl, info) == 0) return true;
  }
  return false;
}

std::vector<std::shared_ptr<WaveDriver>> Enumerate(WaveDirection d) {
  QuietAlsa();
  std::vector<std::shared_ptr<WaveDriver>> cards;
  int card = -1;
  while (snd_card_next(&card) == 0 && card >= 0) {
    std::string hw = "hw:" + std::to_string(card);
    snd_ctl_t* ctl = nullptr;
    if (snd_ctl_open(&ctl, hw.c_str(), SND_CTL_NONBLOCK) < 0) continue;
    char* longName = nullptr;
    std::string name = snd_card_get_name(card, &longName) == 0 && longName ? longName : hw;
    free(longName);
    if (CardHasDirection(ctl, d)) cards.push_back(std::make_shared<AlsaDriver>(d, "plug" + hw, name));
    snd_ctl_close(ctl);
  }
  if (cards.empty()) return cards;
  cards.insert(cards.begin(), std::make_shared<AlsaDriver>(d, "default", "Default sound device"));
  return cards;
}

}  // namespace

std::vector<std::shared_ptr<WaveDriver>> AlsaDrivers(WaveDirection direction) {
  // Cards are listed once per process: the ids of the devices after them must not move under an open device.
  static std::once_flag once;
  static std::vector<std::shared_ptr<WaveDriver>> out, in;
  std::call_once(once, [] {
    out = Enumerate(WaveDirection::Out);
    in = Enumerate(WaveDirection::In);
  });
  auto list = direction == WaveDirection::Out ? out : in;
  auto pcm = core::RegReadString(core::HKEY_CURRENT_USER, "Software\\Corvane\\Wave",
                                 direction == WaveDirection::Out ? "AlsaOut" : "AlsaIn");
  if (pcm && !pcm->empty()) {
    // One driver object per name, so that it stays the same device between lists.
    static std::mutex mutex;
    static std::map<std::pair<int, std::string>, std::shared_ptr<WaveDriver>> named;
    std::lock_guard lock(mutex);
    auto& d = named[{static_cast<int>(direction), *pcm}];
    if (!d) d = std::make_shared<AlsaDriver>(direction, *pcm, "ALSA " + *pcm);
    list.push_back(d);
  }
  return list;
}

}  // namespace corvane::platform::wave
