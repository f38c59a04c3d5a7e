// The virtual wave devices: "Null" and the file-backed devices.
#include "WaveDevices.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <map>
#include <mutex>

namespace corvane::platform::wave {

namespace {

// Provides wave devices that need no sound hardware: one discards output and supplies silence as
// input, the others append output to a WAV file or read input from one. A driver's Open checks the
// format, answers a query without creating a stream, and otherwise hands over a stream whose
// Transfer moves the samples. File streams use explicit offsets, and an output stream brings the
// WAV sizes up to date only in its destructor. NullDriver and FileDriver return the same driver
// object for the same device each time, which keeps its identity and its busy flag shared between
// lists.
uint32_t Le32(const uint8_t* p) { return p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<uint32_t>(p[3]) << 24); }
void PutLe32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}

// 8-bit PCM is unsigned with its midpoint at 0x80, while 16-bit PCM is signed and rests at zero.
uint8_t SilenceByte(const WAVEFORMATEX& f) { return f.wBitsPerSample == 8 ? 0x80 : 0x00; }

// Block size and byte rate are left out because IsPlainPcm has already tied the requested ones to
// these fields. cbSize is ignored too, so it does not matter whether the file has a 16-byte or an
// 18-byte format record.
bool SameLayout(const WAVEFORMATEX& a, const WAVEFORMATEX& b) {
  return a.wFormatTag == b.wFormatTag && a.nChannels == b.nChannels && a.nSamplesPerSec == b.nSamplesPerSec &&
         a.wBitsPerSample == b.wBitsPerSample;
}

// Where a WAV file keeps its format and samples.
struct WavLayout {
  WAVEFORMATEX format;
  off_t dataOffset = 0;    // first sample byte
  uint32_t dataSize = 0;   // as the header says, cut to the file's length
  bool dataIsLast = false; // nothing follows the data chunk: samples can be appended
};

// Reads the chunk list of a RIFF/WAVE file; false when it is not one.
bool ReadWavLayout(int fd, WavLayout& out) {
  struct stat st {};
  if (fstat(fd, &st) != 0) return false;
  uint8_t head[12];
  if (pread(fd, head, 12, 0) != 12 || std::memcmp(head, "RIFF", 4) != 0 || std::memcmp(head + 8, "WAVE", 4) != 0)
    return false;
  bool haveFormat = false;
  off_t pos = 12;
  // Each step needs a whole 8-byte chunk header within the file. After a "fmt " chunk at 12 with
  // size 18 the next one is at 12 + 8 + 18 = 38, and its data starts at 46.
  while (pos + 8 <= st.st_size) {
    uint8_t ck[8];
    if (pread(fd, ck, 8, pos) != 8) return false;
    uint32_t size = Le32(ck + 4);
    off_t body = pos + 8;
    if (std::memcmp(ck, "fmt ", 4) == 0) {
      if (size < 16) return false;
      // Zeroed so that a 16-byte record, which has no cbSize field, leaves cbSize at 0.
      uint8_t f[18] = {};
      if (pread(fd, f, size >= 18 ? 18 : 16, body) < 16) return false;
      std::memcpy(&out.format, f, sizeof(out.format));
      haveFormat = true;
    } else if (std::memcmp(ck, "data", 4) == 0) {
      // The format must come before the samples; the scan stops at the first data chunk.
      if (!haveFormat) return false;
      out.dataOffset = body;
      off_t avail = st.st_size - body;
      // The header may claim more than the file holds; reading or appending must work with the
      // bytes that are there.
      out.dataSize = static_cast<uint32_t>(std::min<off_t>(size, avail));
      out.dataIsLast = body + static_cast<off_t>(size) + (size & 1) >= st.st_size;
      return true;
    }
    pos = body + static_cast<off_t>(size) + (size & 1);
  }
  return false;
}

// Writes a fresh header for an empty file: RIFF, an 18-byte "fmt ", "data".
bool WriteWavHeader(int fd, const WAVEFORMATEX& format) {
  uint8_t h[46];
  std::memcpy(h, "RIFF", 4);
  // The RIFF size leaves out the first 8 of the 46 header bytes: 4 for "WAVE", 26 for the format
  // chunk and 8 for the empty data chunk make 38.
  PutLe32(h + 4, 38);
  std::memcpy(h + 8, "WAVEfmt ", 8);
  PutLe32(h + 16, 18);
  std::memcpy(h + 20, &format, 18);
  std::memcpy(h + 38, "data", 4);
  PutLe32(h + 42, 0);
  return pwrite(fd, h, sizeof h, 0) == static_cast<ssize_t>(sizeof h);
}

class NullStream : public WaveStream {
 public:
  explicit NullStream(uint8_t silence) : silence_(silence) {}
  bool Transfer(uint8_t* data, uint32_t bytes) override {
    if (input_) std::memset(data, silence_, bytes);
    return true;
  }
  // Set by the driver right after construction: true fills the caller's buffer with silence, false
  // leaves the played data untouched.
  bool input_ = false;

 private:
  uint8_t silence_;
};

class NullDriverImpl : public WaveDriver {
 public:
  explicit NullDriverImpl(WaveDirection d) : direction_(d) {}
  std::string Name() const override { return "Null"; }
  MMRESULT Open(const WAVEFORMATEX& format, bool queryOnly, std::unique_ptr<WaveStream>& stream) override {
    if (!IsPlainPcm(format)) return WAVERR_BADFORMAT;
    if (queryOnly) return MMSYSERR_NOERROR;
    auto s = std::make_unique<NullStream>(SilenceByte(format));
    s->input_ = direction_ == WaveDirection::In;
    stream = std::move(s);
    return MMSYSERR_NOERROR;
  }

 private:
  WaveDirection direction_;
};

// Appends what it plays to the data chunk of a WAV file and writes the
// chunk sizes when it is closed.
class FileOutStream : public WaveStream {
 public:
  // Takes over fd and closes it at the end. busy_ refers to the driver's own flag, so the driver
  // must outlive the stream.
  FileOutStream(int fd, off_t dataOffset, uint32_t dataSize, std::atomic<bool>& busy)
      : fd_(fd), dataOffset_(dataOffset), dataSize_(dataSize), busy_(busy) {}
  // The size fields sit 4 bytes before the data and at offset 4 of the file. With data at 46 and 5
  // bytes written, the data size is 5 and the RIFF size 46 - 8 + 5 + 1 = 44, the last 1 being the
  // padding byte. The busy flag is released last, once the sizes are written and the file is
  // closed.
  ~FileOutStream() override {
    uint8_t le[4];
    PutLe32(le, dataSize_);
    pwrite(fd_, le, 4, dataOffset_ - 4);
    PutLe32(le, static_cast<uint32_t>(dataOffset_ - 8 + dataSize_ + (dataSize_ & 1)));
    if (dataSize_ & 1) pwrite(fd_, "", 1, dataOffset_ + dataSize_);
    pwrite(fd_, le, 4, 4);
    close(fd_);
    busy_ = false;
  }
  bool Transfer(uint8_t* data, uint32_t bytes) override {
    // Added in 64 bits so that the sum cannot wrap round before it is compared.
    if (static_cast<uint64_t>(dataSize_) + bytes > 0xFFFFFFF0u) return false;  // RIFF sizes are 32-bit
    // Writing starts right behind the counted samples, so a padding byte left by an earlier
    // session is overwritten and does not end up between samples.
    ssize_t n = pwrite(fd_, data, bytes, dataOffset_ + dataSize_);
    // A partial write still counts, so the final sizes cover what reached the file even though the
    // call reports failure.
    if (n > 0) dataSize_ += static_cast<uint32_t>(n);
    return n == static_cast<ssize_t>(bytes);
  }

 private:
  int fd_;
  off_t dataOffset_;
  uint32_t dataSize_;
  std::atomic<bool>& busy_;
};

// Plays back the samples of a WAV file, then silence.
class FileInStream : public WaveStream {
 public:
  FileInStream(int fd, const WavLayout& layout) : fd_(fd), layout_(layout) {}
  ~FileInStream() override { close(fd_); }
  bool Transfer(uint8_t* data, uint32_t bytes) override {
    // read_ never passes dataSize, because each read is limited to what is left, so this
    // subtraction cannot wrap.
    uint32_t left = layout_.dataSize - read_;
    uint32_t n = std::min(left, bytes);
    ssize_t got = n ? pread(fd_, data, n, layout_.dataOffset + read_) : 0;
    if (got < 0) got = 0;
    read_ += static_cast<uint32_t>(got);
    // The buffer is filled in full each time. With 200 bytes left and 512 asked for, 200 come from
    // the file and 312 are silence.
    std::memset(data + got, SilenceByte(layout_.format), bytes - static_cast<uint32_t>(got));
    // Reaching the end of the samples is success, since n is then 0; only a read shorter than n
    // reports failure.
    return got == static_cast<ssize_t>(n);
  }

 private:
  int fd_;
  WavLayout layout_;
  uint32_t read_ = 0;
};

std::string FileDeviceName(const std::string& path) {
  auto slash = path.find_last_of('/');
  return "File " + (slash == std::string::npos ? path : path.substr(slash + 1));
}

class FileDriverImpl : public WaveDriver {
 public:
  FileDriverImpl(WaveDirection d, std::string path) : direction_(d), path_(std::move(path)) {}
  std::string Name() const override { return FileDeviceName(path_); }
  MMRESULT Open(const WAVEFORMATEX& format, bool queryOnly, std::unique_ptr<WaveStream>& stream) override {
    if (!IsPlainPcm(format)) return WAVERR_BADFORMAT;
    return direction_ == WaveDirection::Out ? OpenOut(format, queryOnly, stream) : OpenIn(format, queryOnly, stream);
  }

 private:
  MMRESULT OpenOut(const WAVEFORMATEX& format, bool queryOnly, std::unique_ptr<WaveStream>& stream) {
    struct stat existing {};
    // Answered before the open below, whose O_CREAT would otherwise leave an empty file behind
    // after a mere query.
    if (queryOnly && stat(path_.c_str(), &existing) != 0) return MMSYSERR_NOERROR;  // would be created
    int fd = open(path_.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
    if (fd < 0) return MMSYSERR_NOTENABLED;
    struct stat st {};
    fstat(fd, &st);
    WavLayout layout;
    MMRESULT rc = MMSYSERR_NOERROR;
    if (st.st_size == 0) {
      layout.format = format;
      // Matches the header WriteWavHeader produces: 12 + 8 + 18 + 8 bytes.
      layout.dataOffset = 46;
      if (!queryOnly && !WriteWavHeader(fd, format)) rc = MMSYSERR_NOTENABLED;
    } else if (!ReadWavLayout(fd, layout) || !layout.dataIsLast) {
      rc = MMSYSERR_NOTENABLED;  // not a WAV file we can append to: leave it as it is
    } else if (!SameLayout(layout.format, format)) {
      rc = WAVERR_BADFORMAT;
    }
    // Tested last, so an open that has already failed, or a query, never claims the flag. If it
    // was already set, it stays set for the stream that owns it.
    if (rc == MMSYSERR_NOERROR && !queryOnly && busy_.exchange(true)) rc = MMSYSERR_ALLOCATED;
    if (rc != MMSYSERR_NOERROR || queryOnly) {
      close(fd);
      return rc;
    }
    stream = std::make_unique<FileOutStream>(fd, layout.dataOffset, layout.dataSize, busy_);
    return MMSYSERR_NOERROR;
  }

  // Takes no busy flag: each stream has its own descriptor and read position, so several can read
  // the same file at once.
  MMRESULT OpenIn(const WAVEFORMATEX& format, bool queryOnly, std::unique_ptr<WaveStream>& stream) {
    int fd = open(path_.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return MMSYSERR_NOTENABLED;
    WavLayout layout;
    MMRESULT rc = MMSYSERR_NOERROR;
    if (!ReadWavLayout(fd, layout))
      rc = MMSYSERR_NOTENABLED;
    else if (!SameLayout(layout.format, format))
      rc = WAVERR_BADFORMAT;
    if (rc != MMSYSERR_NOERROR || queryOnly) {
      close(fd);
      return rc;
    }
    stream = std::make_unique<FileInStream>(fd, layout);
    return MMSYSERR_NOERROR;
  }

  WaveDirection direction_;
  std::string path_;
  std::atomic<bool> busy_{false};
};

}  // namespace

// The derived fields must agree with the others: 44100 Hz, 16-bit stereo needs a block of 2 * 16 /
// 8 = 4 bytes and 176400 bytes per second. An accepted format therefore has a block size of 1 to
// 4, never 0, which AlsaStream relies on when it divides by it.
bool IsPlainPcm(const WAVEFORMATEX& f) {
  if (f.wFormatTag != WAVE_FORMAT_PCM || f.nChannels < 1 || f.nChannels > 2) return false;
  if (f.wBitsPerSample != 8 && f.wBitsPerSample != 16) return false;
  if (f.nSamplesPerSec < 1000 || f.nSamplesPerSec > 192000) return false;
  return f.nBlockAlign == f.nChannels * f.wBitsPerSample / 8 && f.nAvgBytesPerSec == f.nSamplesPerSec * f.nBlockAlign;
}

std::shared_ptr<WaveDriver> NullDriver(WaveDirection direction) {
  static auto out = std::make_shared<NullDriverImpl>(WaveDirection::Out);
  static auto in = std::make_shared<NullDriverImpl>(WaveDirection::In);
  return direction == WaveDirection::Out ? std::shared_ptr<WaveDriver>(out) : std::shared_ptr<WaveDriver>(in);
}

// Keeps one driver per direction and exact path string. A new object on each call would have its
// own busy flag and would not be found again by WaveDeviceIdOf, which compares pointers.
std::shared_ptr<WaveDriver> FileDriver(WaveDirection direction, const std::string& path) {
  static std::mutex mutex;
  static std::map<std::pair<int, std::string>, std::shared_ptr<WaveDriver>> drivers;
  std::lock_guard lock(mutex);
  auto& d = drivers[{static_cast<int>(direction), path}];
  if (!d) d = std::make_shared<FileDriverImpl>(direction, path);
  return d;
}

}  // namespace corvane::platform::wave
