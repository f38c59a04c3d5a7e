// Lines between our ZtFile and a peer program (lrzsz's sz and rz): the
// virtual null-modem cable or a pseudo-terminal pair made by socat. The peer
// runs as a child process with the line as its standard input and output.
#pragma once

#include <corvane/platform/comm/NullModem.h>
#include <corvane/serial/UnitZtSerialPort.h>
#include <corvane/transfer/UnitZtFile.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

namespace corvane::test {

class ZLine {
 public:
  virtual ~ZLine() = default;
  virtual std::string OurEnd() const = 0;
  virtual std::string PeerEnd() const = 0;
};

enum class LineKind { Cable, Socat };
// Starts a line; nullptr (with a test failure) when it cannot.
std::unique_ptr<ZLine> StartLine(LineKind kind, const platform::comm::NullModemOptions& options = {});
std::string LineName(LineKind kind);

// A peer program on the line, started in `dir`.
class ZPeer {
 public:
  ZPeer(const std::string& program, const std::vector<std::string>& args, const std::string& dir,
        const std::string& device);
  // The same with the given descriptors as standard input and output.
  ZPeer(const std::string& program, const std::vector<std::string>& args, const std::string& dir, int in, int out);
  ~ZPeer();
  bool Started() const { return pid_ > 0; }
  bool Running();
  // Waits (spinning the event loop) for the end; the exit status, or -1
  // after a time-out (the peer is then killed).
  int Wait(std::chrono::milliseconds timeout);
  void Signal(int sig);
  std::string Log() const;

 private:
  void Start(const std::string& program, const std::vector<std::string>& args, const std::string& dir,
             const std::string& device, int in, int out);
  int pid_ = -1;
  int status_ = -1;
  std::string log_;
};

// Our side: a port on the line's end and a ZtFile linked to it, recording
// the transfer events as text ("tsFileReceiveDone /path").
class ZOurs {
 public:
  explicit ZOurs(const std::string& device, int com = 5);
  ~ZOurs();
  serial::ZtSerialPort port;
  transfer::ZtFile file;
  std::vector<std::string> events;
  // FileBytes of every progress report.
  std::vector<uint32_t> progressBytes;
  bool ended = false;
  int32_t endParam = -1;
  bool Has(const std::string& event) const;
  std::vector<int32_t> Errors() const;

 private:
  std::string env_;
};

std::string RandomData(size_t n, uint32_t seed);
std::string NastyData(size_t n);
// Fails the test with a clear message when lrzsz is missing.
bool RequirePeer(const std::string& program);

}  // namespace corvane::test
