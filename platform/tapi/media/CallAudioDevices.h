// The call audio of an exchange line as wave devices: what is played on the
// line's "wave/out" device is sent on its call, what arrives on the call is
// recorded from its "wave/in" device. Both take PCM 8 kHz 16-bit mono, the
// call's own format, and are paced by the wave engine in real time.
#pragma once

#include "LineAudio.h"

#include <corvane/platform/wave/WaveDevices.h>

#include <memory>
#include <string>

namespace corvane::platform::tapi::media {

class CallAudioDriver : public wave::WaveDriver {
 public:
  CallAudioDriver(wave::WaveDirection direction, std::string lineNumber, std::shared_ptr<LineAudio> audio);
  std::string Name() const override;
  wave::MMRESULT Open(const wave::WAVEFORMATEX& format, bool queryOnly,
                      std::unique_ptr<wave::WaveStream>& stream) override;

 private:
  wave::WaveDirection direction_;
  std::string number_;
  std::shared_ptr<LineAudio> audio_;
  std::weak_ptr<int> busy_;  // alive while a stream is open: one at a time
};

}  // namespace corvane::platform::tapi::media
