// corvane exchange: the virtual exchange with external modem ports only, so
// that programs outside the process (efax, minicom ...) can call each other
// through it. Calls are printed as they happen.
#include "Command.h"

#include <corvane/platform/tapi/Tapi.h>
#include <corvane/platform/tapi/VirtualExchange.h>

#include <QCoreApplication>
#include <QTimer>

#include <csignal>
#include <cstdio>
#include <map>

namespace corvane::tool {
namespace {

using namespace corvane::platform::tapi;

volatile std::sig_atomic_t g_stop = 0;  // set by the signal handler, read by the event loop
std::map<DWORD_PTR, std::string>* g_numbers = nullptr;

const char* StateName(DWORD state) {
  switch (state) {
    case LINECALLSTATE_IDLE: return "idle";
    case LINECALLSTATE_OFFERING: return "offering";
    case LINECALLSTATE_DIALING: return "dialing";
    case LINECALLSTATE_PROCEEDING: return "proceeding";
    case LINECALLSTATE_RINGBACK: return "ringback";
    case LINECALLSTATE_BUSY: return "busy";
    case LINECALLSTATE_CONNECTED: return "connected";
    case LINECALLSTATE_DISCONNECTED: return "disconnected";
    default: return "other";
  }
}

void Print(DWORD, DWORD msg, DWORD_PTR instance, DWORD_PTR p1, DWORD_PTR, DWORD_PTR p3) {
  const std::string& number = (*g_numbers)[instance];
  if (msg == LINE_CALLSTATE) std::printf("%s: %s\n", number.c_str(), StateName(DWORD(p1)));
  if (msg == LINE_LINEDEVSTATE && p1 == LINEDEVSTATE_RINGING) std::printf("%s: ring %u\n", number.c_str(), unsigned(p3));
  std::fflush(stdout);
}

int RunExchange(int argc, char** argv) {
  Args args(argc, argv);
  std::vector<ExchangeLineConfig> lines;
  for (const std::string& spec : args.GetAll("line")) {
    auto eq = spec.find('=');
    if (eq == std::string::npos || eq == 0 || eq + 1 == spec.size()) {
      std::fprintf(stderr, "corvane exchange: --line takes NUMBER=PATH, not \"%s\"\n", spec.c_str());
      return 2;
    }
    ExchangeLineConfig c;
    c.number = spec.substr(0, eq);
    c.port = spec.substr(eq + 1);
    lines.push_back(c);
  }
  if (lines.empty()) {
    std::fprintf(stderr, "corvane exchange: give at least one --line NUMBER=PATH\n");
    return 2;
  }
  auto app = MakeApplication(argc, argv);
  if (!Exchange().Configure(lines)) {
    std::fprintf(stderr, "corvane exchange: a number is malformed or given twice\n");
    return 2;
  }
  Exchange().SetRingInterval(std::stoi(args.Get("ring", "3000")));
  std::map<DWORD_PTR, std::string> numbers;
  g_numbers = &numbers;
  HLINEAPP lineApp;
  DWORD count = 0;
  if (lineInitialize(&lineApp, 0, Print, "corvane exchange", &count) != 0) {
    std::fprintf(stderr, "corvane exchange: the telephony functions could not start\n");
    return 1;
  }
  for (DWORD d = 0; d < count; ++d) {
    numbers[d + 1] = lines[d].number;
    HLINE line;
    DWORD version;
    LINEEXTENSIONID ext;
    lineNegotiateAPIVersion(lineApp, d, TAPI_VERSION1_4, 0x00020009, &version, &ext);
    lineOpen(lineApp, d, &line, version, 0, d + 1, LINECALLPRIVILEGE_MONITOR, 0, nullptr);
    lineSetStatusMessages(line, LINEDEVSTATE_RINGING, 0);
  }
  std::signal(SIGINT, [](int) { g_stop = 1; });
  std::signal(SIGTERM, [](int) { g_stop = 1; });
  QTimer poll;
  QObject::connect(&poll, &QTimer::timeout, [] {
    if (g_stop) QCoreApplication::quit();
  });
  poll.start(100);
  for (auto& l : lines) std::printf("line %s at %s\n", l.number.c_str(), l.port.c_str());
  std::printf("exchange ready\n");
  std::fflush(stdout);
  QCoreApplication::exec();
  lineShutdown(lineApp);
  return 0;
}

CommandRegistration reg{{"exchange", "exchange --line NUMBER=PATH [--line NUMBER=PATH]... [--ring MS]",
                         "run the virtual exchange with external modem ports", RunExchange}};

}  // namespace
}  // namespace corvane::tool
