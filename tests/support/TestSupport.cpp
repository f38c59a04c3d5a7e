#include "TestSupport.h"

#include <corvane/platform/core/MessageBox.h>

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QThread>

#include <sys/mount.h>
#include <sys/wait.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace corvane::test {

bool WaitUntil(const std::function<bool()>& pred, std::chrono::milliseconds timeout) {
  QElapsedTimer t;
  t.start();
  while (!pred()) {
    if (t.elapsed() >= timeout.count()) return pred();
    QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    QThread::usleep(500);
  }
  return true;
}

void Spin(std::chrono::milliseconds duration) {
  QElapsedTimer t;
  t.start();
  while (t.elapsed() < duration.count()) {
    QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    QThread::usleep(500);
  }
}

TempDir::TempDir() {
  std::string base = std::string(CORVANE_BINARY_DIR) + "/test-tmp";
  QDir().mkpath(QString::fromStdString(base));
  std::string tmpl = base + "/t-XXXXXX";
  std::vector<char> buf(tmpl.begin(), tmpl.end());
  buf.push_back('\0');
  if (!mkdtemp(buf.data())) throw std::runtime_error("mkdtemp failed");
  path_ = buf.data();
}

TempDir::~TempDir() { QDir(QString::fromStdString(path_)).removeRecursively(); }

SmallDisk::SmallDisk(size_t bytes) {
  const std::string options = "size=" + std::to_string(bytes) + ",mode=0777";
  if (::mount("tmpfs", dir_.Path().c_str(), "tmpfs", MS_NOSUID | MS_NODEV, options.c_str()) == 0)
    mounted_ = true;
  else
    reason_ = std::string("cannot mount a small tmpfs here (") + std::strerror(errno) + ")";
}

SmallDisk::~SmallDisk() {
  if (mounted_) ::umount2(dir_.Path().c_str(), MNT_DETACH);
}

MessageBoxCapture::MessageBoxCapture() {
  platform::core::SetMessageBoxHandler([this](const std::string& t) { texts_.push_back(t); });
}

MessageBoxCapture::~MessageBoxCapture() { platform::core::SetMessageBoxHandler({}); }

std::string SharedFixtures() {
  const char* env = std::getenv("CORVANE_SHARED_FIXTURES");
  std::string path = env && *env ? env : std::string(CORVANE_SOURCE_DIR) + "/../shared/fixtures";
  return QDir(QString::fromStdString(path)).exists() ? path : std::string();
}

std::string ReadFileBytes(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  std::ostringstream s;
  s << f.rdbuf();
  return s.str();
}

void WriteFileBytes(const std::string& path, const std::string& data) {
  std::ofstream f(path, std::ios::binary | std::ios::trunc);
  f.write(data.data(), static_cast<std::streamsize>(data.size()));
}

int RunCommand(const std::string& command, std::string* out) {
  FILE* p = popen(command.c_str(), "r");
  if (!p) return -1;
  std::string text;
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) text.append(buf, n);
  int st = pclose(p);
  if (out) *out = text;
  return WIFEXITED(st) ? WEXITSTATUS(st) : -1;
}

bool HaveProgram(const std::string& name) {
  return RunCommand("command -v '" + name + "' >/dev/null 2>&1") == 0;
}

ToneSpan FindTone(const int16_t* samples, size_t count, int threshold) {
  size_t first = count, last = 0;
  for (size_t i = 0; i < count; ++i)
    if (std::abs(samples[i]) > threshold) {
      first = std::min(first, i);
      last = i;
    }
  ToneSpan span;
  if (first >= last) return span;
  span.start = first;
  span.seconds = double(last - first) / 8000;
  // The tone's samples: the span without its quiet runs. A crossing is
  // counted between two neighbours that both belong to the tone.
  constexpr size_t kQuietRun = 16;
  std::vector<bool> tone(last + 1, true);
  for (size_t i = first; i <= last;) {
    size_t j = i;
    while (j <= last && std::abs(samples[j]) < threshold / 4) ++j;
    if (j - i >= kQuietRun) std::fill(tone.begin() + long(i), tone.begin() + long(j), false);
    i = j == i ? i + 1 : j;
  }
  size_t toneSamples = 0;
  int crossings = 0;
  for (size_t i = first + 1; i <= last; ++i) {
    if (!tone[i] || !tone[i - 1]) continue;
    ++toneSamples;
    crossings += (samples[i - 1] < 0) != (samples[i] < 0);
  }
  span.toneSeconds = double(toneSamples) / 8000;
  span.crossingsPerSecond = toneSamples ? crossings / span.toneSeconds : 0;
  return span;
}

std::vector<int16_t> MakeTone(size_t count, double hertz, double amplitude) {
  std::vector<int16_t> tone(count);
  for (size_t i = 0; i < count; ++i) tone[i] = static_cast<int16_t>(amplitude * std::sin(2 * M_PI * hertz * i / 8000.0));
  return tone;
}

}  // namespace corvane::test
