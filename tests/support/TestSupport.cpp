#include "TestSupport.h"

#include <corvane/platform/core/MessageBox.h>

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QThread>

#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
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

}  // namespace corvane::test
