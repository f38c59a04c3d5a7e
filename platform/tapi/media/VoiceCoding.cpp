#include "VoiceCoding.h"

#include <spandsp.h>

#include <cctype>

namespace corvane::platform::tapi {

std::optional<VoiceCoding> ParseVoiceCoding(const std::string& name) {
  std::string n;
  for (char c : name) n += char(std::tolower(static_cast<unsigned char>(c)));
  if (n == "u8") return VoiceCoding::Unsigned8;
  if (n == "s16") return VoiceCoding::Linear16;
  if (n == "ulaw") return VoiceCoding::Ulaw;
  if (n == "alaw") return VoiceCoding::Alaw;
  return std::nullopt;
}

const char* VoiceCodingName(VoiceCoding coding) {
  switch (coding) {
    case VoiceCoding::Unsigned8: return "u8";
    case VoiceCoding::Linear16: return "s16";
    case VoiceCoding::Ulaw: return "ulaw";
    case VoiceCoding::Alaw: return "alaw";
  }
  return "u8";
}

void EncodeVoice(VoiceCoding coding, const int16_t* samples, size_t n, std::string& out) {
  auto put = [&out](uint8_t b) {
    if (b == 0x10) out += char(0x10);
    out += char(b);
  };
  for (size_t i = 0; i < n; ++i) {
    const int16_t s = samples[i];
    switch (coding) {
      case VoiceCoding::Unsigned8: put(uint8_t((s >> 8) + 128)); break;
      case VoiceCoding::Linear16:
        put(uint8_t(s & 0xFF));
        put(uint8_t((s >> 8) & 0xFF));
        break;
      case VoiceCoding::Ulaw: put(linear_to_ulaw(s)); break;
      case VoiceCoding::Alaw: put(linear_to_alaw(s)); break;
    }
  }
}

bool VoiceDecoder::Byte(uint8_t b, int16_t& sample) {
  switch (coding_) {
    case VoiceCoding::Unsigned8: sample = int16_t((int(b) - 128) * 256); return true;
    case VoiceCoding::Ulaw: sample = ulaw_to_linear(b); return true;
    case VoiceCoding::Alaw: sample = alaw_to_linear(b); return true;
    case VoiceCoding::Linear16:
      if (held_ < 0) {
        held_ = b;
        return false;
      }
      sample = int16_t(uint16_t(held_) | uint16_t(b) << 8);
      held_ = -1;
      return true;
  }
  return false;
}

}  // namespace corvane::platform::tapi
