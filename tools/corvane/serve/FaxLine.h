// One line of the fax server: a ZtPhone on the line and a ZtFax on its
// calls. An idle line answers every fax call (at the given ring) into the
// spool, or takes a job from the queue and sends it; each call ends in a
// record (the job's attempt, the received fax) before the line is idle
// again.
#pragma once

#include "FaxStore.h"

#include <corvane/fax/UnitZtFax.h>
#include <corvane/telephony/UnitZtPhone.h>

#include <QTimer>

#include <chrono>
#include <functional>
#include <string>
#include <vector>

namespace corvane::tool::serve {

struct ServeConfig {
  std::string node, spool, faxId;
  std::vector<uint32_t> receiveOnly;  // lines that answer calls and send no jobs
  long rings = 1;          // answer at this ring
  long dialRings = 10;     // give up a call after this many rings
  int ringMs = 6000;       // the exchange's time between rings
  int64_t leaseMs = 60000;
};

class FaxLine {
 public:
  enum class State { Idle, Answering, Receiving, Dialling, Sending, Ending };

  FaxLine(FaxStore& store, const ServeConfig& config, uint32_t line, std::function<void(const std::string&)> say);
  ~FaxLine();
  // Opens the line; false (said why) when it cannot be opened.
  bool Open();
  uint32_t Line() const { return line_; }
  const std::string& Name() const { return name_; }
  State Now() const { return state_; }
  static const char* StateName(State s);
  // What the call under way is: "receiving from +1 555 0300", "sending job 4 to 300".
  std::string Detail() const;
  bool Idle() const { return state_ == State::Idle && !ringing_ && !hangingUp_; }
  // Starts sending a job taken from the queue (the line is idle).
  void Send(const FaxJob& job);
  // The server is stopping: a job under way goes back to the queue, a
  // fax being received ends and keeps what has arrived.
  void Stop();
  // Since when the line is in its state (ms since 1970).
  int64_t Since() const { return since_; }
  // Called when the call has ended and the records are written.
  std::function<void(FaxLine&)> OnIdle;
  // Called when the state or the detail has changed.
  std::function<void(FaxLine&)> OnChange;

 private:
  void OnLineState(telephony::TLineState s, int32_t p);
  void OnFaxState(fax::TFaxState s, int32_t p, const std::string& t);
  void StartFax();
  void StartReceive();
  void EndSend(int64_t error, const std::string& why, bool final = false);
  void EndReceive(int64_t result);
  void RenewLease();
  void Hangup();
  void SetState(State s);
  void Changed();
  void Say(const std::string& text) { say_("line " + std::to_string(line_) + ": " + text); }

  FaxStore& store_;
  const ServeConfig& config_;
  uint32_t line_;
  std::function<void(const std::string&)> say_;
  std::string name_;
  telephony::ZtPhone phone_;
  fax::ZtFax fax_;
  QObject context_;  // owns the line's deferred steps, so that none outlives it
  QTimer lease_, ringLimit_;
  State state_ = State::Idle;
  bool ringing_ = false, hangingUp_ = false, faxStarted_ = false, stopping_ = false;
  bool released_ = false;  // the job is no longer ours to finish (given back, cancelled, lost)
  // The call under way.
  FaxJob job_;
  std::string sending_;  // the call's own copy of the job's file
  ReceivedFax rx_;
  int64_t firstError_ = 0;
  std::string rate_, remoteId_;
  int64_t pages_ = 0;
  int64_t since_ = NowMs(), callStarted_ = 0;
};

}  // namespace corvane::tool::serve
