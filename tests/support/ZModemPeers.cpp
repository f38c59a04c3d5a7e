#include "ZModemPeers.h"

#include "TestSupport.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <random>
#include <thread>

namespace corvane::test {

using namespace std::chrono_literals;

namespace {

class CableLine : public ZLine {
 public:
  bool Start(const platform::comm::NullModemOptions& o) { return cable_.Start(o); }
  std::string OurEnd() const override { return cable_.PathA(); }
  std::string PeerEnd() const override { return cable_.PathB(); }

 private:
  platform::comm::NullModemCable cable_;
};

class SocatLine : public ZLine {
 public:
  ~SocatLine() override {
    if (pid_ > 0) {
      ::kill(pid_, SIGTERM);
      ::waitpid(pid_, nullptr, 0);
    }
  }
  bool Start() {
    a_ = dir_.File("a");
    b_ = dir_.File("b");
    pid_ = ::fork();
    if (pid_ == 0) {
      int null = ::open("/dev/null", O_RDWR);
      ::dup2(null, 2);
      std::string x = "pty,raw,echo=0,link=" + a_, y = "pty,raw,echo=0,link=" + b_;
      ::execlp("socat", "socat", x.c_str(), y.c_str(), static_cast<char*>(nullptr));
      ::_exit(127);
    }
    struct stat st {};
    return WaitUntil([&] { return ::stat(a_.c_str(), &st) == 0 && ::stat(b_.c_str(), &st) == 0; }, 5s);
  }
  std::string OurEnd() const override { return a_; }
  std::string PeerEnd() const override { return b_; }

 private:
  TempDir dir_;
  std::string a_, b_;
  int pid_ = -1;
};

}  // namespace

std::string LineName(LineKind kind) { return kind == LineKind::Cable ? "Cable" : "Socat"; }

std::unique_ptr<ZLine> StartLine(LineKind kind, const platform::comm::NullModemOptions& options) {
  if (kind == LineKind::Cable) {
    auto line = std::make_unique<CableLine>();
    if (!line->Start(options)) {
      ADD_FAILURE() << "the null-modem cable did not start";
      return nullptr;
    }
    return line;
  }
  if (!HaveProgram("socat")) {
    ADD_FAILURE() << "socat is not installed (scripts/install-deps installs it)";
    return nullptr;
  }
  auto line = std::make_unique<SocatLine>();
  if (!line->Start()) {
    ADD_FAILURE() << "socat made no pseudo-terminal pair";
    return nullptr;
  }
  return line;
}

bool RequirePeer(const std::string& program) {
  if (HaveProgram(program)) return true;
  ADD_FAILURE() << program << " (lrzsz) is not installed: scripts/install-deps installs it";
  return false;
}

ZPeer::ZPeer(const std::string& program, const std::vector<std::string>& args, const std::string& dir,
             const std::string& device) {
  Start(program, args, dir, device, -1, -1);
}

ZPeer::ZPeer(const std::string& program, const std::vector<std::string>& args, const std::string& dir, int in,
             int out) {
  Start(program, args, dir, "", in, out);
}

void ZPeer::Start(const std::string& program, const std::vector<std::string>& args, const std::string& dir,
                  const std::string& device, int in, int out) {
  char tmpl[] = "/tmp/zpeer-XXXXXX";
  int logFd = ::mkstemp(tmpl);
  log_ = tmpl;
  pid_ = ::fork();
  if (pid_ == 0) {
    if (::chdir(dir.c_str()) != 0) ::_exit(126);
    if (!device.empty()) {
      in = out = ::open(device.c_str(), O_RDWR | O_NOCTTY);
      if (in < 0) ::_exit(125);
    }
    ::dup2(in, 0);
    ::dup2(out, 1);
    ::dup2(logFd, 2);
    // Only the standard descriptors go to the program: a pipe end left open
    // in it would keep its peer from seeing the end of the line.
    for (int fd = 3; fd < 1024; ++fd) ::close(fd);
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(program.c_str()));
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    ::execvp(program.c_str(), argv.data());
    ::_exit(127);
  }
  ::close(logFd);
}

ZPeer::~ZPeer() {
  if (Running()) {
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
  }
  ::unlink(log_.c_str());
}

bool ZPeer::Running() {
  if (pid_ <= 0 || status_ != -1) return false;
  int st = 0;
  if (::waitpid(pid_, &st, WNOHANG) == pid_) {
    status_ = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
    return false;
  }
  return true;
}

int ZPeer::Wait(std::chrono::milliseconds timeout) {
  if (!WaitUntil([&] { return !Running(); }, timeout)) {
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
    status_ = -1;
    pid_ = -1;
    return -1;
  }
  return status_;
}

void ZPeer::Signal(int sig) {
  if (pid_ > 0) ::kill(pid_, sig);
}

std::string ZPeer::Log() const {
  std::string text = ReadFileBytes(log_);
  for (auto& c : text)
    if (c == '\r') c = '\n';
  return text.size() > 2000 ? text.substr(text.size() - 2000) : text;
}

ZOurs::ZOurs(const std::string& device, int com) : port(nullptr), file(nullptr) {
  env_ = "CORVANE_COM" + std::to_string(com);
  ::setenv(env_.c_str(), device.c_str(), 1);
  port.ManualSettings().SetPort(serial::TPortNumber(com - 1));
  port.ManualSettings().SetHardwareFlow(serial::hfNone);
  port.SetMaxReceiveSize(5120);
  port.SetMaxSendSize(5120);
  file.Transfer().SetLinkedTo(&port);
  file.OnTransferStateEvent = [this](platform::vcl::TObject*, transfer::TTransferState s, const std::string& n,
                                     int32_t p) {
    events.push_back(std::string(transfer::TransferStateName(s)) + (n.empty() ? "" : " " + n) +
                     (p ? " " + std::to_string(p) : ""));
    if (s == transfer::tsSendModeEnd || s == transfer::tsReceiveModeEnd) {
      ended = true;
      endParam = p;
    }
  };
  file.OnTransferProgress = [this](platform::vcl::TObject*, transfer::TTransferOperation, const std::string&, uint32_t,
                                   uint32_t fileBytes, uint32_t, uint32_t, uint32_t) {
    progressBytes.push_back(fileBytes);
  };
  EXPECT_EQ(port.Open(), 0) << device;
}

ZOurs::~ZOurs() { ::unsetenv(env_.c_str()); }

bool ZOurs::Has(const std::string& event) const {
  return std::find(events.begin(), events.end(), event) != events.end();
}

std::vector<int32_t> ZOurs::Errors() const {
  std::vector<int32_t> out;
  for (const auto& e : events)
    if (e.rfind("tsError", 0) == 0) out.push_back(std::atoi(e.substr(e.find_last_of(' ') + 1).c_str()));
  return out;
}

std::string RandomData(size_t n, uint32_t seed) {
  std::mt19937 rng(seed);
  std::string s(n, '\0');
  for (auto& c : s) c = char(rng());
  return s;
}

std::string NastyData(size_t n) {
  const uint8_t set[] = {0x18, 0x10, 0x11, 0x13, 0x91, 0x93, 0x98, 0x90, 0x0D, 0x8D, 0x7F, 0xFF, '*', 0x00, 'B'};
  std::string s(n, '\0');
  for (size_t i = 0; i < n; ++i) s[i] = char(set[(i * 7 + i / 13) % sizeof set]);
  return s;
}

}  // namespace corvane::test
