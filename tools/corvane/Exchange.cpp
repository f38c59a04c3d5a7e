// corvane exchange: the virtual exchange with external modem ports only, so
// that programs outside the process can call and fax each other through it.
#include "Command.h"
#include "PortSpecs.h"

#include <corvane/common/ErrorNumbers.h>
#include <corvane/platform/tapi/AtModem.h>
#include <corvane/platform/tapi/VirtualExchange.h>
#include <corvane/platform/tapi/media/TerminalLine.h>

#include <QCoreApplication>
#include <QSocketNotifier>
#include <QTimer>

#include <fcntl.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <sstream>
#include <vector>

namespace corvane::tool {
namespace {

volatile std::sig_atomic_t g_stop = 0;
void OnSignal(int) { g_stop = 1; }

// A command line of the console: "unplug NUMBER" pulls the port's modem
// out, "replug NUMBER" plugs it in again.
void Console(const std::string& line, std::vector<std::unique_ptr<platform::tapi::ExternalModemPort>>& ports) {
  std::istringstream in(line);
  std::string verb, number;
  in >> verb >> number;
  if (verb.empty()) return;
  if (verb != "unplug" && verb != "replug") {
    std::printf("commands: unplug NUMBER, replug NUMBER\n");
    return;
  }
  for (auto& port : ports) {
    if (port->Number() != number) continue;
    const bool done = verb == "unplug" ? port->Unplug() : port->Replug();
    if (!done) std::printf("line %s: the modem is already %s\n", number.c_str(), port->Plugged() ? "in" : "out");
    return;
  }
  ReportError("exchange", "line " + number, errLineBadDeviceId, "no external port has that number");
}

// --NAME LEVEL, a number from low to high (0 when not given).
bool Level(const Args& args, const char* name, const char* what, float low, float high, float& level) {
  if (!args.Has(name)) return true;
  const std::string text = args.Get(name);
  char* end = nullptr;
  level = std::strtof(text.c_str(), &end);
  if (!text.empty() && *end == '\0' && level >= low && level <= high) return true;
  std::fprintf(stderr, "corvane exchange: --%s wants %s, not '%s'\n", name, what, text.c_str());
  return false;
}

// NUMBER=receive:FILE or NUMBER=send:FILE@NUMBER
bool TerminalSpec(const std::string& spec, platform::tapi::media::TerminalLine::Options& o) {
  const size_t eq = spec.find('=');
  if (eq == std::string::npos || eq == 0) return false;
  o.number = spec.substr(0, eq);
  const std::string what = spec.substr(eq + 1);
  if (what.rfind("receive:", 0) == 0) {
    o.sends = false;
    o.file = what.substr(8);
    return !o.file.empty();
  }
  if (what.rfind("send:", 0) != 0) return false;
  const size_t at = what.rfind('@');
  if (at == std::string::npos || at <= 5 || at + 1 == what.size()) return false;
  o.sends = true;
  o.file = what.substr(5, at - 5);
  o.calls = what.substr(at + 1);
  return true;
}

int RunExchange(int argc, char** argv) {
  // Only a standard input that is there is a console (a closed one would be
  // the number of the next file opened).
  const bool haveConsole = ::fcntl(STDIN_FILENO, F_GETFD) != -1;
  Args args(argc, argv);
  const std::vector<std::string> lines = args.GetAll("line");
  std::vector<platform::tapi::media::TerminalLine::Options> terminals;
  for (const std::string& t : args.GetAll("terminal")) {
    platform::tapi::media::TerminalLine::Options o;
    if (!TerminalSpec(t, o)) {
      std::fprintf(stderr,
                   "corvane exchange: --terminal wants NUMBER=receive:FILE or NUMBER=send:FILE@NUMBER, not '%s'\n",
                   t.c_str());
      return 2;
    }
    terminals.push_back(o);
  }
  if (lines.empty() && terminals.empty()) {
    std::fprintf(stderr, "corvane exchange: give at least one --line NUMBER=PATH or --terminal\n");
    return 2;
  }
  const double dialDelay = std::atof(args.Get("dial-delay", "1").c_str());
  auto app = MakeApplication(argc, argv);
  using namespace corvane::platform::tapi;
  std::vector<ExchangeLineConfig> configs;
  std::vector<std::pair<std::string, std::string>> ports;
  for (const std::string& l : lines) {
    auto eq = l.find('=');
    if (eq == std::string::npos || eq == 0 || eq + 1 == l.size()) {
      std::fprintf(stderr, "corvane exchange: --line wants NUMBER=PATH, not '%s'\n", l.c_str());
      return 2;
    }
    ExchangeLineConfig c;
    c.number = l.substr(0, eq);
    c.name = "External port " + c.number;
    configs.push_back(c);
    ports.emplace_back(c.number, l.substr(eq + 1));
  }
  for (const auto& t : terminals) {
    ExchangeLineConfig c;
    c.number = t.number;
    c.name = "Fax terminal " + t.number;
    configs.push_back(c);
  }
  if (args.Has("ring-ms")) Exchange().SetRingInterval(std::stoi(args.Get("ring-ms")));
  float noise = 0, loss = 0;
  if (!Level(args, "noise", "a level in dBm0 such as -40 (0: none)", -100, 0, noise) ||
      !Level(args, "loss", "a loss in dB such as 20 (0: none)", 0, 100, loss))
    return 2;
  Exchange().SetNoise(noise);
  Exchange().SetLoss(loss);
  AtModems().SetEnabled(false);  // the network only: the modems of the registry stay free
  if (!Exchange().Configure(configs)) {
    return ReportError("exchange", "exchange", -1, "it is already running in this program");
  }
  std::vector<std::unique_ptr<ExternalModemPort>> open;
  for (const auto& [number, path] : ports) {
    auto port = OpenExternalPort(number, path);
    if (port->Status() != 0) {
      return ReportLineFailure("exchange", number, port->Status());
    }
    port->OnEvent = [](const std::string& e) {
      std::printf("%s\n", e.c_str());
      std::fflush(stdout);
    };
    std::printf("line %s: modem on %s\n", number.c_str(), path.c_str());
    open.push_back(std::move(port));
  }
  std::vector<std::unique_ptr<media::TerminalLine>> faxes;
  for (const auto& t : terminals) {
    auto terminal = std::make_unique<media::TerminalLine>(t);
    if (terminal->Status() != 0) {
      return ReportLineFailure("exchange", t.number, terminal->Status());
    }
    terminal->OnEvent = [](const std::string& e) {
      std::printf("%s\n", e.c_str());
      std::fflush(stdout);
    };
    std::printf("line %s: fax terminal that %s %s\n", t.number.c_str(),
                t.sends ? ("sends to " + t.calls).c_str() : "receives into", t.file.c_str());
    faxes.push_back(std::move(terminal));
  }
  // The sending terminals call once the programs outside had time to open
  // their ports.
  QTimer::singleShot(int(dialDelay * 1000), [&faxes] {
    for (auto& f : faxes)
      if (f->Settings().sends) f->Call();
  });
  std::fflush(stdout);
  // Commands on standard input, one a line; the end of the input ends only
  // the console.
  std::string typed;
  QSocketNotifier console(STDIN_FILENO, QSocketNotifier::Read);
  console.setEnabled(haveConsole);
  QObject::connect(&console, &QSocketNotifier::activated, [&] {
    char buf[256];
    const ssize_t n = ::read(STDIN_FILENO, buf, sizeof buf);
    if (n <= 0) {
      console.setEnabled(false);
      return;
    }
    typed.append(buf, size_t(n));
    for (size_t eol; (eol = typed.find('\n')) != std::string::npos;) {
      Console(typed.substr(0, eol), open);
      typed.erase(0, eol + 1);
    }
    std::fflush(stdout);
  });
  std::signal(SIGINT, OnSignal);
  std::signal(SIGTERM, OnSignal);
  QTimer poll;
  QObject::connect(&poll, &QTimer::timeout, [] {
    if (g_stop) QCoreApplication::quit();
  });
  poll.start(100);
  QCoreApplication::exec();
  faxes.clear();
  open.clear();
  std::printf("exchange stopped\n");
  return 0;
}

CommandRegistration reg{{"exchange",
                         "exchange [--line NUMBER=PATH]... [--terminal NUMBER=receive:FILE.tif]...\n"
                         "         [--terminal NUMBER=send:FILE.tif@NUMBER]... [--dial-delay S] [--ring-ms MS] [--noise DBM0] [--loss DB]",
                         "run the virtual exchange with external modem ports", RunExchange}};

}  // namespace
}  // namespace corvane::tool
