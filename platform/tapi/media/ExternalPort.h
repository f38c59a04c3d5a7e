// An external modem port: an exchange line whose soft modem is offered to a
// program outside the process (efax, minicom ...) on a pseudo-terminal, with
// a link of a chosen name pointing at it. The port behaves as a modem on a
// telephone line: "ATD number" dials that number on the exchange, an
// incoming call rings ("RING"), "ATA" (or auto-answer with ATS0=n) answers,
// "ATH" hangs up, and the far end hanging up ends the carrier. The caller
// ID of an incoming call goes with its rings (shown after AT+VCID=1). A
// call placed or answered as a voice call (a dial string ending in ";",
// ATA in voice mode) is the one a following ATD or ATA of the fax modem
// continues. A voice dial string only dials digits: "ATD;" takes the line
// off hook and further "ATD<digits>;" add to the number, which the exchange
// routes as soon as it is one line's number and no other's beginning. A
// number that no line's begins with, or one left unfinished for the
// exchange's digit timeout, ends as an unknown number does (NO CARRIER).
// A program that closes the port, or dies, hangs up its call (the far end
// sees a disconnect at once) and leaves the modem reset for the next.
//
// The port is a telephony application of its own on its line; it must be
// created on the GUI thread while that thread runs a Qt event loop.
#pragma once

#include "CallMedia.h"

#include <corvane/platform/tapi/Tapi.h>
#include <corvane/platform/tapi/VirtualExchange.h>

#include <functional>
#include <memory>
#include <string>

class QTimer;

namespace corvane::platform::tapi::media {

class ExternalPort : public ExternalModemPort {
 public:
  // number: the exchange line; linkPath: the name the program opens.
  ExternalPort(const std::string& number, const std::string& linkPath);
  ~ExternalPort() override;
  ExternalPort(const ExternalPort&) = delete;
  ExternalPort& operator=(const ExternalPort&) = delete;

  LONG Status() const override { return status_; }
  const std::string& Number() const override { return number_; }
  const std::string& LinkPath() const override { return linkPath_; }
  bool Unplug() override;
  bool Replug() override;
  bool Plugged() const override { return status_ == 0 && !unplugged_; }

 private:
  static void Callback(DWORD device, DWORD message, DWORD_PTR instance, DWORD_PTR p1, DWORD_PTR p2, DWORD_PTR p3);
  void OnCallState(HCALL call, DWORD state, DWORD mode);
  void OnControl(const SoftModem::Control& c);  // GUI thread
  void Say(const std::string& text);
  void PassCallerId();
  void DialMore(const std::string& digits);
  void RouteDialled();
  void Unobtainable();

  std::string number_, linkPath_;
  LONG status_ = -1;
  DWORD line_ = 0;
  HLINEAPP app_ = 0;
  HLINE hline_ = 0;
  HCALL call_ = 0;
  bool outgoing_ = false;
  bool connected_ = false;
  LONG dialRequest_ = 0;  // the lineMakeCall under way
  bool dropOnReply_ = false;  // the program closed the port while it dialled
  // Dialling digit by digit: the number is not complete yet.
  bool collecting_ = false;
  std::string unsent_;     // digits dialled before the call was known
  LONG routeRequest_ = 0;  // the lineDial that completes the number
  std::unique_ptr<QTimer> digitTimer_;
  bool callerIdShown_ = false;  // set up for the rings of the current call
  bool unplugged_ = false;
  std::shared_ptr<SoftModem> modem_;
  std::shared_ptr<int> alive_ = std::make_shared<int>(0);  // for requests posted to the GUI thread
};

}  // namespace corvane::platform::tapi::media
