// Drives a modem's serial side from a test: writes commands and waits for
// result codes, as a fax program would.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <string>

namespace corvane::test {

class ModemDriver {
 public:
  explicit ModemDriver(const std::string& path) {
    fd_ = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
    termios t{};
    if (fd_ >= 0 && tcgetattr(fd_, &t) == 0) {
      cfmakeraw(&t);
      tcsetattr(fd_, TCSANOW, &t);
    }
  }
  ~ModemDriver() {
    if (fd_ >= 0) ::close(fd_);
  }
  bool Ok() const { return fd_ >= 0; }
  void Send(const std::string& bytes) {
    size_t off = 0;
    while (off < bytes.size()) {
      ssize_t n = ::write(fd_, bytes.data() + off, bytes.size() - off);
      if (n > 0)
        off += static_cast<size_t>(n);
      else
        Poll(POLLOUT, 50);
    }
  }
  // Reads until `marker` has arrived after what was consumed before, or the
  // time is up; returns everything read up to and including the marker.
  std::string ReadUntil(const std::string& marker, std::chrono::milliseconds timeout) {
    auto end = std::chrono::steady_clock::now() + timeout;
    for (;;) {
      if (auto pos = buf_.find(marker); pos != std::string::npos) {
        std::string out = buf_.substr(0, pos + marker.size());
        buf_.erase(0, pos + marker.size());
        return out;
      }
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
      if (left.count() <= 0) return "TIMEOUT:" + buf_;
      if (Poll(POLLIN, static_cast<int>(left.count()))) {
        char b[4096];
        ssize_t n = ::read(fd_, b, sizeof b);
        if (n > 0) buf_.append(b, static_cast<size_t>(n));
      }
    }
  }
  // A command's whole reply up to its final result code (OK, ERROR,
  // NO CARRIER, CONNECT or +FCERROR).
  std::string Reply(const std::string& cmd, std::chrono::milliseconds timeout = std::chrono::seconds(3)) {
    Send(cmd);
    auto end = std::chrono::steady_clock::now() + timeout;
    std::string out;
    for (;;) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
      std::string line = ReadUntil("\r\n", left.count() > 0 ? left : std::chrono::milliseconds(1));
      if (line.rfind("TIMEOUT:", 0) == 0) return out + line;
      out += line;
      for (const char* final : {"OK\r\n", "ERROR\r\n", "NO CARRIER\r\n", "CONNECT\r\n", "+FCERROR\r\n"})
        if (line == final) return out;
    }
  }
  std::string Command(const std::string& cmd, const std::string& marker, std::chrono::milliseconds timeout) {
    Send(cmd);
    return ReadUntil(marker, timeout);
  }

 private:
  bool Poll(short events, int ms) {
    pollfd p{fd_, events, 0};
    return ::poll(&p, 1, ms) > 0;
  }
  int fd_ = -1;
  std::string buf_;
};

}  // namespace corvane::test
