#include "SoftModem.h"

#include <spandsp.h>

#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

namespace corvane::platform::tapi::media {

namespace {
void MakeRaw(int fd) {
  termios t{};
  if (tcgetattr(fd, &t) != 0) return;
  cfmakeraw(&t);
  tcsetattr(fd, TCSANOW, &t);
}
}  // namespace

SoftModem::SoftModem(const std::string& linkPath) : linkPath_(linkPath) {
  masterFd_ = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (masterFd_ < 0 || grantpt(masterFd_) != 0 || unlockpt(masterFd_) != 0)
    throw std::runtime_error(std::string("cannot create a pseudo-terminal: ") + std::strerror(errno));
  char name[128];
  if (ptsname_r(masterFd_, name, sizeof name) != 0) throw std::runtime_error("ptsname failed");
  slavePath_ = name;
  slaveFd_ = ::open(name, O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (slaveFd_ < 0) throw std::runtime_error(std::string("cannot open ") + name);
  // A pty starts cooked with echo: raw before anyone talks to it.
  MakeRaw(slaveFd_);
  MakeRaw(masterFd_);
  fcntl(masterFd_, F_SETFL, fcntl(masterFd_, F_GETFL) | O_NONBLOCK);
  if (!linkPath_.empty()) {
    ::unlink(linkPath_.c_str());
    if (::symlink(slavePath_.c_str(), linkPath_.c_str()) != 0) linkPath_.clear();
  }
  t31_ = t31_init(nullptr, &SoftModem::AtTx, this, &SoftModem::ModemControl, this, nullptr, nullptr);
  if (!t31_) throw std::runtime_error("cannot start the T.31 modem");
  t31_set_transmit_on_idle(t31_, 1);
}

SoftModem::~SoftModem() {
  if (t31_) t31_free(t31_);
  if (!linkPath_.empty()) ::unlink(linkPath_.c_str());
  if (slaveFd_ >= 0) ::close(slaveFd_);
  if (masterFd_ >= 0) ::close(masterFd_);
}

void SoftModem::SetControlHandler(std::function<void(const Control&)> handler) {
  std::lock_guard lock(mutex_);
  handler_ = std::move(handler);
}

void SoftModem::CallEvent(CallEventKind event) {
  std::lock_guard lock(mutex_);
  events_.push_back(event);
}

int SoftModem::AtTx(at_state_s*, void* user, const uint8_t* buf, size_t len) {
  auto* m = static_cast<SoftModem*>(user);
  m->toProgram_.append(reinterpret_cast<const char*>(buf), len);
  m->FlushToProgram();
  return static_cast<int>(len);
}

int SoftModem::ModemControl(t31_state_s*, void* user, int op, const char* num) {
  auto* m = static_cast<SoftModem*>(user);
  switch (op) {
    case AT_MODEM_CONTROL_CALL: m->controls_.push_back({opCall, num ? num : ""}); break;
    case AT_MODEM_CONTROL_ANSWER: m->controls_.push_back({opAnswer, {}}); break;
    case AT_MODEM_CONTROL_HANGUP: m->controls_.push_back({opHangup, {}}); break;
    case AT_MODEM_CONTROL_OFFHOOK: m->controls_.push_back({opOffHook, {}}); break;
    case AT_MODEM_CONTROL_ONHOOK: m->controls_.push_back({opOnHook, {}}); break;
    case AT_MODEM_CONTROL_CTS: m->cts_ = reinterpret_cast<intptr_t>(num) != 0; break;
    default: break;
  }
  return 0;
}

void SoftModem::FlushToProgram() {
  while (!toProgram_.empty()) {
    ssize_t n = ::write(masterFd_, toProgram_.data(), toProgram_.size());
    if (n <= 0) return;  // the pty is full: the rest goes next frame
    toProgram_.erase(0, static_cast<size_t>(n));
  }
}

void SoftModem::Service() {
  std::vector<CallEventKind> events;
  {
    std::lock_guard lock(mutex_);
    events.swap(events_);
  }
  for (CallEventKind e : events) t31_call_event(t31_, e);
  FlushToProgram();
  // What the program wrote, as fast as the modem takes it (its CTS rule).
  char buf[1024];
  for (int rounds = 0; cts_ && rounds < 8; ++rounds) {
    ssize_t n = ::read(masterFd_, buf, sizeof buf);
    if (n <= 0) break;
    t31_at_rx(t31_, buf, static_cast<int>(n));
  }
  if (controls_.empty()) return;
  std::vector<Control> asked;
  asked.swap(controls_);
  std::function<void(const Control&)> handler;
  {
    std::lock_guard lock(mutex_);
    handler = handler_;
  }
  if (handler)
    for (const Control& c : asked) handler(c);
}

void SoftModem::Transmit(int16_t* out, int samples) {
  int n = t31_tx(t31_, out, samples);
  if (n < samples) std::memset(out + n, 0, sizeof(int16_t) * static_cast<size_t>(samples - n));
}

void SoftModem::Receive(const int16_t* in, int samples) {
  t31_rx(t31_, const_cast<int16_t*>(in), samples);
}

}  // namespace corvane::platform::tapi::media
