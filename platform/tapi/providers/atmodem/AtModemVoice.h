// The voice data of an AT modem line as wave devices: what is played on
// the line's "wave/out" device goes to the modem with AT+VTX, what the
// modem records with AT+VRX comes from its "wave/in" device. Both take
// PCM mono at 8000 samples a second, 8 or 16 bits, and are paced by the
// wave engine in real time; the modem's own sample coding (AT+VSM) is
// converted on the way.
//
// A device opens only while the line has a connected voice call in the
// voice command set (else MMSYSERR_NOTENABLED), and one transfer at a time
// (the other direction gives MMSYSERR_ALLOCATED meanwhile). The streams run
// on the wave engine's threads; the modem commands that start and end a
// transfer are the provider's, on the GUI thread.
#pragma once

#include <corvane/platform/tapi/media/VoiceCoding.h>

#include <corvane/platform/core/Files.h>
#include <corvane/platform/wave/WaveDevices.h>

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

namespace corvane::platform::tapi {

// Samples recorded but not yet taken by the stream: two seconds at most.
constexpr size_t kAtVoiceMaxReceived = 2 * 8000;

// What the streams and the provider share of one modem's voice data.
struct AtVoiceChannel {
  std::mutex mutex;
  core::HANDLE handle = 0;   // the modem's device (comm layer)
  int fd = -1;               // its descriptor, -1 once the modem is not ours
  VoiceCoding coding = VoiceCoding::Unsigned8;
  bool callReady = false;    // a connected voice call in the voice command set
  bool streamOpen = false;   // a wave stream is open
  bool tx = false;           // it plays (else records)
  bool active = false;       // the modem takes or gives the data now
  uint64_t session = 0;      // counts the streams opened
  std::string pending;       // shielded bytes for the modem not written yet
  std::deque<int16_t> received;
  // Asks the provider to start or end the transfer of a session; any
  // thread (the provider posts it to the GUI thread).
  std::function<void(uint64_t session, bool start)> request;

  // Writes pending bytes as far as the device takes them (mutex held).
  void WritePending();
};

class AtVoiceDriver : public wave::WaveDriver {
 public:
  AtVoiceDriver(wave::WaveDirection direction, std::string name, std::shared_ptr<AtVoiceChannel> channel);
  std::string Name() const override {
    std::lock_guard lock(nameMutex_);
    return name_;
  }
  // The name once the modem has told it (ATI).
  void SetName(std::string name) {
    std::lock_guard lock(nameMutex_);
    name_ = std::move(name);
  }
  wave::MMRESULT Open(const wave::WAVEFORMATEX& format, bool queryOnly,
                      std::unique_ptr<wave::WaveStream>& stream) override;

 private:
  wave::WaveDirection direction_;
  mutable std::mutex nameMutex_;
  std::string name_;
  std::shared_ptr<AtVoiceChannel> channel_;
};

}  // namespace corvane::platform::tapi
