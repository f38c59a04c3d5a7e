// corvane term: a serial terminal on ZtSerialPort.
#include "SerialOptions.h"

#include <corvane/common/ErrorNumbers.h>
#include <corvane/platform/vcl/Forms.h>

#include <QCoreApplication>
#include <QSocketNotifier>

#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>

namespace corvane::tool {
namespace {

using namespace corvane::serial;
using platform::vcl::TObject;

constexpr char kQuitKey = 0x1D;  // Ctrl-]
// The interval of the port's timer, whose handler ends an interactive session.
constexpr uint32_t kLingerMs = 500;

// Raw keys while alive, the terminal's own settings restored afterwards.
class RawStdin {
 public:
  RawStdin() {
    // Fails when stdin is not a terminal; active_ then stays false and the destructor changes
    // nothing.
    if (::tcgetattr(STDIN_FILENO, &saved_) != 0) return;
    termios raw = saved_;
    ::cfmakeraw(&raw);
    // cfmakeraw turns output processing off; without these flags a "\n" would move down a line but
    // not back to the first column.
    raw.c_oflag |= OPOST | ONLCR;  // keep our own messages readable
    active_ = ::tcsetattr(STDIN_FILENO, TCSANOW, &raw) == 0;
  }
  ~RawStdin() {
    if (active_) ::tcsetattr(STDIN_FILENO, TCSANOW, &saved_);
  }

 private:
  termios saved_{};
  bool active_ = false;
};

// The port as given, for the tool's error form: corvane term: PORT: error N: TEXT.
std::string gPortName;
// Reads gPortName, which RunTerm fills before it calls anything that can report a port error.
std::string PortError(int32_t error) { return "corvane term: " + gPortName + ": " + ErrorLine(error); }

// Flushes after each chunk, so a prompt without a line end shows at once.
void WriteOut(const void* data, size_t size) {
  std::fwrite(data, 1, size, stdout);
  std::fflush(stdout);
}

// --send/--expect: one exchange, exit status 0 when the answer came.
int RunScripted(ZtSerialPort& port, const std::string& send, const std::string& expect, uint32_t timeoutMs) {
  if (!send.empty()) {
    if (int32_t e = port.SendString(send)) {
      std::fprintf(stderr, "%s\n", PortError(e).c_str());
      return 1;
    }
  }
  // With --send alone, a successful send is the whole job.
  if (expect.empty()) return 0;
  using Clock = std::chrono::steady_clock;
  const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
  // Collects everything received, so an answer split between chunks is still found: "O" followed
  // by "K" matches "OK".
  std::string seen;
  while (Clock::now() < deadline) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    std::string chunk;
    // The deadline can pass between the loop's test and the subtraction. The lower bound of 1
    // keeps a negative rest from turning into a huge unsigned wait: -1 would become 4294967295 ms.
    const int32_t r = port.WaitResponse(chunk, 1, static_cast<uint32_t>(std::max<long long>(left, 1)));
    WriteOut(chunk.data(), chunk.size());
    seen += chunk;
    // Searched before the error is looked at, so an answer that arrived together with an error
    // still counts.
    if (seen.find(expect) != std::string::npos) return 0;
    // A wait that timed out is no failure here; the loop's own clock decides when to give up.
    if (r != 0 && r != errPortWaitTimeOut) {
      std::fprintf(stderr, "%s\n", PortError(r).c_str());
      return 1;
    }
  }
  std::fprintf(stderr, "corvane term: no \"%s\" within %u ms\n", expect.c_str(), timeoutMs);
  return 1;
}

// Runs the event loop with two sources: the port's handlers write what arrives to stdout, and the
// notifier sends stdin to the port. Either side can end the loop with app.quit(), and an error
// sets status to 1 first.
int RunInteractive(QCoreApplication& app, ZtSerialPort& port) {
  int status = 0;
  // Chooses between two modes: keys from a terminal are sent as they come, piped input is gathered
  // into lines.
  const bool keys = ::isatty(STDIN_FILENO);
  std::unique_ptr<RawStdin> raw;
  if (keys) {
    raw = std::make_unique<RawStdin>();
    if (Verbosity() > 0) std::fprintf(stderr, "connected; Ctrl-] ends\r\n");
  }
  port.OnReceiveData = [](TObject*, void* data, uint32_t size, uint32_t&) { WriteOut(data, size); };
  port.OnError = [&](TObject*, int32_t error) {
    std::fprintf(stderr, "\r\n%s\r\n", PortError(error).c_str());
    status = 1;
    app.quit();
  };
  // After the end of piped input, stay until the answers have stopped coming.
  port.SetOnTimer([&](TObject*) { app.quit(); });
  port.SetTimerInterval(kLingerMs);
  // Switched on after the handlers are in place, so no data arrives before there is something to
  // take it.
  port.SetMonitorReceiveData(true);

  std::string line;
  QSocketNotifier notifier(STDIN_FILENO, QSocketNotifier::Read);
  QObject::connect(&notifier, &QSocketNotifier::activated, [&] {
    char buf[1024];
    const ssize_t n = ::read(STDIN_FILENO, buf, sizeof buf);
    if (n <= 0) {
      // At the end of input stdin stays readable, so an enabled notifier would fire again and
      // again.
      notifier.setEnabled(false);
      // A last piped line without a newline is sent as it is, with no CR added.
      if (!line.empty()) port.SendString(line);
      port.TimerRestart();
      return;
    }
    std::string out;
    for (ssize_t i = 0; i < n; ++i) {
      // Only a terminal can quit this way; in piped input the same byte is data.
      if (keys && buf[i] == kQuitKey) {
        app.quit();
        return;
      }
      if (keys) {
        out += buf[i];
      } else if (buf[i] == '\n') {
        // A piped line goes out with the CR that the Enter key sends.
        out += line + '\r';
        line.clear();
      } else {
        // line outlives one call, so a line cut by the read is joined: "AT" and then "Z\n" go out
        // as "ATZ\r".
        line += buf[i];
      }
    }
    if (int32_t e = port.SendString(out)) {
      std::fprintf(stderr, "\r\n%s\r\n", PortError(e).c_str());
      status = 1;
      app.quit();
    }
  });
  app.exec();
  return status;
}

// Checks all options before it opens the port, so a usage mistake (status 2) never touches the
// device. Failures from the opening onwards give 1.
int RunTerm(int argc, char** argv) {
  Args args(argc, argv);
  auto app = MakeApplication(argc, argv);
  ZtSerialPort port(nullptr);
  gPortName = args.Get("port");
  std::string error, send, expect;
  if (!ApplySerialOptions(args, port, error)) {
    std::fprintf(stderr, "corvane term: %s\n", error.c_str());
    return 2;
  }
  if (!Unescape(args.Get("send"), send) || !Unescape(args.Get("expect"), expect)) {
    std::fprintf(stderr, "corvane term: bad escape in --send or --expect (\\r \\n \\t \\\\ \\xHH)\n");
    return 2;
  }
  // strtol yields 0 for text that is no number, so "abc" falls under the same refusal as 0.
  const long timeout = std::strtol(args.Get("timeout", "5000").c_str(), nullptr, 10);
  if (timeout <= 0) {
    std::fprintf(stderr, "corvane term: --timeout takes milliseconds above 0\n");
    return 2;
  }
  if (int32_t e = port.Open()) {
    std::fprintf(stderr, "%s%s\n", PortError(e).c_str(), SystemReason().c_str());
    return 1;
  }
  // Either option selects the scripted run; with --expect alone nothing is sent and it only
  // listens.
  if (args.Has("send") || args.Has("expect"))
    return RunScripted(port, send, expect, static_cast<uint32_t>(timeout));
  return RunInteractive(*app, port);
}

CommandRegistration reg{
    {"term",
     "term --port PORT [--baud N] [--data 5-8] [--parity none|odd|even|mark|space] [--stop 1|1.5|2]\n"
     "       [--flow none|rts|rtscts|xonxoff] [--send TEXT] [--expect TEXT] [--timeout MS]\n"
     "  PORT is COM1 ... COM16 or a device path. Without --send/--expect: what arrives goes to stdout,\n"
     "  stdin goes to the port (raw keys on a terminal, Ctrl-] ends; piped lines end in CR).\n"
     "  With them: sends TEXT once and exits 0 when the expected text arrives within MS (default 5000).\n"
     "  TEXT may hold \\r \\n \\t \\\\ and \\xHH.",
     "serial terminal; scriptable modem checks with --send/--expect", RunTerm}};

}  // namespace
}  // namespace corvane::tool
