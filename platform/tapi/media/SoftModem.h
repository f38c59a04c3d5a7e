// A Class 1 fax modem made of software: an ITU-T T.31 modem on the call
// audio whose AT side is a pseudo-terminal. A program (our serial port, or
// an outside fax program) opens the slave side, SlavePath(), and talks to
// it as to a modem on a serial line: AT commands, result codes, DLE-shielded
// HDLC frames and page data.
//
// What the modem asks of the telephone network (dial, answer, hang up) is
// reported through the control handler; the network answers with
// CallEvent() (ringing, connected, answered, busy, hang-up). Both run on the
// media thread; the handler must not call back into the modem directly.
#pragma once

#include "MediaEngine.h"

#include <functional>
#include <mutex>
#include <string>
#include <vector>

struct t31_state_s;
struct at_state_s;

namespace corvane::platform::tapi::media {

class SoftModem : public Endpoint {
 public:
  enum ControlOp { opCall, opAnswer, opHangup, opOffHook, opOnHook };
  struct Control {
    ControlOp op;
    std::string number;  // the dial string of opCall
  };
  // Call events of the network, as the modem's AT interpreter knows them.
  enum CallEventKind { ceAlerting = 1, ceConnected, ceAnswered, ceBusy, ceNoDialtone, ceNoAnswer, ceHangup };

  // Creates the pseudo-terminal (raw at once) and the modem. When linkPath is
  // given, a symbolic link of that name points at the slave.
  explicit SoftModem(const std::string& linkPath = {});
  ~SoftModem() override;

  const std::string& SlavePath() const { return slavePath_; }
  // A descriptor of the slave that the modem keeps open for its whole life,
  // so the master never sees EIO when a program closes the port.
  int SlaveFd() const { return slaveFd_; }

  // Called on the media thread after the modem asked for it.
  void SetControlHandler(std::function<void(const Control&)> handler);
  // Queues a network event for the modem (any thread).
  void CallEvent(CallEventKind event);

  void Service() override;
  void Transmit(int16_t* out, int samples) override;
  void Receive(const int16_t* in, int samples) override;

 private:
  static int AtTx(at_state_s* s, void* user, const uint8_t* buf, size_t len);
  static int ModemControl(t31_state_s* s, void* user, int op, const char* num);
  void FlushToProgram();

  t31_state_s* t31_ = nullptr;
  int masterFd_ = -1;
  int slaveFd_ = -1;
  std::string slavePath_;
  std::string linkPath_;
  bool cts_ = true;            // the modem can take more bytes from the program
  std::string toProgram_;      // bytes the pty could not take yet
  std::vector<Control> controls_;  // asked during the current frame

  std::mutex mutex_;  // guards the two members below
  std::function<void(const Control&)> handler_;
  std::vector<CallEventKind> events_;
};

}  // namespace corvane::platform::tapi::media
