// WAV files of other formats for play, converted with libsamplerate.
#include "WaveConvert.h"

#include <samplerate.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <iterator>
#include <vector>

namespace corvane::tool {
namespace {

constexpr uint16_t kPcm = 1, kFloat = 3, kExtensible = 0xFFFE;

struct Wave {
  uint16_t format = 0, channels = 0, bits = 0;
  uint32_t rate = 0;
  std::vector<uint8_t> data;
};

uint32_t Le(const uint8_t* p, int n) {
  uint32_t v = 0;
  for (int i = n - 1; i >= 0; --i) v = v << 8 | p[i];
  return v;
}

// The format and samples of a RIFF WAVE file; false when it is none we read.
bool ReadWave(const std::string& File, Wave& w, bool WithData) {
  std::ifstream in(File, std::ios::binary);
  std::vector<uint8_t> b((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (b.size() < 12 || std::memcmp(b.data(), "RIFF", 4) || std::memcmp(b.data() + 8, "WAVE", 4)) return false;
  bool fmt = false, data = false;
  for (size_t at = 12; at + 8 <= b.size();) {
    const uint32_t size = Le(&b[at + 4], 4);
    const size_t body = at + 8, len = std::min<size_t>(size, b.size() - body);
    if (!std::memcmp(&b[at], "fmt ", 4) && len >= 16) {
      w.format = uint16_t(Le(&b[body], 2));
      w.channels = uint16_t(Le(&b[body + 2], 2));
      w.rate = Le(&b[body + 4], 4);
      w.bits = uint16_t(Le(&b[body + 14], 2));
      if (w.format == kExtensible && len >= 26) w.format = uint16_t(Le(&b[body + 24], 2));
      fmt = true;
    } else if (!std::memcmp(&b[at], "data", 4)) {
      if (WithData) w.data.assign(b.begin() + long(body), b.begin() + long(body + len));
      data = true;
    }
    at = body + size + (size & 1);
  }
  const bool pcm = w.format == kPcm && (w.bits == 8 || w.bits == 16 || w.bits == 24 || w.bits == 32);
  const bool flt = w.format == kFloat && (w.bits == 32 || w.bits == 64);
  return fmt && data && (pcm || flt) && w.channels >= 1 && w.channels <= 32 && w.rate >= 1000 && w.rate <= 768000;
}

// Sample s of frame f, as a float in -1..1.
float Sample(const Wave& w, size_t index) {
  const size_t bytes = w.bits / 8;
  const uint8_t* p = w.data.data() + index * bytes;
  if (w.format == kFloat) {
    if (bytes == 4) {
      float f;
      std::memcpy(&f, p, 4);
      return f;
    }
    double d;
    std::memcpy(&d, p, 8);
    return float(d);
  }
  switch (bytes) {
    case 1: return (p[0] - 128) / 128.0f;
    case 2: return int16_t(Le(p, 2)) / 32768.0f;
    case 3: return int32_t(Le(p, 3) << 8) / 2147483648.0f;
    default: return int32_t(Le(p, 4)) / 2147483648.0f;
  }
}

void Put(std::vector<uint8_t>& out, uint32_t v, int n) {
  for (int i = 0; i < n; ++i) out.push_back(uint8_t(v >> (8 * i)));
}

}  // namespace

WaveKind ExamineWave(const std::string& File, std::string& Description) {
  Wave w;
  if (!ReadWave(File, w, false)) return WaveKind::Unknown;
  Description = std::to_string(w.rate) + " Hz, " + std::to_string(w.channels) + " channel" +
                (w.channels == 1 ? "" : "s") + ", " + std::to_string(w.bits) + "-bit" + (w.format == kFloat ? " float" : "");
  return w.format == kPcm && w.rate == 8000 && w.channels == 1 && w.bits == 16 ? WaveKind::Line : WaveKind::Other;
}

std::string ConvertWaveForLine(const std::string& In, const std::string& Out) {
  Wave w;
  if (!ReadWave(In, w, true)) return "not a WAV file that can be converted";
  const size_t frames = w.data.size() / (w.bits / 8) / w.channels;
  std::vector<float> mono(frames);
  for (size_t f = 0; f < frames; ++f) {
    float sum = 0;
    for (size_t c = 0; c < w.channels; ++c) sum += Sample(w, f * w.channels + c);
    mono[f] = sum / float(w.channels);
  }
  const double ratio = 8000.0 / w.rate;
  std::vector<float> resampled(size_t(double(frames) * ratio) + 16);
  SRC_DATA job{};
  job.data_in = mono.data();
  job.input_frames = long(frames);
  job.data_out = resampled.data();
  job.output_frames = long(resampled.size());
  job.src_ratio = ratio;
  if (int e = src_simple(&job, SRC_SINC_MEDIUM_QUALITY, 1)) return src_strerror(e);
  std::vector<short> samples(size_t(job.output_frames_gen));
  src_float_to_short_array(resampled.data(), samples.data(), int(samples.size()));
  std::vector<uint8_t> out;
  const uint32_t bytes = uint32_t(samples.size() * 2);
  out.insert(out.end(), {'R', 'I', 'F', 'F'});
  Put(out, 36 + bytes, 4);
  out.insert(out.end(), {'W', 'A', 'V', 'E', 'f', 'm', 't', ' '});
  Put(out, 16, 4), Put(out, kPcm, 2), Put(out, 1, 2), Put(out, 8000, 4), Put(out, 16000, 4), Put(out, 2, 2), Put(out, 16, 2);
  out.insert(out.end(), {'d', 'a', 't', 'a'});
  Put(out, bytes, 4);
  for (short s : samples) Put(out, uint16_t(s), 2);
  std::ofstream file(Out, std::ios::binary | std::ios::trunc);
  file.write(reinterpret_cast<const char*>(out.data()), std::streamsize(out.size()));
  return file ? std::string() : "cannot write " + Out;
}

}  // namespace corvane::tool
