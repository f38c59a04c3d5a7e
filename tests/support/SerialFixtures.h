// Pseudo-terminals and COM-name mappings for the serial tests.
#pragma once

#include <corvane/serial/UnitZtSerialPort.h>

#include <chrono>
#include <string>

namespace corvane::test {

// A pseudo-terminal: the test holds the master side, a port opens the slave.
// A second slave descriptor stays open so that the master never sees a
// hang-up while the port is closed.
class Pty {
 public:
  Pty();
  ~Pty();
  const std::string& Path() const { return path_; }
  int Master() const { return master_; }
  int Slave() const { return slave_; }
  void Write(const std::string& bytes);
  // Reads from the master until `count` bytes came or the time is up,
  // spinning the event loop meanwhile.
  std::string Read(size_t count, std::chrono::milliseconds timeout);
  // Closes the master: the port's side hangs up.
  void CloseMaster();

 private:
  int master_ = -1;
  int slave_ = -1;
  std::string path_;
};

// CORVANE_COMn = path while alive.
class ComMapping {
 public:
  ComMapping(int n, const std::string& path);
  ~ComMapping();

 private:
  std::string name_;
};

// The custom bit rate of a tty (termios2), for rates without a B constant.
uint32_t CustomRateOf(int fd);

// The built tool.
std::string ToolPath();

}  // namespace corvane::test
