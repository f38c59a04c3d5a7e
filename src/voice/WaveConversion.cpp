// WAV files of other formats: read block by block, channels mapped, the
// rate changed by libsamplerate, written as a new WAV file.
#include "WaveConversion.h"

#include <corvane/common/UnitZtCommon.h>

#include <samplerate.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

namespace corvane::voice {
namespace {

constexpr uint16_t CPcm = 1, CFloat = 3, CExtensible = 0xFFFE;
constexpr size_t CBlockFrames = 4096;
// The largest data chunk written: RIFF sizes are 32-bit.
constexpr uint64_t CMaxDataBytes = 0xFFFFFFFFull - 64;

struct FileCloser {
  void operator()(FILE* f) const { std::fclose(f); }
};
using File = std::unique_ptr<FILE, FileCloser>;

uint32_t Le(const uint8_t* p, int n) {
  uint32_t v = 0;
  for (int i = n - 1; i >= 0; --i) v = v << 8 | p[i];
  return v;
}

void PutLe(std::vector<uint8_t>& out, uint32_t v, int n) {
  for (int i = 0; i < n; ++i) out.push_back(uint8_t(v >> (8 * i)));
}

int32_t Fail(std::string* Why, int32_t Error, const std::string& Text) {
  if (Why) *Why = Text;
  return Error;
}

std::string TagName(uint16_t tag) {
  switch (tag) {
    case 2: return "Microsoft ADPCM samples";
    case 6: return "A-law samples";
    case 7: return "mu-law samples";
    case 0x11: return "IMA ADPCM samples";
    case 0x31: return "GSM 6.10 samples";
    case 0x55: return "MPEG layer 3 samples";
    default: return "samples of an unknown coding";
  }
}

// Why the conversion cannot take (or make) this format; "" when it can.
std::string FormatProblem(const TWaveFileFormat& f, bool ForWriting) {
  const bool pcm = f.FormatTag == CPcm, flt = f.FormatTag == CFloat;
  const std::string bits = std::to_string(f.BitsPerSample);
  if (!pcm && !flt)
    return TagName(f.FormatTag) + " (format " + std::to_string(f.FormatTag) + "); only PCM and float WAV files are converted";
  if (pcm && f.BitsPerSample != 8 && f.BitsPerSample != 16 && f.BitsPerSample != 24 && f.BitsPerSample != 32)
    return "PCM of " + bits + " bits; PCM of 8, 16, 24 or 32 bits is converted";
  if (flt && f.BitsPerSample != 32 && (ForWriting || f.BitsPerSample != 64))
    return "float of " + bits + " bits; float of " + (ForWriting ? "32 bits is" : "32 or 64 bits is") + " converted";
  if (f.Channels < 1 || f.Channels > 32)
    return std::to_string(f.Channels) + " channels; 1 to 32 channels are converted";
  if (f.SamplesPerSec < 1000 || f.SamplesPerSec > 768000)
    return std::to_string(f.SamplesPerSec) + " Hz; 1000 to 768000 Hz are converted";
  return "";
}

uint32_t FrameBytes(const TWaveFileFormat& f) { return uint32_t(f.Channels) * (f.BitsPerSample / 8); }

struct Source {
  File file;
  TWaveFileFormat format;
  uint64_t dataOffset = 0, dataSize = 0;
};

// Opens a WAV file and finds its format and its sound data, without
// reading the samples.
int32_t OpenSource(const std::string& Name, Source& s, std::string* Why) {
  s.file.reset(std::fopen(Name.c_str(), "rb"));
  if (!s.file) {
    const int e = errno;
    return Fail(Why, e == ENOENT || e == ENOTDIR ? errFileNotFound : e == EACCES ? errFileProtected : errFileReadWrite, std::strerror(e));
  }
  FILE* f = s.file.get();
  uint8_t head[12];
  if (std::fread(head, 1, 12, f) != 12 || std::memcmp(head, "RIFF", 4) || std::memcmp(head + 8, "WAVE", 4))
    return Fail(Why, errSoundNotWave, "no RIFF WAVE header");
  if (std::fseek(f, 0, SEEK_END) != 0) return Fail(Why, errFileReadWrite, std::strerror(errno));
  const uint64_t fileSize = uint64_t(std::ftell(f));
  bool haveFormat = false, haveData = false;
  for (uint64_t at = 12; at + 8 <= fileSize && !(haveFormat && haveData);) {
    uint8_t chunk[8];
    if (std::fseek(f, long(at), SEEK_SET) != 0 || std::fread(chunk, 1, 8, f) != 8) break;
    const uint64_t size = Le(chunk + 4, 4), body = at + 8, len = std::min(size, fileSize - body);
    if (!std::memcmp(chunk, "fmt ", 4)) {
      uint8_t fmt[26] = {};
      if (len < 16 || std::fread(fmt, 1, std::min<size_t>(len, sizeof fmt), f) < 16)
        return Fail(Why, errSoundWaveFormat, "a format chunk of " + std::to_string(len) + " bytes");
      s.format.FormatTag = uint16_t(Le(fmt, 2));
      s.format.Channels = uint16_t(Le(fmt + 2, 2));
      s.format.SamplesPerSec = Le(fmt + 4, 4);
      s.format.BitsPerSample = uint16_t(Le(fmt + 14, 2));
      if (s.format.FormatTag == CExtensible && len >= 26) s.format.FormatTag = uint16_t(Le(fmt + 24, 2));
      haveFormat = true;
    } else if (!std::memcmp(chunk, "data", 4)) {
      s.dataOffset = body;
      s.dataSize = len;
      haveData = true;
    }
    at = body + size + (size & 1);
  }
  if (!haveFormat || !haveData) return Fail(Why, errSoundNotWave, haveFormat ? "no data chunk" : "no format chunk");
  if (std::string problem = FormatProblem(s.format, false); !problem.empty()) return Fail(Why, errSoundWaveFormat, problem);
  if (s.dataSize < FrameBytes(s.format)) return Fail(Why, errFileEmpty, "no samples");
  return 0;
}

// Sample i of a block, as a float in -1..1.
float ReadSample(const TWaveFileFormat& f, const uint8_t* p) {
  if (f.FormatTag == CFloat) {
    if (f.BitsPerSample == 32) {
      float v;
      std::memcpy(&v, p, 4);
      return std::isfinite(v) ? v : 0.0f;
    }
    double d;
    std::memcpy(&d, p, 8);
    return std::isfinite(d) ? float(d) : 0.0f;
  }
  switch (f.BitsPerSample) {
    case 8: return float(p[0] - 128) / 128.0f;
    case 16: return float(int16_t(Le(p, 2))) / 32768.0f;
    case 24: return float(int32_t(Le(p, 3) << 8)) / 2147483648.0f;
    default: return float(int32_t(Le(p, 4))) / 2147483648.0f;
  }
}

void WriteSample(const TWaveFileFormat& f, float v, std::vector<uint8_t>& out) {
  v = std::clamp(v, -1.0f, 1.0f);
  if (f.FormatTag == CFloat) {
    uint32_t bits;
    std::memcpy(&bits, &v, 4);
    PutLe(out, bits, 4);
    return;
  }
  const double full = std::ldexp(1.0, f.BitsPerSample - 1);
  const auto q = int64_t(std::clamp(std::lround(double(v) * full), long(-full), long(full - 1)));
  if (f.BitsPerSample == 8)
    out.push_back(uint8_t(q + 128));
  else
    PutLe(out, uint32_t(q), f.BitsPerSample / 8);
}

// In frames of one channel count, out frames of another.
void MapChannels(const std::vector<float>& in, uint16_t from, std::vector<float>& out, uint16_t to) {
  const size_t frames = in.size() / from;
  out.resize(frames * to);
  for (size_t i = 0; i < frames; ++i) {
    const float* frame = &in[i * from];
    if (from == to) {
      std::copy(frame, frame + from, &out[i * to]);
      continue;
    }
    float mean = 0;
    for (uint16_t c = 0; c < from; ++c) mean += frame[c];
    mean /= float(from);
    std::fill(&out[i * to], &out[i * to] + to, mean);
  }
}

std::vector<uint8_t> Header(const TWaveFileFormat& f, uint32_t DataBytes) {
  std::vector<uint8_t> h;
  const uint32_t block = FrameBytes(f);
  h.insert(h.end(), {'R', 'I', 'F', 'F'});
  PutLe(h, 4 + 26 + 8 + DataBytes, 4);
  h.insert(h.end(), {'W', 'A', 'V', 'E', 'f', 'm', 't', ' '});
  PutLe(h, 18, 4);
  PutLe(h, f.FormatTag, 2);
  PutLe(h, f.Channels, 2);
  PutLe(h, f.SamplesPerSec, 4);
  PutLe(h, f.SamplesPerSec * block, 4);
  PutLe(h, block, 2);
  PutLe(h, f.BitsPerSample, 2);
  PutLe(h, 0, 2);
  h.insert(h.end(), {'d', 'a', 't', 'a'});
  PutLe(h, DataBytes, 4);
  return h;
}

// The converting loop: blocks of the source, mapped, resampled, written.
class Converter {
 public:
  Converter(Source& In, FILE* Out, const TWaveFileFormat& Wanted) : in_(In), out_(Out), to_(Wanted) {}

  int32_t Run(std::string* Why) {
    if (in_.format.SamplesPerSec != to_.SamplesPerSec) {
      int e = 0;
      src_.reset(src_new(SRC_SINC_MEDIUM_QUALITY, to_.Channels, &e));
      if (!src_) return Fail(Why, errNoMemory, src_strerror(e));
    }
    if (!Write(Header(to_, 0))) return WriteFailed(Why);
    const uint32_t frameBytes = FrameBytes(in_.format);
    std::vector<uint8_t> raw(CBlockFrames * frameBytes);
    std::vector<float> samples, mapped;
    uint64_t left = in_.dataSize / frameBytes;
    if (std::fseek(in_.file.get(), long(in_.dataOffset), SEEK_SET) != 0) return Fail(Why, errFileReadWrite, std::strerror(errno));
    while (left > 0) {
      const size_t frames = size_t(std::min<uint64_t>(left, CBlockFrames));
      if (std::fread(raw.data(), frameBytes, frames, in_.file.get()) != frames)
        return Fail(Why, errFileReadWrite, "the sound data ends early");
      left -= frames;
      samples.resize(frames * in_.format.Channels);
      for (size_t i = 0; i < samples.size(); ++i)
        samples[i] = ReadSample(in_.format, &raw[i * (in_.format.BitsPerSample / 8)]);
      MapChannels(samples, in_.format.Channels, mapped, to_.Channels);
      if (int32_t e = Emit(mapped, left == 0, Why)) return e;
    }
    if (std::fseek(out_, 0, SEEK_SET) != 0 || !Write(Header(to_, uint32_t(written_)))) return WriteFailed(Why);
    return 0;
  }

 private:
  struct StateFree {
    void operator()(SRC_STATE* s) const { src_delete(s); }
  };

  bool Write(const std::vector<uint8_t>& bytes) {
    return bytes.empty() || std::fwrite(bytes.data(), 1, bytes.size(), out_) == bytes.size();
  }
  static int32_t WriteFailed(std::string* Why) {
    const int e = errno;
    return Fail(Why, common::gfWriteError(), std::strerror(e));
  }

  // Frames in the wanted channel count, at the source's rate; the last
  // block also drains what the filter still holds.
  int32_t Emit(const std::vector<float>& frames, bool last, std::string* Why) {
    if (!src_) return Store(frames.data(), frames.size(), Why);
    const double ratio = double(to_.SamplesPerSec) / in_.format.SamplesPerSec;
    size_t used = 0;
    const size_t total = frames.size() / to_.Channels;
    do {
      std::vector<float> resampled((size_t(double(total - used) * ratio) + 256) * to_.Channels);
      SRC_DATA job{};
      job.data_in = frames.empty() ? nullptr : frames.data() + used * to_.Channels;
      job.input_frames = long(total - used);
      job.data_out = resampled.data();
      job.output_frames = long(resampled.size() / to_.Channels);
      job.src_ratio = ratio;
      job.end_of_input = last ? 1 : 0;
      if (int e = src_process(src_.get(), &job)) return Fail(Why, errNoMemory, src_strerror(e));
      used += size_t(job.input_frames_used);
      if (int32_t e = Store(resampled.data(), size_t(job.output_frames_gen) * to_.Channels, Why)) return e;
      if (job.output_frames_gen == 0 && used >= total) break;
    } while (used < total || last);
    return 0;
  }

  int32_t Store(const float* samples, size_t count, std::string* Why) {
    std::vector<uint8_t> bytes;
    bytes.reserve(count * (to_.BitsPerSample / 8));
    for (size_t i = 0; i < count; ++i) WriteSample(to_, samples[i], bytes);
    written_ += bytes.size();
    if (written_ > CMaxDataBytes) return Fail(Why, errSoundWaveFormat, "the converted sound would be larger than a WAV file holds");
    return Write(bytes) ? 0 : WriteFailed(Why);
  }

  Source& in_;
  FILE* out_;
  TWaveFileFormat to_;
  std::unique_ptr<SRC_STATE, StateFree> src_;
  uint64_t written_ = 0;
};

}  // namespace

int32_t gfReadWaveFormat(const std::string& FileName, TWaveFileFormat& Format, std::string* Why) {
  Source s;
  int32_t e = OpenSource(FileName, s, Why);
  if (e == 0 || e == 14) Format = s.format;
  return e;
}

int32_t gfConvertWaveFile(const std::string& In, const std::string& Out, const TWaveFileFormat& Wanted,
                          std::string* Why) {
  if (std::string problem = FormatProblem(Wanted, true); !problem.empty())
    return Fail(Why, errSoundWaveFormat, "cannot write " + problem);
  Source s;
  if (int32_t e = OpenSource(In, s, Why)) return e;
  // Writing over the file being read would destroy it before it is read.
  struct stat from {}, to {};
  if (::fstat(fileno(s.file.get()), &from) == 0 && ::stat(Out.c_str(), &to) == 0 &&
      from.st_dev == to.st_dev && from.st_ino == to.st_ino)
    return Fail(Why, errInvalidArgument, "the sound would be written over the file it is read from");
  File out(std::fopen(Out.c_str(), "wb"));
  if (!out) {
    const int e = errno;
    return Fail(Why, e == ENOENT || e == ENOTDIR ? errFileNotFound : e == EACCES ? errFileProtected : errFileCannotWrite, std::strerror(e));
  }
  int32_t e = Converter(s, out.get(), Wanted).Run(Why);
  if (std::fclose(out.release()) != 0 && e == 0) e = Fail(Why, common::gfWriteError(), std::strerror(errno));
  if (e) std::remove(Out.c_str());
  return e;
}

std::string gfWaveFormatText(const TWaveFileFormat& f) {
  return std::to_string(f.SamplesPerSec) + " Hz, " + std::to_string(f.Channels) + " channel" +
         (f.Channels == 1 ? "" : "s") + ", " + std::to_string(f.BitsPerSample) + "-bit" +
         (f.FormatTag == CFloat ? " float" : "");
}

}  // namespace corvane::voice
