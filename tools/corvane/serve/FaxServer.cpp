// corvane fax serve: the fax server. Every given line answers fax calls
// into the spool and sends the queue's jobs while it is free; SIGTERM (or
// Ctrl-C) stops it cleanly: a job under way goes back to the queue, a fax
// being received keeps the pages that have arrived, its record saying so.
#include "Command.h"
#include "FaxLine.h"
#include "FaxServe.h"
#include "PortSpecs.h"

#include <corvane/platform/tapi/VirtualExchange.h>

#include <QCoreApplication>
#include <QTimer>

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <memory>

namespace corvane::tool::serve {

const char* const kServeUsage =
    "fax serve --lines ID... [--receive-only ID...] --spool DIR [--db URL] [--node NAME] [--id TEXT] [--rings N] [--dial-rings N] "
    "[--lease S] [--poll S] [--ring-ms MS] [--external NUMBER=PATH]...";

namespace {

namespace tapi = corvane::platform::tapi;

std::atomic<bool> gStop{false};
void OnSignal(int) { gStop = true; }

int Bad(const std::string& text) {
  std::fprintf(stderr, "corvane fax serve: %s\n", text.c_str());
  return 2;
}

void Say(const std::string& text) {
  const std::time_t t = std::time(nullptr);
  std::tm tm{};
  localtime_r(&t, &tm);
  char stamp[16];
  std::strftime(stamp, sizeof stamp, "%H:%M:%S", &tm);
  std::printf("%s %s\n", stamp, text.c_str());
  std::fflush(stdout);
}

// An option of line ids takes every value up to the next option
// ("--lines 0 1 2", also "--lines 0,1"); the rest of argv is left for Args.
bool TakeLines(int& argc, char** argv, const std::string& option, std::vector<uint32_t>* lines, std::string* bad) {
  int out = 0;
  for (int i = 0; i < argc; ++i) {
    if (argv[i] != option) {
      argv[out++] = argv[i];
      continue;
    }
    for (; i + 1 < argc && std::string(argv[i + 1]).rfind("--", 0) != 0; ++i) {
      std::string list = argv[i + 1];
      for (size_t at = 0; at <= list.size();) {
        const size_t comma = std::min(list.find(',', at), list.size());
        const std::string id = list.substr(at, comma - at);
        long v = 0;
        if (!ParseWhole(id, 0, &v)) {
          *bad = id;
          return false;
        }
        if (std::find(lines->begin(), lines->end(), uint32_t(v)) == lines->end()) lines->push_back(uint32_t(v));
        at = comma + 1;
      }
    }
  }
  argc = out;
  return true;
}

class FaxServer {
 public:
  FaxServer(FaxStore& store, const ServeConfig& config) : store_(store), config_(config) {}

  bool Start(const std::vector<uint32_t>& lines) {
    for (uint32_t id : lines) {
      auto line = std::make_unique<FaxLine>(store_, config_, id, Say);
      if (!line->Open()) return false;
      line->OnIdle = [this](FaxLine&) { QTimer::singleShot(0, &context_, [this] { TakeJobs(); }); };
      line->OnChange = [this](FaxLine& l) { Report(l); };
      Report(*line);
      lines_.push_back(std::move(line));
    }
    if (int64_t n = store_.ReleaseNode(config_.node, "node " + config_.node + " started again; back in the queue"))
      Say(std::to_string(n) + " job" + (n == 1 ? "" : "s") + " of an earlier run of node " + config_.node +
          " back in the queue");
    CloseReceiving();
    Say("node " + config_.node + ": serving " + std::to_string(lines_.size()) + " line" +
        (lines_.size() == 1 ? "" : "s") + ", spool " + config_.spool);
    return true;
  }

  // The faxes an earlier run of this node was receiving when it died: what
  // reached the spool stays there, the record says how it ended.
  void CloseReceiving() {
    for (ReceivedFax fax : store_.Receiving(config_.node)) {
      std::error_code ec;
      const bool pages = !fax.file.empty() && std::filesystem::file_size(fax.file, ec) > 0 && !ec;
      if (!pages) fax.file.clear();
      fax.status = pages ? "partial" : "failed";
      fax.ended = fax.ended ? fax.ended : NowMs();
      fax.resultText = "node " + config_.node + " stopped during the call";
      if (store_.UpdateReceived(fax))
        Say("received fax " + std::to_string(fax.id) + " of an earlier run: " + fax.status);
    }
  }

  // Free lines take the jobs that are due, one each.
  void TakeJobs() {
    if (stopping_) return;
    for (auto& line : lines_) {
      if (!line->Idle() || std::find(config_.receiveOnly.begin(), config_.receiveOnly.end(), line->Line()) !=
                               config_.receiveOnly.end())
        continue;
      auto job = store_.Claim(config_.node, line->Line(), config_.leaseMs);
      if (!job) {
        if (!store_.Error().empty() && store_.Error() != lastError_) Say("the queue: " + store_.Error());
        lastError_ = store_.Error();
        break;  // nothing due (or the database is away): the next poll tries again
      }
      line->Send(*job);
    }
  }

  void Stop() {
    if (stopping_) return;
    stopping_ = true;
    Say("stopping");
    for (auto& line : lines_) line->Stop();
  }

  // What every line does, for `fax status`; also the node's sign of life.
  void ReportAll(const char* state = nullptr) {
    for (auto& line : lines_) Report(*line, state);
  }

  bool AllIdle() const {
    for (const auto& line : lines_)
      if (line->Now() != FaxLine::State::Idle) return false;
    return true;
  }

 private:
  void Report(FaxLine& line, const char* state = nullptr) {
    LineReport r{config_.node, line.Line(), line.Name(), state ? state : FaxLine::StateName(line.Now()), line.Detail(),
                 line.Since(), 0};
    if (!store_.ReportLine(r) && store_.Error() != lastError_) Say("the line report: " + (lastError_ = store_.Error()));
  }

  FaxStore& store_;
  const ServeConfig& config_;
  std::vector<std::unique_ptr<FaxLine>> lines_;
  QObject context_;
  bool stopping_ = false;
  std::string lastError_;
};

std::string DefaultNode() {
  char host[256] = {};
  gethostname(host, sizeof host - 1);
  return std::string(host) + ":" + std::to_string(getpid());
}

}  // namespace

int RunFaxServe(int argc, char** argv) {
  std::vector<uint32_t> lines, receiveOnly;
  std::string bad;
  if (!TakeLines(argc, argv, "--lines", &lines, &bad))
    return Bad("--lines wants line ids (whole numbers), not \"" + bad + "\"");
  if (!TakeLines(argc, argv, "--receive-only", &receiveOnly, &bad))
    return Bad("--receive-only wants line ids (whole numbers), not \"" + bad + "\"");
  for (uint32_t id : receiveOnly)
    if (std::find(lines.begin(), lines.end(), id) == lines.end()) lines.push_back(id);
  Args args(argc, argv);
  if (args.Positional().size() != 1) {
    std::fprintf(stderr, "usage: corvane %s\n", kServeUsage);
    return 2;
  }
  if (lines.empty()) return Bad("--lines ID... is missing");
  ServeConfig config;
  config.receiveOnly = receiveOnly;
  config.spool = args.Get("spool");
  if (config.spool.empty()) return Bad("--spool DIR is missing");
  config.node = args.Has("node") ? args.Get("node") : DefaultNode();
  if (config.node.empty()) return Bad("--node wants a name");
  config.faxId = args.Get("id");
  if (config.faxId.size() > 20) return Bad("--id has at most 20 characters");
  long rings = 1, dialRings = -1, ringMs = -1;
  double lease = 60, poll = 1;
  if (args.Has("rings") && !ParseWhole(args.Get("rings"), 0, &rings)) return Bad("--rings needs a whole number");
  if (args.Has("dial-rings") && !ParseWhole(args.Get("dial-rings"), 1, &dialRings))
    return Bad("--dial-rings needs a whole number of at least 1");
  if (args.Has("ring-ms") && !ParseWhole(args.Get("ring-ms"), 1, &ringMs))
    return Bad("--ring-ms needs a whole number of at least 1");
  if (args.Has("lease") && (!ParseSeconds(args.Get("lease"), &lease) || lease < 1))
    return Bad("--lease needs a number of seconds, at least 1");
  if (args.Has("poll") && (!ParseSeconds(args.Get("poll"), &poll) || poll < 0.05))
    return Bad("--poll needs a number of seconds, at least 0.05");
  config.rings = rings;
  config.leaseMs = int64_t(lease * 1000);

  std::vector<PortSpec> externals;
  if (std::string bad; !ParsePortSpecs(args.GetAll("external"), externals, &bad))
    return Bad("--external wants NUMBER=PATH, not '" + bad + "'");

  std::error_code ec;
  config.spool = std::filesystem::absolute(config.spool, ec).lexically_normal().string();
  if (!config.spool.empty() && config.spool.back() == '/') config.spool.pop_back();
  std::filesystem::create_directories(config.spool + "/received", ec);
  if (ec) {
    std::fprintf(stderr, "corvane fax serve: %s: %s\n", config.spool.c_str(), ec.message().c_str());
    return 1;
  }
  auto store = OpenStore(args, "serve");
  if (!store) return 1;

  auto app = MakeApplication(argc, argv);
  if (!tapi::Exchange().AddLines(PortLines(externals))) return Bad("an --external number is not a telephone number");
  if (ringMs > 0) tapi::Exchange().SetRingInterval(int(ringMs));
  config.ringMs = std::max(1, tapi::Exchange().RingInterval());
  // Give up a call after a minute of ringing unless told otherwise.
  config.dialRings = dialRings > 0 ? dialRings : std::max<long>(1, (60000 + config.ringMs - 1) / config.ringMs);
  std::vector<std::unique_ptr<tapi::ExternalModemPort>> ports;
  for (const auto& [number, path] : externals) {
    auto port = tapi::OpenExternalPort(number, path);
    if (port->Status() != 0) {
      std::fprintf(stderr, "corvane fax serve: line %s: cannot open the external port\n", number.c_str());
      return 1;
    }
    Say("line " + number + ": external modem on " + port->LinkPath());
    ports.push_back(std::move(port));
  }

  FaxServer server(*store, config);
  if (!server.Start(lines)) return 1;
  std::signal(SIGINT, OnSignal);
  std::signal(SIGTERM, OnSignal);
  QTimer watch, jobs;
  const auto stopBy = std::make_shared<std::chrono::steady_clock::time_point>();
  QObject::connect(&watch, &QTimer::timeout, [&] {
    if (gStop.exchange(false) && *stopBy == std::chrono::steady_clock::time_point()) {
      *stopBy = std::chrono::steady_clock::now() + std::chrono::seconds(15);
      server.Stop();
    }
    if (*stopBy != std::chrono::steady_clock::time_point() &&
        (server.AllIdle() || std::chrono::steady_clock::now() > *stopBy))
      QCoreApplication::quit();
  });
  QObject::connect(&jobs, &QTimer::timeout, [&] { server.TakeJobs(); });
  QTimer heartbeat;
  QObject::connect(&heartbeat, &QTimer::timeout, [&] { server.ReportAll(); });
  heartbeat.start(kHeartbeatMs);
  watch.start(100);
  jobs.start(int(poll * 1000));
  QTimer::singleShot(0, [&] { server.TakeJobs(); });
  QCoreApplication::exec();
  server.ReportAll("stopped");
  Say(server.AllIdle() ? "stopped" : "stopped with a call still open");
  return 0;
}

}  // namespace corvane::tool::serve
