// corvane zmodem send|receive: ZModem file transfer on a serial port with
// ZtFile and ZtSerialPort. On a terminal the progress is a bar (file,
// bytes, percent, rate); otherwise one line per second and per file.
//
// With --stdio the line is the standard input and output, as a terminal
// program (minicom, picocom) runs an upload or download command on its own
// port; the messages then go to the standard error. Ctrl-C and SIGTERM
// cancel a session: the other side gets the cancel sequence.
#include "Command.h"
#include "SerialOptions.h"

#include <corvane/platform/vcl/SysUtils.h>
#include <corvane/serial/UnitZtSerialPort.h>
#include <corvane/transfer/UnitZtFile.h>

#include <QCoreApplication>
#include <QEventLoop>
#include <QTimer>

#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <functional>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

namespace corvane::tool {
namespace {

using namespace corvane::transfer;
using serial::ZtSerialPort;
using Clock = std::chrono::steady_clock;

const char* kUsage =
    "zmodem send (--port PORT [--baud N] | --stdio) FILE...\n"
    "zmodem receive (--port PORT [--baud N] | --stdio) [--dir DIR] [--existing rename|overwrite|newer|skip]\n"
    "               [--keep-dates] [--wait SECONDS]\n"
    "  PORT is COM1..COM16 or a device path; --stdio: the line is the standard input and output;\n"
    "  --wait ends a receive that saw no session in that time";

std::atomic<bool> gInterrupted{false};
void OnSignal(int) { gInterrupted = true; }

// Where messages go: the standard output, or the standard error when the
// standard output is the line.
FILE* gOut = stdout;

// Maps PORT to a COM number: "COMn" as it is; a device path (opened by
// its path, DevicePath) gives -1. 0 when it is neither.
int PortNumber(const std::string& port) {
  if (port.size() >= 4 && (port.rfind("COM", 0) == 0 || port.rfind("com", 0) == 0)) {
    int n = std::atoi(port.c_str() + 3);
    return n >= 1 && n <= 16 ? n : 0;
  }
  return !port.empty() && port[0] == '/' ? -1 : 0;
}

bool BaudRate(const std::string& text, serial::TBaudRate& rate) {
  if (text.empty()) return true;
  unsigned long n = std::strtoul(text.c_str(), nullptr, 10);
  for (int i = 0; i <= serial::br256000; ++i)
    if (serial::CBaudRates[i] == n) {
      rate = serial::TBaudRate(i);
      return true;
    }
  return false;
}

std::string BaseName(const std::string& path) { return path.substr(path.find_last_of('/') + 1); }

// Shows progress and collects what happened.
class TReport {
 public:
  explicit TReport(bool sending) : sending_(sending), tty_(::isatty(::fileno(gOut)) != 0) {}

  void State(TTransferState s, const std::string& name, int32_t param, ZtFile& file) {
    switch (s) {
      case tsFileSendBegin:
      case tsFileReceiveBegin:
        if (s == tsFileReceiveBegin && param == 1 && file.Transfer().SkipReason() != 0) {
          Line("refused " + name + ": " + file.Transfer().SkipReasonText());
          ++refused_;
        } else if (s == tsFileReceiveBegin && param == 1) {
          Line("skipped " + name);
          ++skipped_;
        } else {
          fileStart_ = Clock::now();
        }
        break;
      case tsFileSendRemoteSkipped:
        Line("skipped by the receiver " + name);
        ++skipped_;
        break;
      case tsFileSendDone:
      case tsFileReceiveDone:
        Line((sending_ ? "sent " : "received ") + name);
        ++done_;
        break;
      case tsFileReceiveBadPacket:
        ++bad_;
        break;
      case tsError:
        Line("error " + std::to_string(param) + ": " + file.GetErrorMsg(param) + (name.empty() ? "" : " (" + name + ")"));
        ++errors_;
        break;
      case tsSendModeEnd:
      case tsReceiveModeEnd:
        if (!file.Transfer().PartialFileName().empty())
          Line("unfinished: what arrived is kept in " + file.Transfer().PartialFileName());
        ended_ = true;
        aborted_ = param != 0;
        QCoreApplication::quit();
        break;
      default:
        break;
    }
  }

  void Progress(const std::string& name, uint32_t fileBytes, uint32_t filePerc) {
    auto now = Clock::now();
    double secs = std::chrono::duration<double>(now - fileStart_).count();
    double rate = secs > 0 ? fileBytes / secs : 0;
    char text[256];
    if (tty_) {
      // At most ten updates a second, and always the last one of a file.
      if (filePerc < 100 && now - lastBar_ < std::chrono::milliseconds(100)) return;
      lastBar_ = now;
      int bars = int(filePerc > 100 ? 100 : filePerc) / 5;
      std::snprintf(text, sizeof text, "\r%-24.24s [%-20.*s] %3u%% %10u B %8.1f KiB/s", BaseName(name).c_str(), bars,
                    "####################", filePerc, fileBytes, rate / 1024);
      std::fputs(text, gOut);
      std::fflush(gOut);
      barShown_ = true;
    } else if (now - lastLine_ >= std::chrono::seconds(1)) {
      lastLine_ = now;
      std::snprintf(text, sizeof text, "progress %s %u bytes %u%% %.0f B/s", name.c_str(), fileBytes, filePerc, rate);
      Line(text);
    }
  }

  void Line(const std::string& text) {
    if (barShown_) std::fputs("\n", gOut);
    barShown_ = false;
    std::fprintf(gOut, "%s\n", text.c_str());
    std::fflush(gOut);
  }

  bool ended_ = false, aborted_ = false;
  int done_ = 0, skipped_ = 0, refused_ = 0, errors_ = 0, bad_ = 0;

 private:
  bool sending_, tty_;
  bool barShown_ = false;
  Clock::time_point fileStart_ = Clock::now(), lastLine_{}, lastBar_{};
};

// --stdio: the port component opens devices, so a pseudo-terminal stands
// between it and the standard input and output; a thread carries the bytes.
// A terminal on the standard input is put into raw mode meanwhile.
class TStdioLine {
 public:
  ~TStdioLine() { Stop(); }

  // The device path of our end, or "" (with a message) when it failed.
  std::string Start() {
    master_ = ::posix_openpt(O_RDWR | O_NOCTTY);
    if (master_ < 0 || ::grantpt(master_) != 0 || ::unlockpt(master_) != 0) return Fail("no pseudo-terminal");
    const std::string path = ::ptsname(master_);
    // Raw at once: a pseudo-terminal starts cooked and would echo the line.
    // Our own descriptor of the slave stays open, so that the master never
    // fails its reads while the port is not open.
    slave_ = ::open(path.c_str(), O_RDWR | O_NOCTTY);
    termios t{};
    if (slave_ < 0 || ::tcgetattr(slave_, &t) != 0) return Fail("pseudo-terminal " + path);
    ::cfmakeraw(&t);
    ::tcsetattr(slave_, TCSANOW, &t);
    if (::tcgetattr(STDIN_FILENO, &saved_) == 0) {
      termios raw = saved_;
      ::cfmakeraw(&raw);
      rawStdin_ = ::tcsetattr(STDIN_FILENO, TCSANOW, &raw) == 0;
    }
    if (::pipe(stop_) != 0) return Fail("pipe");
    ::signal(SIGPIPE, SIG_IGN);
    thread_ = std::thread([this] { Carry(); });
    return path;
  }

  // True once the other side is gone (end of the standard input, or the
  // standard output refuses bytes).
  bool Gone() const { return gone_; }

  // After our end was closed: what is still on its way goes out, then the
  // thread ends.
  void Stop() {
    if (thread_.joinable()) {
      const char c = 1;
      [[maybe_unused]] auto r = ::write(stop_[1], &c, 1);
      thread_.join();
    }
    for (int& fd : {std::ref(master_), std::ref(slave_), std::ref(stop_[0]), std::ref(stop_[1])}) {
      if (fd >= 0) ::close(fd);
      fd = -1;
    }
    if (rawStdin_) ::tcsetattr(STDIN_FILENO, TCSANOW, &saved_);
    rawStdin_ = false;
  }

 private:
  std::string Fail(const std::string& what) {
    std::fprintf(stderr, "corvane zmodem: --stdio: %s: %s\n", what.c_str(), std::strerror(errno));
    return "";
  }

  static bool WriteAll(int fd, const char* data, ssize_t n) {
    while (n > 0) {
      ssize_t w = ::write(fd, data, size_t(n));
      if (w < 0 && errno == EINTR) continue;
      if (w < 0 && errno == EAGAIN) {
        pollfd p{fd, POLLOUT, 0};
        ::poll(&p, 1, 100);
        continue;
      }
      if (w <= 0) return false;
      data += w;
      n -= w;
    }
    return true;
  }

  void Carry() {
    char buf[16384];
    bool stopping = false, inOpen = true;
    for (;;) {
      pollfd fds[3] = {{inOpen ? STDIN_FILENO : -1, POLLIN, 0}, {master_, POLLIN, 0}, {stop_[0], POLLIN, 0}};
      // Once asked to stop, what our end still holds is carried out.
      if (::poll(fds, 3, stopping ? 0 : -1) < 0 && errno != EINTR) break;
      if (fds[2].revents) stopping = true;
      bool moved = false;
      if (fds[1].revents) {
        ssize_t n = ::read(master_, buf, sizeof buf);
        if (n > 0) {
          moved = true;
          if (!WriteAll(STDOUT_FILENO, buf, n)) gone_ = true;
        } else if (n == 0 || (errno != EAGAIN && errno != EINTR)) {
          break;
        }
      }
      if (inOpen && fds[0].revents) {
        ssize_t n = ::read(STDIN_FILENO, buf, sizeof buf);
        if (n > 0) {
          moved = true;
          WriteAll(master_, buf, n);
        } else if (n == 0 || (errno != EAGAIN && errno != EINTR)) {
          inOpen = false;
          gone_ = true;
        }
      }
      if (stopping && !moved) break;
    }
  }

  int master_ = -1;
  int slave_ = -1;
  int stop_[2] = {-1, -1};
  termios saved_{};
  bool rawStdin_ = false;
  std::atomic<bool> gone_{false};
  std::thread thread_;
};

int Run(int argc, char** argv) {
  if (argc < 2 || (std::string(argv[1]) != "send" && std::string(argv[1]) != "receive")) {
    std::fprintf(stderr, "usage: corvane %s\n", kUsage);
    return 2;
  }
  const bool sending = std::string(argv[1]) == "send";
  Args args(argc - 1, argv + 1);
  // Flags take no value: what follows one is a file to send.
  std::vector<std::string> files = args.Positional();
  for (const char* flag : {"stdio", "keep-dates"})
    if (args.Has(flag) && !args.Get(flag).empty()) files.push_back(args.Get(flag));
  const bool stdio = args.Has("stdio");
  if (stdio) gOut = stderr;
  auto app = MakeApplication(argc, argv);

  TStdioLine stdioLine;
  std::string portName = args.Get("port");
  if (stdio && (args.Has("port") || (portName = stdioLine.Start()).empty())) {
    if (args.Has("port")) std::fprintf(stderr, "corvane zmodem: --stdio and --port exclude each other\n");
    return 2;
  }
  const int com = PortNumber(portName);
  serial::TBaudRate rate = serial::br115200;
  if (com == 0 || !BaudRate(args.Get("baud"), rate)) {
    std::fprintf(stderr, "corvane zmodem: give --port COM1..COM16 or a device path, and a --baud the port knows\n");
    return 2;
  }
  const std::string existing = args.Get("existing", "rename");
  TReceiveExistingFiles policy = existing == "overwrite" ? efOverwrite
                                 : existing == "newer"   ? efOverwriteIfNewer
                                 : existing == "skip"    ? efSkip
                                                         : efCreateWithNewName;
  if (existing != "rename" && policy == efCreateWithNewName) {
    std::fprintf(stderr, "usage: corvane %s\n", kUsage);
    return 2;
  }
  ZtSerialPort port(nullptr);
  if (com > 0)
    port.ManualSettings().SetPort(serial::TPortNumber(com - 1));
  else
    port.ManualSettings().SetDevicePath(portName);
  port.ManualSettings().SetBaudRate(rate);
  port.ManualSettings().SetHardwareFlow(serial::hfNone);
  port.SetMaxReceiveSize(5120);
  port.SetMaxSendSize(5120);
  ZtFile file(nullptr);
  file.Transfer().SetLinkedTo(&port);
  TReport report(sending);
  file.OnTransferStateEvent = [&](TObject*, TTransferState s, const std::string& n, int32_t p) {
    report.State(s, n, p, file);
  };
  file.OnTransferProgress = [&](TObject*, TTransferOperation, const std::string& n, uint32_t, uint32_t fb,
                                uint32_t fp, uint32_t, uint32_t) {
    if (!n.empty()) report.Progress(n, fb, fp);
  };
  if (int32_t err = port.Open()) {
    std::fprintf(stderr, "corvane zmodem: %s: error %d: %s%s\n", portName.c_str(), err, file.GetErrorMsg(err).c_str(),
                 SystemReason().c_str());
    return 1;
  }

  int expected = 0;
  if (sending) {
    std::string names;
    for (const std::string& f : files) {
      names += (names.empty() ? "" : "|") + f;
      ++expected;
    }
    if (expected == 0) {
      std::fprintf(stderr, "usage: corvane %s\n", kUsage);
      return 2;
    }
    if (int32_t err = file.TransferSend(names)) {
      std::fprintf(stderr, "corvane zmodem: %s: error %d: %s%s\n", portName.c_str(), err, file.GetErrorMsg(err).c_str(),
                   err == errFileReadWrite ? " (a file of 4 GiB or more, or files of 4 GiB or more together: ZModem's positions "
                                "and sizes are 32-bit)"
                              : "");
      return 1;
    }
  } else {
    file.Transfer().SetReceiveFolder(args.Get("dir", "."));
    file.Transfer().SetReceiveExistingFiles(policy);
    file.Transfer().SetReceiveFileDateTime(args.Has("keep-dates") ? dtUseOriginal : dtUseCurrent);
    // Run by a terminal program, the sender has begun already: its session
    // start has gone by, so we answer at once.
    if (int32_t err = stdio ? file.TransferReceive() : file.TransferListenMode(true)) {
      std::fprintf(stderr, "corvane zmodem: %s: error %d: %s\n", portName.c_str(), err, file.GetErrorMsg(err).c_str());
      return 1;
    }
    if (int wait = std::atoi(args.Get("wait", "0").c_str()); wait > 0) {
      QTimer::singleShot(wait * 1000, [&] {
        if (file.TransferState() == zsListening) {
          report.Line("no session within " + std::to_string(wait) + " s");
          QCoreApplication::quit();
        }
      });
    }
  }
  // Ctrl-C and SIGTERM: a session is cancelled (the other side gets the
  // cancel sequence); a receive that waits for one just ends.
  std::signal(SIGINT, OnSignal);
  std::signal(SIGTERM, OnSignal);
  bool interrupted = false, lineGone = false;
  QTimer watch;
  QObject::connect(&watch, &QTimer::timeout, [&] {
    const bool signalled = gInterrupted.exchange(false);
    if (!signalled && !(stdio && stdioLine.Gone())) return;
    (signalled ? interrupted : lineGone) = true;
    if (file.TransferState() == zsSending || file.TransferState() == zsReceiving)
      file.TransferStop();  // ends the session; its end event quits
    if (file.TransferState() == zsListening || file.TransferState() == zsIdle) QCoreApplication::quit();
  });
  watch.start(50);
  app->exec();
  watch.stop();
  file.TransferListenMode(false);
  // Closing keeps what was written: a serial device sends its queue out
  // first, a pseudo-terminal keeps it for the reader. Only switching the
  // port's monitoring off would discard it, so the port closes first.
  port.Close();
  stdioLine.Stop();
  if (interrupted) report.Line("interrupted");
  if (lineGone) report.Line("the line is gone");
  if (report.bad_ > 0) report.Line(std::to_string(report.bad_) + " bad packets repeated");
  if (report.refused_ > 0) report.Line(std::to_string(report.refused_) + " offered files refused");
  bool ok = !interrupted && !lineGone && report.ended_ && !report.aborted_ && report.errors_ == 0 &&
            report.refused_ == 0 && (sending ? report.done_ == expected && report.skipped_ == 0 : true);
  return ok ? 0 : 1;
}

CommandRegistration reg{{"zmodem", kUsage, "send or receive files with ZModem on a serial port", Run}};

}  // namespace
}  // namespace corvane::tool
