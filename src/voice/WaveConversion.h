// WAV files of other formats for the voice components: what a file holds
// (PCM of 8 to 32 bits or float, any rate and channel count) and its sound
// written into a new WAV file of another format, channels mixed down or
// spread out and the rate changed by libsamplerate.
//
// ZtVoice hands the line 8000 Hz, 16-bit mono PCM (CLineWaveFormat); with
// ZtVoice::SetConvertFormats(true) it plays other WAV files through
// gfConvertWaveFile, and a host records in the line's format and converts
// the finished file to what its user asked for. The conversion streams: a
// file of any length needs a few hundred kilobytes of memory.
#pragma once

#include <cstdint>
#include <string>

namespace corvane::voice {

// The sound format of a WAV file. FormatTag 1 is PCM, 3 IEEE float (the
// sub-format of an extensible header is given as its plain tag).
struct TWaveFileFormat {
  uint16_t FormatTag = 1;
  uint16_t Channels = 1;
  uint32_t SamplesPerSec = 8000;
  uint16_t BitsPerSample = 16;
  bool operator==(const TWaveFileFormat&) const = default;
};

// What the voice components hand to a line.
inline constexpr TWaveFileFormat CLineWaveFormat{};

// Reads the format of a WAV file without its samples. Results: 0; 37 (not
// a RIFF WAVE file, or no "fmt " or "data" chunk); 14 for a format the
// conversion cannot read or write, with Why saying which and why ("A-law
// samples (format 6); only PCM and float WAV files are converted"); -88 for
// an empty data chunk; -97, -100, -93 when the file cannot be read.
int32_t gfReadWaveFormat(const std::string& FileName, TWaveFileFormat& Format, std::string* Why = nullptr);

// Writes the sound of In into a new WAV file Out (replaced when it exists)
// in the format Wanted: PCM of 8, 16, 24 or 32 bits or 32-bit float, 1 to
// 32 channels, 1000 to 768000 Hz. One channel into many is copied to each;
// any other change of channel count goes through their mean. Results: those
// of gfReadWaveFormat for In, 14 for a Wanted format outside those (with
// Why), -10 when Out is In itself, -92 or -51 (disk full) when Out cannot
// be written. A failed conversion leaves no Out behind (and In as it was).
int32_t gfConvertWaveFile(const std::string& In, const std::string& Out, const TWaveFileFormat& Wanted,
                          std::string* Why = nullptr);

// "44100 Hz, 2 channels, 16-bit", "48000 Hz, 1 channel, 32-bit float".
std::string gfWaveFormatText(const TWaveFileFormat& Format);

}  // namespace corvane::voice
