// Other WAV formats for play: a PCM or float WAV file of any rate and
// channel count made into the 8000 Hz, 16-bit mono file that the voice
// components hand to a line (channels mixed, rate changed by libsamplerate).
#pragma once

#include <string>

namespace corvane::tool {

enum class WaveKind { Line, Other, Unknown };

// Line: already 8000 Hz 16-bit mono PCM; Other: a WAV file we can convert
// (Description says what it is: "44100 Hz, 2 channels, 16-bit"); Unknown:
// not a WAV file we read (the voice component then says why).
WaveKind ExamineWave(const std::string& File, std::string& Description);
// Writes the converted file; "" on success, else why not.
std::string ConvertWaveForLine(const std::string& In, const std::string& Out);

}  // namespace corvane::tool
