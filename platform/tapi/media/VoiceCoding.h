// Voice samples as a modem's voice command set carries them on the serial
// line: the sample codings that AT+VSM selects, and the DLE shielding of
// the data stream (a 0x10 byte of data goes as two; DLE and another byte
// is a report or an order).
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

namespace corvane::platform::tapi {

enum class VoiceCoding {
  Unsigned8,  // "u8": 8-bit linear, 128 is silence
  Linear16,   // "s16": 16-bit signed linear, low byte first
  Ulaw,       // "ulaw": G.711 mu-law
  Alaw,       // "alaw": G.711 A-law
};

// "u8", "s16", "ulaw", "alaw" (case does not matter).
std::optional<VoiceCoding> ParseVoiceCoding(const std::string& name);
const char* VoiceCodingName(VoiceCoding coding);

// Appends n samples in the coding, DLE-shielded.
void EncodeVoice(VoiceCoding coding, const int16_t* samples, size_t n, std::string& out);

// Turns the data bytes of a voice stream (DLE shielding already taken off)
// back into samples; the two bytes of a 16-bit sample may come apart.
class VoiceDecoder {
 public:
  explicit VoiceDecoder(VoiceCoding coding = VoiceCoding::Unsigned8) : coding_(coding) {}
  void Reset(VoiceCoding coding) {
    coding_ = coding;
    held_ = -1;
  }
  // True with a sample in `sample` when this byte completes one.
  bool Byte(uint8_t b, int16_t& sample);

 private:
  VoiceCoding coding_;
  int held_ = -1;  // the low byte of a 16-bit sample, until its high byte comes
};

}  // namespace corvane::platform::tapi
