// corvane fax status: what the servers on a queue do, from what they
// report in its database: their lines and the calls in progress, the
// depth of the queue, and how many calls of each line ended in a
// complete fax.
#include "Command.h"
#include "FaxServe.h"
#include "FaxStore.h"

#include <cstdio>

namespace corvane::tool::serve {

const char* const kStatusUsage = "fax status [--db URL]";

namespace {

std::string Ratio(int64_t ok, int64_t all) {
  if (all == 0) return "-";
  char buf[48];
  std::snprintf(buf, sizeof buf, "%lld/%lld (%.0f%%)", static_cast<long long>(ok), static_cast<long long>(all),
                100.0 * double(ok) / double(all));
  return buf;
}

std::string Age(int64_t ms) {
  const int64_t s = ms / 1000;
  char buf[32];
  if (s < 120)
    std::snprintf(buf, sizeof buf, "%llds", static_cast<long long>(s));
  else if (s < 7200)
    std::snprintf(buf, sizeof buf, "%lldm", static_cast<long long>(s / 60));
  else
    std::snprintf(buf, sizeof buf, "%lldh", static_cast<long long>(s / 3600));
  return buf;
}

}  // namespace

int RunFaxStatus(int argc, char** argv) {
  Args args(argc, argv);
  if (args.Positional().size() != 1) {
    std::fprintf(stderr, "usage: corvane %s\n", kStatusUsage);
    return 2;
  }
  auto store = OpenStore(args, "status");
  if (!store) return 1;
  int64_t due = 0;
  const auto depth = store->Depth(&due);
  const auto lines = store->Lines();
  const auto stats = store->Stats();
  if (!store->Error().empty()) {
    std::fprintf(stderr, "corvane fax status: %s\n", store->Error().c_str());
    return 1;
  }
  std::string queue;
  for (const auto& [state, count] : depth)
    queue += (queue.empty() ? "" : ", ") + std::to_string(count) + " " + state;
  std::printf("queue: %s%s\n", queue.empty() ? "empty" : queue.c_str(),
              due ? (" (" + std::to_string(due) + " due now)").c_str() : "");

  const int64_t now = NowMs();
  int inProgress = 0;
  std::printf("\n%-16s %4s  %-22s %-10s %6s  %s\n", "NODE", "LINE", "NAME", "STATE", "SINCE", "DETAIL");
  for (const LineReport& l : lines) {
    const bool silent = l.state != "stopped" && now - l.updated > 3 * kHeartbeatMs;
    const bool busy = !silent && l.state != "idle" && l.state != "stopped" && l.state != "ending";
    inProgress += busy ? 1 : 0;
    std::string detail = l.detail;
    if (silent) detail = "no report for " + Age(now - l.updated) + (detail.empty() ? "" : "; last: " + detail);
    std::printf("%-16s %4lld  %-22s %-10s %6s  %s\n", l.node.c_str(), static_cast<long long>(l.line), l.name.c_str(),
                silent ? "silent" : l.state.c_str(), Age(now - l.since).c_str(), detail.c_str());
  }
  std::printf("\ncalls in progress: %d\n", inProgress);
  std::printf("\n%-16s %4s  %-18s %-18s\n", "NODE", "LINE", "SENT OK", "RECEIVED OK");
  for (const LineStats& s : stats)
    std::printf("%-16s %4lld  %-18s %-18s\n", s.node.c_str(), static_cast<long long>(s.line),
                Ratio(s.sentOk, s.sent).c_str(), Ratio(s.receivedOk, s.received).c_str());
  return 0;
}

bool IsServerCommand(const std::string& name) {
  return name == "serve" || name == "queue" || name == "received" || name == "status";
}

std::string ServerUsage() { return std::string(kServeUsage) + "\n" + kQueueUsage + "\n" + kStatusUsage; }

int RunServerCommand(int argc, char** argv) {
  const std::string name = argc > 1 ? argv[1] : "";
  if (name == "serve") return RunFaxServe(argc, argv);
  if (name == "queue") return RunFaxQueue(argc, argv);
  if (name == "received") return RunFaxReceived(argc, argv);
  return RunFaxStatus(argc, argv);
}

}  // namespace corvane::tool::serve
