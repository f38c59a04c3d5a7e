/*
 * Gives serial tests a raw pseudo-terminal pair, with the test driving the master side, and
 * environment variables that stand for COM ports. The master is non-blocking, and its loops spin
 * the event loop between tries so that a port on the same thread can go on working.
 */
#include "SerialFixtures.h"

#include "TestSupport.h"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

#include <cstdlib>
#include <stdexcept>

namespace corvane::test {

Pty::Pty() {
  char name[128] = {};
  if (::openpty(&master_, &slave_, name, nullptr, nullptr) != 0) throw std::runtime_error("openpty failed");
  // Raw mode stops the terminal from echoing bytes or translating line ends.
  termios t{};
  ::tcgetattr(slave_, &t);
  ::cfmakeraw(&t);
  ::tcsetattr(slave_, TCSANOW, &t);
  ::fcntl(master_, F_SETFL, ::fcntl(master_, F_GETFL) | O_NONBLOCK);
  path_ = name;
}

Pty::~Pty() {
  if (master_ >= 0) ::close(master_);
  if (slave_ >= 0) ::close(slave_);
}

void Pty::Write(const std::string& bytes) {
  size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = ::write(master_, bytes.data() + done, bytes.size() - done);
    if (n > 0) done += static_cast<size_t>(n);
    else Spin(std::chrono::milliseconds(1));
  }
}

std::string Pty::Read(size_t count, std::chrono::milliseconds timeout) {
  std::string out;
  WaitUntil(
      [&] {
        char buf[4096];
        ssize_t n;
        // Asking only for the bytes still missing leaves the rest in the terminal for the next
        // Read.
        while (out.size() < count && (n = ::read(master_, buf, std::min(sizeof buf, count - out.size()))) > 0)
          out.append(buf, static_cast<size_t>(n));
        return out.size() >= count;
      },
      timeout);
  return out;
}

void Pty::CloseMaster() {
  if (master_ >= 0) ::close(master_);
  // Keeps the destructor from closing a descriptor number that may be in use again.
  master_ = -1;
}

ComMapping::ComMapping(int n, const std::string& path) : name_("CORVANE_COM" + std::to_string(n)) {
  ::setenv(name_.c_str(), path.c_str(), 1);
}

ComMapping::~ComMapping() { ::unsetenv(name_.c_str()); }

std::string ToolPath() { return std::string(CORVANE_BINARY_DIR) + "/tools/corvane/corvane"; }

}  // namespace corvane::test
