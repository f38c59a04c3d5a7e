#include "TerminalLine.h"

#include "CallMedia.h"

#include <corvane/platform/tapi/TapiProvider.h>

#include <QTimer>

#include <cstdio>
#include <map>

namespace corvane::platform::tapi::media {

namespace {
// How long an answering terminal waits for the caller to hang up after
// the procedure, and how long a terminal whose far end hung up mid-fax
// may take to end its procedure (T.30's T1 is 35 s).
constexpr int kCallerHangsUp = 3000, kFinishWithoutFarEnd = 40000;
// A procedure without a T.30 frame for this long has stalled (a page at
// 2400 bit/s takes up to a few minutes): the terminal hangs up. The
// terminal's own time-outs do not run while a noisy line looks like a
// carrier that never ends.
constexpr int kStalledSeconds = 240;

// Terminals by their callback token (GUI thread only): a notification or
// a finished procedure that comes after its terminal is gone finds none.
std::map<DWORD_PTR, TerminalLine*>& Terminals() {
  static std::map<DWORD_PTR, TerminalLine*> terminals;
  return terminals;
}
DWORD_PTR g_nextToken = 1;
}  // namespace

TerminalLine::TerminalLine(const Options& options) : options_(options), token_(g_nextToken++) {
  Terminals()[token_] = this;
  DWORD devices = 0;
  if (lineInitialize(&app_, 0, &TerminalLine::Callback, "reference fax terminal", &devices) != 0) return;
  const int index = Exchange().FindLine(options_.number);
  if (index < 0) return;
  line_ = static_cast<DWORD>(index);  // the exchange's lines come first
  DWORD ver = 0;
  LINEEXTENSIONID ext{};
  if ((status_ = lineNegotiateAPIVersion(app_, line_, 0x00010004, 0x00020002, &ver, &ext)) != 0) return;
  // A fax machine on a line takes every call that comes, whatever it was
  // dialled as.
  status_ = lineOpen(app_, line_, &hline_, ver, 0, token_, LINECALLPRIVILEGE_OWNER,
                     LINEMEDIAMODE_UNKNOWN | LINEMEDIAMODE_INTERACTIVEVOICE | LINEMEDIAMODE_AUTOMATEDVOICE |
                         LINEMEDIAMODE_DATAMODEM | LINEMEDIAMODE_G3FAX,
                     nullptr);
}

TerminalLine::~TerminalLine() {
  Terminals().erase(token_);
  if (terminal_) ExchangeCallMedia().SetDevice(line_, nullptr);
  if (call_) {
    lineDrop(call_, nullptr, 0);
    lineDeallocateCall(call_);
  }
  if (hline_) lineClose(hline_);
  if (app_) lineShutdown(app_);
}

// fn in ms on the GUI thread, unless the call is over by then or the
// terminal gone.
void TerminalLine::After(int ms, std::function<void()> fn) {
  const DWORD_PTR token = token_;
  const int serial = callSerial_;
  QTimer::singleShot(ms, [token, serial, fn = std::move(fn)] {
    auto it = Terminals().find(token);
    if (it != Terminals().end() && it->second->call_ && it->second->callSerial_ == serial) fn();
  });
}

void TerminalLine::Say(const std::string& text) {
  if (OnEvent) OnEvent(options_.number + ": " + text);
}

bool TerminalLine::Call() {
  if (status_ != 0 || !options_.sends || call_ || dialRequest_) return false;
  Say("calling " + options_.calls);
  ++callSerial_;
  reported_ = false;
  dialRequest_ = lineMakeCall(hline_, &call_, options_.calls.c_str(), 0, nullptr);
  if (dialRequest_ > 0) return true;
  dialRequest_ = 0;
  call_ = 0;
  Ended({true, -1, "the call could not be placed", 0, 0, 0, {}});
  return false;
}

void TerminalLine::Callback(DWORD device, DWORD message, DWORD_PTR instance, DWORD_PTR p1, DWORD_PTR p2, DWORD_PTR) {
  auto it = Terminals().find(instance);
  if (it == Terminals().end()) return;
  TerminalLine& t = *it->second;
  if (message == LINE_CALLSTATE) {
    t.OnCallState(device, static_cast<DWORD>(p1));
  } else if (message == LINE_REPLY && t.dialRequest_ && DWORD_PTR(t.dialRequest_) == p1) {
    t.dialRequest_ = 0;
    if (LONG(DWORD(p2)) < 0) {
      t.call_ = 0;
      t.Ended({true, -1, "the call could not be placed", 0, 0, 0, {}});
    }
  }
}

void TerminalLine::OnCallState(HCALL call, DWORD state) {
  switch (state) {
    case LINECALLSTATE_OFFERING:
      if (call_ || options_.sends) return;  // one call at a time; a sender takes none
      call_ = call;
      ++callSerial_;
      reported_ = false;
      Say("answering");
      lineAnswer(call_, nullptr, 0);
      break;
    case LINECALLSTATE_CONNECTED:
      if (call == call_) Connected();
      break;
    case LINECALLSTATE_BUSY:
    case LINECALLSTATE_DISCONNECTED:
      if (call != call_) return;
      if (!terminal_) {
        Ended({true, -1, state == LINECALLSTATE_BUSY ? "busy" : "no answer", 0, 0, 0, {}});
      } else if (!terminal_->Done()) {
        // A far end may hang up as soon as it has what it needs (DCN); the
        // terminal ends its procedure by itself (its own time-outs when the
        // far end went away mid-fax), heard out on a silent line.
        Say("far end hung up");
        After(kFinishWithoutFarEnd, [this] {
          Ended({true, -1, "the far end hung up", 0, 0, 0, {}});
          lineDrop(call_, nullptr, 0);
        });
        return;
      }
      lineDrop(call, nullptr, 0);
      break;
    case LINECALLSTATE_IDLE:
      if (call != call_) return;
      // A procedure that ended just before the call did is told now.
      if (terminal_ && terminal_->Done()) Ended(terminal_->Outcome());
      Say("idle");
      if (terminal_) ExchangeCallMedia().SetDevice(line_, nullptr);
      terminal_.reset();
      lineDeallocateCall(call);
      call_ = 0;
      break;
    default: break;
  }
}

// The call is up: the terminal takes the line's audio in place of its modem.
void TerminalLine::Connected() {
  Say("connected");
  FaxTerminal::Options o;
  o.calling = options_.sends;
  (options_.sends ? o.sendFile : o.receiveFile) = options_.file;
  try {
    terminal_ = std::make_shared<FaxTerminal>(o);
  } catch (const std::exception&) {
    Ended({true, -1, "the fax terminal cannot start", 0, 0, 0, {}});
    lineDrop(call_, nullptr, 0);
    return;
  }
  const DWORD_PTR token = token_;
  std::weak_ptr<FaxTerminal> weak = terminal_;
  terminal_->SetDoneHandler([token, weak](const FaxTerminal::Result& r) {
    PostToGuiThread([token, weak, r] {
      auto it = Terminals().find(token);
      auto terminal = weak.lock();
      if (it == Terminals().end() || !terminal || terminal != it->second->terminal_) return;
      TerminalLine& t = *it->second;
      t.Ended(r);
      // The caller hangs up at the end; the answering side gives it the
      // time to.
      if (t.options_.sends)
        lineDrop(t.call_, nullptr, 0);
      else
        t.After(kCallerHangsUp, [&t] { lineDrop(t.call_, nullptr, 0); });
    });
  });
  connectedAt_ = std::chrono::steady_clock::now();
  reported_ = false;
  ExchangeCallMedia().SetDevice(line_, terminal_);
  WatchProgress(-1, 0);
}

// Every few seconds while the call's procedure runs: hangs up when no
// frame came for kStalledSeconds.
void TerminalLine::WatchProgress(int frames, int stillFor) {
  After(5000, [this, frames, stillFor] {
    if (!terminal_ || terminal_->Done()) return;
    const int now = terminal_->Frames();
    const int still = now == frames ? stillFor + 5 : 0;
    if (still >= kStalledSeconds) {
      Ended({true, -1, "no T.30 frame for " + std::to_string(kStalledSeconds) + " s", 0, 0, 0, {}});
      lineDrop(call_, nullptr, 0);
      return;
    }
    WatchProgress(now, still);
  });
}

// The end of the call's procedure, told once.
void TerminalLine::Ended(const FaxTerminal::Result& result) {
  if (reported_) return;
  reported_ = true;
  ++finished_;
  last_ = result;
  const double seconds =
      terminal_ ? std::chrono::duration<double>(std::chrono::steady_clock::now() - connectedAt_).count() : 0;
  char text[256];
  std::snprintf(text, sizeof text, "fax done: %d (%s), %d pages %s at %d bit/s in %.1f s", result.code,
                result.text.c_str(), options_.sends ? result.pagesSent : result.pagesReceived,
                options_.sends ? "sent" : "received", result.bitRate, seconds);
  Say(text);
}

}  // namespace corvane::platform::tapi::media
