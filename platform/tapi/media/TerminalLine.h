// A reference fax machine as a party on an exchange line: spandsp's T.30
// terminal (FaxTerminal) on the line's audio, answering the calls to its
// line and receiving into a TIFF file, or calling a number and sending a
// TIFF file. With it a program outside (efax, a fax component on an AT
// modem line) has an independent fax machine to fax with, and two of them
// are the yardstick of what the exchange's lines allow.
//
// A receiving terminal answers every call at once; each call writes the
// file anew. A sending terminal places its call when Call() is called and
// hangs up at the end of the procedure; the answering one waits a moment
// for the caller to. A far end that hangs up first leaves the terminal to
// end its procedure by itself. A procedure that has had no T.30 frame for
// four minutes has stalled (on a line so noisy that it never seems to fall
// silent, the terminal's own time-outs never run): the terminal hangs up. What happens is told as lines of text (OnEvent), the end of a
// procedure with the T.30 completion code, the pages, the rate and the
// seconds from the answer to the end.
//
// The line is a telephony application of its own; create it on the GUI
// thread while that thread runs a Qt event loop.
#pragma once

#include "FaxTerminal.h"

#include <corvane/platform/tapi/Tapi.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>

namespace corvane::platform::tapi::media {

class TerminalLine {
 public:
  struct Options {
    std::string number;    // the exchange line
    bool sends = false;
    std::string file;      // sent, or written with what arrives
    std::string calls;     // the number a sending terminal calls
  };
  explicit TerminalLine(const Options& options);
  ~TerminalLine();
  TerminalLine(const TerminalLine&) = delete;
  TerminalLine& operator=(const TerminalLine&) = delete;

  // 0 when the line is ready, else a LINEERR_ code (or -1: no such line).
  LONG Status() const { return status_; }
  const Options& Settings() const { return options_; }
  std::function<void(const std::string& event)> OnEvent;

  // A sending terminal places its call; false when it cannot (a call is
  // under way, the line is not ready or the terminal only receives).
  bool Call();
  // Procedures ended so far, and the outcome of the last one.
  int Finished() const { return finished_; }
  // T.30 frames of the call under way so far.
  int Frames() const { return terminal_ ? terminal_->Frames() : 0; }
  FaxTerminal::Result LastOutcome() const { return last_; }

 private:
  static void Callback(DWORD device, DWORD message, DWORD_PTR instance, DWORD_PTR p1, DWORD_PTR p2, DWORD_PTR p3);
  void OnCallState(HCALL call, DWORD state);
  void Connected();
  void Ended(const FaxTerminal::Result& result);
  void Say(const std::string& text);
  void After(int ms, std::function<void()> fn);
  void WatchProgress(int frames, int stillFor);

  Options options_;
  LONG status_ = -1;
  DWORD line_ = 0;
  HLINEAPP app_ = 0;
  HLINE hline_ = 0;
  HCALL call_ = 0;
  LONG dialRequest_ = 0;
  std::shared_ptr<FaxTerminal> terminal_;
  std::chrono::steady_clock::time_point connectedAt_;
  int finished_ = 0;
  bool reported_ = false;  // the current call's end has been told
  int callSerial_ = 0;     // which call a timer belongs to
  FaxTerminal::Result last_;
  DWORD_PTR token_ = 0;  // this terminal in the callback's table
};

}  // namespace corvane::platform::tapi::media
