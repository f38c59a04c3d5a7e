// corvane zmodem send|receive: ZModem file transfer on a serial port with
// ZtFile and ZtSerialPort. On a terminal the progress is a bar (file,
// bytes, percent, rate); otherwise one line per second and per file.
#include "Command.h"

#include <corvane/platform/vcl/SysUtils.h>
#include <corvane/serial/UnitZtSerialPort.h>
#include <corvane/transfer/UnitZtFile.h>

#include <QCoreApplication>
#include <QEventLoop>
#include <QTimer>

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace corvane::tool {
namespace {

using namespace corvane::transfer;
using serial::ZtSerialPort;
using Clock = std::chrono::steady_clock;

const char* kUsage =
    "zmodem send --port PORT [--baud N] FILE...\n"
    "zmodem receive --port PORT [--baud N] [--dir DIR] [--existing rename|overwrite|newer|skip] [--keep-dates]\n"
    "               [--wait SECONDS]\n"
    "  PORT is COM1..COM16 or a device path; --wait ends a receive that saw no session in that time";

// Maps PORT to a COM number: "COMn" as it is, a device path through the
// CORVANE_COM16 mapping. 0 when it is neither.
int PortNumber(const std::string& port) {
  if (port.size() >= 4 && (port.rfind("COM", 0) == 0 || port.rfind("com", 0) == 0)) {
    int n = std::atoi(port.c_str() + 3);
    return n >= 1 && n <= 16 ? n : 0;
  }
  if (port.empty() || port[0] != '/') return 0;
  ::setenv("CORVANE_COM16", port.c_str(), 1);
  return 16;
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
  explicit TReport(bool sending) : sending_(sending), tty_(::isatty(STDOUT_FILENO) != 0) {}

  void State(TTransferState s, const std::string& name, int32_t param, ZtFile& file) {
    switch (s) {
      case tsFileSendBegin:
      case tsFileReceiveBegin:
        if (s == tsFileReceiveBegin && param == 1) {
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
      std::fputs(text, stdout);
      std::fflush(stdout);
      barShown_ = true;
    } else if (now - lastLine_ >= std::chrono::seconds(1)) {
      lastLine_ = now;
      std::snprintf(text, sizeof text, "progress %s %u bytes %u%% %.0f B/s", name.c_str(), fileBytes, filePerc, rate);
      Line(text);
    }
  }

  void Line(const std::string& text) {
    if (barShown_) std::fputs("\n", stdout);
    barShown_ = false;
    std::printf("%s\n", text.c_str());
    std::fflush(stdout);
  }

  bool ended_ = false, aborted_ = false;
  int done_ = 0, skipped_ = 0, errors_ = 0, bad_ = 0;

 private:
  bool sending_, tty_;
  bool barShown_ = false;
  Clock::time_point fileStart_ = Clock::now(), lastLine_{}, lastBar_{};
};

// Lets our last header (or "OO") leave before the port closes: a line
// that is closed at once may lose what is still queued.
void Drain(ZtSerialPort& port) {
  const auto until = Clock::now() + std::chrono::seconds(2);
  while (port.IsOpened() && port.OutFreeSpace() < port.MaxSendSize() && Clock::now() < until)
    QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
  const auto settle = Clock::now() + std::chrono::milliseconds(400);
  while (Clock::now() < settle) QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
}

int Run(int argc, char** argv) {
  if (argc < 2 || (std::string(argv[1]) != "send" && std::string(argv[1]) != "receive")) {
    std::fprintf(stderr, "usage: corvane %s\n", kUsage);
    return 2;
  }
  const bool sending = std::string(argv[1]) == "send";
  Args args(argc - 1, argv + 1);
  auto app = MakeApplication(argc, argv);

  const int com = PortNumber(args.Get("port"));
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
  port.ManualSettings().SetPort(serial::TPortNumber(com - 1));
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
    std::fprintf(stderr, "corvane zmodem: %s: error %d: %s\n", args.Get("port").c_str(), err,
                 file.GetErrorMsg(err).c_str());
    return 1;
  }

  int expected = 0;
  if (sending) {
    std::string names;
    for (const std::string& f : args.Positional()) {
      names += (names.empty() ? "" : "|") + f;
      ++expected;
    }
    if (expected == 0) {
      std::fprintf(stderr, "usage: corvane %s\n", kUsage);
      return 2;
    }
    if (int32_t err = file.TransferSend(names)) {
      std::fprintf(stderr, "corvane zmodem: error %d: %s%s\n", err, file.GetErrorMsg(err).c_str(),
                   err == -93 ? " (files of 2 GiB and more cannot be sent)" : "");
      return 1;
    }
  } else {
    file.Transfer().SetReceiveFolder(args.Get("dir", "."));
    file.Transfer().SetReceiveExistingFiles(policy);
    file.Transfer().SetReceiveFileDateTime(args.Has("keep-dates") ? dtUseOriginal : dtUseCurrent);
    if (int32_t err = file.TransferListenMode(true)) {
      std::fprintf(stderr, "corvane zmodem: error %d: %s\n", err, file.GetErrorMsg(err).c_str());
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
  app->exec();
  file.TransferListenMode(false);
  Drain(port);
  if (report.bad_ > 0) report.Line(std::to_string(report.bad_) + " bad packets repeated");
  bool ok = report.ended_ && !report.aborted_ && report.errors_ == 0 &&
            (sending ? report.done_ == expected && report.skipped_ == 0 : true);
  return ok ? 0 : 1;
}

CommandRegistration reg{{"zmodem", kUsage, "send or receive files with ZModem on a serial port", Run}};

}  // namespace
}  // namespace corvane::tool
