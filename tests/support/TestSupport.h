// Helpers shared by the test binaries.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace corvane::test {

// Spins the Qt event loop until pred() is true or the time is up; returns pred().
bool WaitUntil(const std::function<bool()>& pred, std::chrono::milliseconds timeout);
// Spins the event loop for the given time.
void Spin(std::chrono::milliseconds duration);

// A fresh folder under the build tree, removed when the object dies.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  const std::string& Path() const { return path_; }
  std::string File(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

// A small file system (tmpfs) on a fresh folder, for tests of a full disk;
// unmounted and removed when the object dies. Where the machine does not
// let us mount (no privilege, a container that forbids it), Mounted() is
// false and Reason() says why: such tests skip with that reason.
class SmallDisk {
 public:
  explicit SmallDisk(size_t bytes);
  ~SmallDisk();
  bool Mounted() const { return mounted_; }
  const std::string& Reason() const { return reason_; }
  const std::string& Path() const { return dir_.Path(); }
  std::string File(const std::string& name) const { return dir_.File(name); }

 private:
  TempDir dir_;
  bool mounted_ = false;
  std::string reason_;
};

// Captures the texts of the message box while alive.
class MessageBoxCapture {
 public:
  MessageBoxCapture();
  ~MessageBoxCapture();
  const std::vector<std::string>& Texts() const { return texts_; }
  void Clear() { texts_.clear(); }

 private:
  std::vector<std::string> texts_;
};

// The folder of fixtures that others made (shared/fixtures), or "" when absent.
std::string SharedFixtures();
// Whole file contents, and writing a file.
std::string ReadFileBytes(const std::string& path);
void WriteFileBytes(const std::string& path, const std::string& data);
// Runs a shell command; returns its exit status and puts stdout in *out.
int RunCommand(const std::string& command, std::string* out = nullptr);
// True when a program is on PATH.
bool HaveProgram(const std::string& name);

// Where a recording holds a tone: from the first to the last sample louder
// than `threshold`, its length in seconds at 8000 samples a second, and
// what the tone's own samples say. A line paced in real time fills a late
// frame with silence on a busy machine; such quiet runs inside the span
// (16 or more samples below a quarter of the threshold) are left out of
// toneSeconds and of the zero crossings per second (twice the tone's
// frequency), so the pitch is measured over the samples that carry it.
// seconds is 0 when nothing was that loud.
struct ToneSpan {
  size_t start = 0;  // the first loud sample
  double seconds = 0;
  double toneSeconds = 0;  // seconds less the quiet runs inside
  double crossingsPerSecond = 0;
};
ToneSpan FindTone(const int16_t* samples, size_t count, int threshold = 2000);
// count samples of a sine of this frequency and amplitude at 8000 a second.
std::vector<int16_t> MakeTone(size_t count, double hertz, double amplitude = 8000);

}  // namespace corvane::test
