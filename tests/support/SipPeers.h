// The SIP peers of the tests, run for real on the loopback address:
// Kamailio as registrar and proxy, SIPp with a scenario, baresip as a
// telephone. Each is a child process with its output in a log file, ended
// when its object dies.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

namespace corvane::test::sip {

// A UDP port on 127.0.0.1 (or on Address) that nothing uses now, taken
// below the kernel's range of ephemeral ports, so that a socket a program
// binds to port 0 meanwhile (an RTP socket, say) cannot take it before the
// peer that was given it binds it.
uint16_t FreeUdpPort();
uint16_t FreeUdpPortOn(const std::string& Address);
// A port for SIPp's media (-mp): SIPp binds it and the three above it
// (RTCP, and video with its RTCP), so all four must be free.
uint16_t FreeSippMediaPort();
// Fails the test (CI=true) or notes it (elsewhere) when a peer program is
// missing; true when it is there.
bool NeedProgram(const std::string& name);

// The first lines of a Kamailio configuration for the tests' proxies: one
// UDP listener on 127.0.0.1:port, that many worker processes (1: no fork),
// the modules every one of them loads (transactions, stateless replies,
// record-routing, variables, Max-Forwards, SIP utilities, text operations,
// logging), then the further modules named ("dispatcher").
std::string KamailioConfigHead(uint16_t port, int children, const std::vector<std::string>& modules);

class Kamailio {
 public:
  // A registrar that challenges every REGISTER (digest, realm 127.0.0.1)
  // and takes the password given, and a proxy that routes INVITEs to the
  // registered users (404 for others), record-routing the dialogs.
  Kamailio(const std::string& dir, const std::string& password);
  ~Kamailio();
  bool Running() const { return up_; }
  uint16_t Port() const { return port_; }
  std::string Address() const { return "127.0.0.1:" + std::to_string(port_); }
  std::string Log() const;

 private:
  pid_t pid_ = -1;
  uint16_t port_ = 0;
  bool up_ = false;
  std::string log_;
};

// A SIPp run of a scenario file against (or waiting for) us; extra
// arguments follow the scenario's.
class Sipp {
 public:
  Sipp(const std::string& dir, const std::string& scenario, const std::vector<std::string>& args);
  ~Sipp();
  uint16_t Port() const { return port_; }
  // Its exit status once it ended (0: every step of the scenario passed),
  // -1 when it did not end in time.
  int Wait(std::chrono::seconds timeout);
  std::string Log() const;

 private:
  pid_t pid_ = -1;
  uint16_t port_ = 0;
  std::string log_, errors_, messages_;
};

// baresip as a telephone: account 200 on its own port, answering at once,
// playing a WAV file (8 kHz mono) into every call and dumping what it
// sends and receives to WAV files in dir ("dump-...-enc.wav",
// "dump-...-dec.wav"). Keys (digits) are typed on its UDP console.
class Baresip {
 public:
  Baresip(const std::string& dir, const std::string& playFile);
  ~Baresip();
  bool Running() const { return up_; }
  uint16_t Port() const { return port_; }
  void Type(const std::string& keys);
  std::string Log() const;
  // The dumped file whose name ends in suffix ("-dec.wav"), or "".
  std::string Dump(const std::string& suffix) const;

 private:
  pid_t pid_ = -1;
  uint16_t port_ = 0, console_ = 0;
  bool up_ = false;
  std::string dir_, log_;
};

// True once a UDP SIP server on 127.0.0.1:port answers an OPTIONS.
bool Answers(uint16_t port, std::chrono::milliseconds timeout);

}  // namespace corvane::test::sip
