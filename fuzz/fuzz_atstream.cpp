// What a modem sends, taken apart: any bytes through the stream reader in
// pieces of any size, switching to a recording at each CONNECT as the
// provider does after AT+VRX, and the samples through each voice decoder.
#include <corvane/platform/tapi/providers/atmodem/AtModemParse.h>
#include <corvane/platform/tapi/media/VoiceCoding.h>

#include <cstdint>
#include <string>

using namespace corvane::platform::tapi;

namespace {
struct Sink : atparse::TStreamReader::Sink {
  atparse::TStreamReader* reader = nullptr;
  VoiceDecoder decoders[4] = {VoiceDecoder(VoiceCoding::Unsigned8), VoiceDecoder(VoiceCoding::Linear16),
                              VoiceDecoder(VoiceCoding::Ulaw), VoiceDecoder(VoiceCoding::Alaw)};
  void Line(const std::string& line) override {
    if (line.empty() || line.size() > atparse::TStreamReader::kMaxLine) __builtin_trap();
    if (auto r = atparse::ParseResultCode(line); r && r->code == atparse::rcConnect) reader->SetRecording(true);
  }
  void Report(char) override {}
  void Sample(uint8_t b) override {
    int16_t s;
    for (auto& d : decoders) d.Byte(b, s);
  }
  void RecordingEnded() override {}
};
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  atparse::TStreamReader reader;
  Sink sink;
  sink.reader = &reader;
  // The first byte sets the size of the reads the bytes come in.
  const size_t piece = 1 + data[0] % 64;
  for (size_t at = 1; at < size; at += piece)
    reader.Feed(reinterpret_cast<const char*>(data) + at, std::min(piece, size - at), sink);
  // And what a player would send: the samples shielded again.
  std::string out;
  std::vector<int16_t> samples(size / 2);
  for (size_t i = 0; i + 1 < size; i += 2) samples[i / 2] = int16_t(data[i] | data[i + 1] << 8);
  for (VoiceCoding c : {VoiceCoding::Unsigned8, VoiceCoding::Linear16, VoiceCoding::Ulaw, VoiceCoding::Alaw})
    EncodeVoice(c, samples.data(), samples.size(), out);
  return 0;
}
