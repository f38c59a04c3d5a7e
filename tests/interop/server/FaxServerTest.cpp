// corvane fax serve on the virtual exchange, with the callers and the
// receivers in other processes: the tool's own fax send on AT modem lines,
// and efax on the server's external modem ports.
#include "EfaxPeer.h"
#include "FaxFixture.h"
#include "ServerFixture.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <thread>
#include <tuple>

using namespace std::chrono_literals;
using corvane::test::ReadFileBytes;
using corvane::test::TempDir;
using corvane::test::fax::FirstDifferentRow;
using corvane::test::fax::ReadPages;
using corvane::test::fax::WriteFaxFile;
namespace efax = corvane::test::efax;
namespace server = corvane::test::server;

namespace {

// A server with external modem ports, its queue in dir/fax.db.
struct Server {
  TempDir dir;
  std::string db = "sqlite:" + dir.File("fax.db");
  pid_t pid = -1;
  std::string Log() const { return ReadFileBytes(dir.File("serve.log")); }
  std::string Port(const std::string& number) const { return dir.File("modem" + number); }
  bool Start(const std::vector<std::string>& lines, const std::vector<std::string>& ports,
             std::vector<std::string> more = {}, const std::vector<std::string>& env = {}) {
    std::vector<std::string> argv{CORVANE_TOOL, "fax", "serve", "--lines"};
    argv.insert(argv.end(), lines.begin(), lines.end());
    for (const char* a : {"--spool", "SPOOL", "--db", "DB", "--id", "CORVANE SERVER", "--ring-ms", "500"}) argv.push_back(a);
    argv[argv.size() - 7] = dir.File("spool");
    argv[argv.size() - 5] = db;
    for (const std::string& p : ports) argv.insert(argv.end(), {"--external", p + "=" + Port(p)});
    argv.insert(argv.end(), more.begin(), more.end());
    pid = server::SpawnWith(argv, dir.File("serve.log"), env);
    return pid > 0 && server::WaitFor([&] { return Log().find("serving") != std::string::npos; }, 20s);
  }
  int Queue(std::vector<std::string> args) {
    args.insert(args.begin(), {"fax", "queue", "add"});
    args.insert(args.end(), {"--db", db});
    std::string out;
    const int status = server::Tool(args, &out);
    EXPECT_EQ(status, 0) << out;
    return status == 0 ? std::stoi(out.substr(4)) : 0;
  }
  std::string Received() const {
    std::string out;
    server::Tool({"fax", "received", "--db", db}, &out);
    return out;
  }
  // SIGTERM, and the exit status of the clean stop.
  int Stop(std::chrono::seconds limit = 30s) {
    if (pid > 0) kill(pid, SIGTERM);
    const int status = efax::Wait(pid, limit);
    pid = -1;
    return status;
  }
  ~Server() {
    if (pid > 0) efax::Wait(pid, 0s);  // kills it
  }
};

pid_t Efax(const std::string& port, std::vector<std::string> args, const std::string& log) {
  std::vector<std::string> argv{"efax", "-d", port, "-o1", "-l", "+1 555 0300", "-v", "ewin"};
  argv.insert(argv.end(), args.begin(), args.end());
  return efax::Spawn(argv, log);
}

// efax on a port, once it waits for calls.
pid_t EfaxReceiver(const std::string& port, const std::string& prefix, const std::string& log) {
  const pid_t pid = Efax(port, {"-iS0=1", "-w", "-r", prefix}, log);
  if (pid > 0 && !server::WaitFor([&] { return ReadFileBytes(log).find("waiting for activity") != std::string::npos; }, 20s))
    return -1;
  return pid;
}

}  // namespace

// Two callers at once, each a fax send of its own process calling
// through its external port, where the server's two lines are AT modems.
TEST(FaxServer, AnswersTwoAtModemLinesAtOnce) {
  Server s;
  auto sent1 = WriteFaxFile(s.dir.File("a.tif"), {{200, true}, {90, false}});
  auto sent2 = WriteFaxFile(s.dir.File("b.tif"), {{120, false}});
  std::vector<pid_t> callers;
  for (const auto& [port, file] : {std::pair{"300", "a.tif"}, std::pair{"400", "b.tif"}})
    callers.push_back(server::SpawnWith({CORVANE_TOOL, "fax", "send", s.dir.File(file), "--to", port, "--id",
                                         std::string("CALLER ") + port, "--external", std::string(port) + "=" + s.Port(port),
                                         "--dial-delay", "3", "--ring-ms", "500"},
                                        s.dir.File(std::string("send") + port + ".log"), {}));
  ASSERT_TRUE(server::WaitFor([&] { return efax::Exists(s.Port("300")) && efax::Exists(s.Port("400")); }, 20s));
  // The server's lines 2 and 3 (after the exchange's 0 and 1) are modems on those ports.
  ASSERT_TRUE(s.Start({"2", "3"}, {}, {}, {"CORVANE_REGISTRY=" + server::ModemRegistry(s.dir.Path(), {s.Port("300"), s.Port("400")})})) << s.Log();
  // Both calls under way at once, as `fax status` tells.
  std::string status;
  EXPECT_TRUE(server::WaitFor(
      [&] {
        server::Tool({"fax", "status", "--db", s.db}, &status);
        return server::Count(status, " receiving ") == 2;
      },
      60s))
      << status << s.Log();
  EXPECT_NE(status.find("calls in progress: 2"), std::string::npos) << status;
  for (const char* port : {"300", "400"})
    EXPECT_EQ(efax::Wait(callers[port[0] == '3' ? 0 : 1], 120s), 0)
        << ReadFileBytes(s.dir.File(std::string("send") + port + ".log")) << s.Log();
  ASSERT_TRUE(server::WaitFor([&] { return server::Count(s.Log(), "received fax") == 2; }, 20s)) << s.Log();
  const std::string log = s.Log();
  EXPECT_EQ(server::Count(log, ": complete, "), 2u) << log;
  const std::string list = s.Received();
  for (const auto& [from, pages, sent] : {std::tuple{"CALLER 300", 2u, &sent1}, std::tuple{"CALLER 400", 1u, &sent2}}) {
    // The record of each fax names the caller, its pages and its file.
    const auto row = list.find(std::string(from));
    ASSERT_NE(row, std::string::npos) << list;
    const auto begin = list.rfind('\n', row) + 1;
    const std::string line = list.substr(begin, list.find('\n', row) - begin);
    EXPECT_NE(line.find("complete"), std::string::npos) << line;
    const std::string file = line.substr(line.find(s.dir.File("spool/received/")));
    auto got = ReadPages(file);
    ASSERT_EQ(got.size(), pages) << line;
    for (size_t p = 0; p < pages; ++p) EXPECT_EQ(FirstDifferentRow(*(*sent)[p], *got[p]), -1) << from << " page " << p + 1;
    const std::string meta = ReadFileBytes(file.substr(0, file.size() - 4) + ".json");
    EXPECT_NE(meta.find("\"remote_id\": \"" + std::string(from) + "\""), std::string::npos) << meta;
    EXPECT_NE(meta.find("\"status\": \"complete\""), std::string::npos) << meta;
  }
  EXPECT_EQ(s.Stop(), 0) << s.Log();
  server::Tool({"fax", "status", "--db", s.db}, &status);
  EXPECT_EQ(server::Count(status, " stopped "), 2u) << status;
  EXPECT_EQ(server::Count(status, "-                  1/1 (100%)"), 2u) << status;
}

// A queued job goes to efax; a job to a number nobody answers is tried
// again after its back-off and fails with the error of its last attempt.
// Both jobs are one file, sent by two lines at once.
TEST(FaxServer, SendsQueuedJobsAndRetriesUntilTheAttemptsAreUsed) {
  ASSERT_TRUE(corvane::test::HaveProgram("efax")) << "efax is not installed (scripts/install-deps installs it)";
  Server s;
  auto sent = WriteFaxFile(s.dir.File("doc.tif"), {{150, true}, {90, false}});
  // Nobody is on the port of number 500: it rings unanswered.
  ASSERT_TRUE(s.Start({"0", "1"}, {"300", "500"}, {"--dial-rings", "3", "--poll", "0.2"})) << s.Log();
  const pid_t rx = EfaxReceiver(s.Port("300"), s.dir.File("rx"), s.dir.File("efax.log"));
  ASSERT_GT(rx, 0) << ReadFileBytes(s.dir.File("efax.log"));
  const int toEfax = s.Queue({s.dir.File("doc.tif"), "--to", "300"});
  const int unanswered = s.Queue({s.dir.File("doc.tif"), "--to", "500", "--attempts", "2", "--retry-delay", "1"});
  EXPECT_EQ(efax::Wait(rx, 120s), 0) << ReadFileBytes(s.dir.File("efax.log")) << s.Log();
  ASSERT_TRUE(server::WaitFor(
      [&] {
        return server::ShowField(s.db, toEfax, "state") == "done" &&
               server::ShowField(s.db, unanswered, "state") == "failed";
      },
      30s))
      << s.Log() << server::Show(s.db, toEfax) << server::Show(s.db, unanswered);
  EXPECT_EQ(server::ShowField(s.db, toEfax, "sent"), "2 pages at 14400 bit/s");
  for (int page = 1; page <= 2; ++page) {
    auto got = ReadPages(s.dir.File("rx.00" + std::to_string(page)));
    ASSERT_EQ(got.size(), 1u) << page;
    EXPECT_EQ(FirstDifferentRow(*sent[page - 1], *got[0]), -1) << page;
  }
  const std::string shown = server::Show(s.db, unanswered);
  EXPECT_EQ(server::ShowField(s.db, unanswered, "attempts"), "2 of 2");
  EXPECT_EQ(server::ShowField(s.db, unanswered, "error").rfind("301 no answer after 3 rings: Fax Time out", 0), 0u)
      << shown;
  // Its history: queued, two attempts a back-off apart, failed.
  std::vector<std::string> order{"queued     to 500", "sending    node", "queued     attempt 1 failed: error 301",
                                 "next try in 1 s", "sending    node", "failed     error 301 no answer after 3 rings"};
  size_t at = 0;
  for (const std::string& e : order) {
    at = shown.find(e, at);
    ASSERT_NE(at, std::string::npos) << e << "\n" << shown;
  }
  // One line sent the fax, the other tried twice; the queue holds what is left.
  std::string status;
  server::Tool({"fax", "status", "--db", s.db}, &status);
  EXPECT_NE(status.find("queue: 1 done, 1 failed\n"), std::string::npos) << status;
  EXPECT_NE(status.find("   0  1/1 (100%)         -"), std::string::npos) << status;
  EXPECT_NE(status.find("   1  0/2 (0%)           -"), std::string::npos) << status;
  EXPECT_EQ(s.Stop(), 0) << s.Log();
}

// A job sent from an AT modem line: the server's line 2 is a modem on a
// port of an exchange in another process, and efax waits on another port
// of that exchange.
TEST(FaxServer, SendsAJobFromAnAtModemLine) {
  ASSERT_TRUE(corvane::test::HaveProgram("efax")) << "efax is not installed (scripts/install-deps installs it)";
  Server s;
  auto sent = WriteFaxFile(s.dir.File("doc.tif"), {{150, true}});
  const pid_t exchange = server::SpawnWith({CORVANE_TOOL, "exchange", "--line", "300=" + s.Port("300"), "--line",
                                            "400=" + s.Port("400"), "--ring-ms", "500"},
                                           s.dir.File("exchange.log"), {});
  ASSERT_TRUE(server::WaitFor([&] { return efax::Exists(s.Port("300")) && efax::Exists(s.Port("400")); }, 20s))
      << ReadFileBytes(s.dir.File("exchange.log"));
  const pid_t rx = EfaxReceiver(s.Port("400"), s.dir.File("rx"), s.dir.File("efax.log"));
  ASSERT_GT(rx, 0) << ReadFileBytes(s.dir.File("efax.log"));
  ASSERT_TRUE(s.Start({"2"}, {}, {"--poll", "0.2"}, {"CORVANE_REGISTRY=" + server::ModemRegistry(s.dir.Path(), {s.Port("300")})}))
      << s.Log();
  const int job = s.Queue({s.dir.File("doc.tif"), "--to", "400"});
  EXPECT_EQ(efax::Wait(rx, 120s), 0) << ReadFileBytes(s.dir.File("efax.log")) << s.Log();
  ASSERT_TRUE(server::WaitFor([&] { return server::ShowField(s.db, job, "state") == "done"; }, 30s))
      << s.Log() << server::Show(s.db, job);
  auto got = ReadPages(s.dir.File("rx.001"));
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(FirstDifferentRow(*sent[0], *got[0]), -1);
  EXPECT_EQ(s.Stop(), 0) << s.Log();
  kill(exchange, SIGTERM);
  efax::Wait(exchange, 10s);
}

// SIGTERM while one fax arrives and a job goes out: the server stops at
// once, the job is back in the queue with no attempt counted, and the
// received pages stay in the spool with a record that says partial.
TEST(FaxServer, StopsCleanlyOnSigtermMidCall) {
  ASSERT_TRUE(corvane::test::HaveProgram("efax")) << "efax is not installed (scripts/install-deps installs it)";
  Server s;
  WriteFaxFile(s.dir.File("out.tif"), {{700, true}, {700, true}, {700, true}});
  std::vector<std::string> in;
  for (int p = 1; p <= 3; ++p) {
    in.push_back(s.dir.File("in" + std::to_string(p) + ".tif"));
    WriteFaxFile(in.back(), {{700, true}});
  }
  ASSERT_TRUE(s.Start({"0", "1"}, {"300", "400"})) << s.Log();
  const pid_t rx = EfaxReceiver(s.Port("400"), s.dir.File("rx"), s.dir.File("efax-rx.log"));
  ASSERT_GT(rx, 0) << ReadFileBytes(s.dir.File("efax-rx.log"));
  const int job = s.Queue({s.dir.File("out.tif"), "--to", "400"});
  std::vector<std::string> txArgs{"-t", "200"};  // line 1: line 0 is the job's
  txArgs.insert(txArgs.end(), in.begin(), in.end());
  const pid_t tx = Efax(s.Port("300"), txArgs, s.dir.File("efax-tx.log"));
  ASSERT_GT(rx, 0);
  ASSERT_GT(tx, 0);
  // Mid-call on both: the first page has arrived at each end.
  ASSERT_TRUE(server::WaitFor([&] { return efax::Exists(s.dir.File("spool/received/1.tif")) && efax::Exists(s.dir.File("rx.001")); },
                              120s))
      << s.Log();
  const auto stopAt = std::chrono::steady_clock::now();
  EXPECT_EQ(s.Stop(), 0) << s.Log();
  EXPECT_LT(std::chrono::steady_clock::now() - stopAt, 16s);
  efax::Wait(rx, 20s);
  efax::Wait(tx, 20s);

  EXPECT_EQ(server::ShowField(s.db, job, "state"), "queued") << server::Show(s.db, job);
  EXPECT_EQ(server::ShowField(s.db, job, "attempts"), "0 of 3");
  EXPECT_NE(server::Show(s.db, job).find("stopped during the call; back in the queue"), std::string::npos)
      << server::Show(s.db, job);
  const std::string list = s.Received();
  EXPECT_NE(list.find("partial"), std::string::npos) << list;
  EXPECT_NE(list.find("the server stopped during the call"), std::string::npos) << list;
  auto got = ReadPages(s.dir.File("spool/received/1.tif"));
  EXPECT_GE(got.size(), 1u);
  EXPECT_LT(got.size(), 3u);
  EXPECT_NE(s.Log().find("stopped\n"), std::string::npos) << s.Log();
}

// One server with forty lines faxes twenty jobs to itself, all at once:
// twenty sending and twenty receiving fax components in one process.
// Every page arrives as it was sent, each job's pages in the fax that
// names that job.
TEST(FaxServer, TwentyFaxesAtOnceEveryPageIntact) {
  Server s;
  constexpr int kJobs = 20;
  std::vector<std::vector<std::unique_ptr<corvane::tiff::TFaxGraphic>>> sent;
  for (int i = 0; i < kJobs; ++i) {
    // Pages of their own (heights differ), so that a mix-up shows.
    const std::string doc = s.dir.File("doc" + std::to_string(i) + ".tif");
    sent.push_back(WriteFaxFile(doc, {{60 + 4 * i, i % 2 == 0}}));
    // Lines 0-19 (numbers 100-119) take the jobs, to lines 20-39.
    ASSERT_EQ(s.Queue({doc, "--to", std::to_string(120 + i), "--id", "JOB " + std::to_string(i)}), i + 1);
  }
  std::vector<std::string> lines;
  for (int i = 0; i < 2 * kJobs; ++i) lines.push_back(std::to_string(i));
  ASSERT_TRUE(s.Start(lines, {}, {}, {"CORVANE_REGISTRY=" + server::ExchangeRegistry(s.dir.Path(), 2 * kJobs, 100)}))
      << s.Log();
  ASSERT_TRUE(server::WaitFor([&] { return server::Count(s.Log(), "received fax") == kJobs; }, 150s)) << s.Log();
  EXPECT_EQ(server::Count(s.Log(), ": done, 1 page at 14400 bit/s"), size_t(kJobs)) << s.Log();
  // All at once: every call began before the first one ended.
  EXPECT_LT(s.Log().rfind("dialling"), s.Log().find("received fax")) << s.Log();
  const std::string list = s.Received();
  for (int i = 0; i < kJobs; ++i) {
    const auto row = list.find("JOB " + std::to_string(i) + " ");
    ASSERT_NE(row, std::string::npos) << list;
    const auto begin = list.rfind('\n', row) + 1;
    const std::string line = list.substr(begin, list.find('\n', row) - begin);
    EXPECT_NE(line.find("complete"), std::string::npos) << line;
    auto got = ReadPages(line.substr(line.find(s.dir.File("spool/received/"))));
    ASSERT_EQ(got.size(), 1u) << line;
    EXPECT_EQ(FirstDifferentRow(*sent[size_t(i)][0], *got[0]), -1) << line;
  }
  EXPECT_EQ(s.Stop(), 0) << s.Log();
}

namespace {
long RssKb(pid_t pid) {
  const std::string status = ReadFileBytes("/proc/" + std::to_string(pid) + "/status");
  const auto at = status.find("VmRSS:");
  return at == std::string::npos ? -1 : std::stol(status.substr(at + 6));
}
}  // namespace

// The soak (scripts/load-tests runs it; too long for every run): 500 short
// jobs through one server of forty lines, the queue filled as it goes.
// Every job is done once and every fax received complete, no line is left
// busy, and the server's memory stays flat once it has warmed up.
TEST(FaxServerSoak, DISABLED_FiveHundredShortJobs) {
  Server s;
  constexpr int kJobs = 500, kPairs = 20;
  const std::string doc = s.dir.File("doc.tif");
  WriteFaxFile(doc, {{40, false}});
  // Lines 0-19 send, lines 20-39 only answer.
  std::vector<std::string> lines, receivers{"--poll", "0.2", "--receive-only"};
  for (int i = 0; i < kPairs; ++i) lines.push_back(std::to_string(i));
  for (int i = kPairs; i < 2 * kPairs; ++i) receivers.push_back(std::to_string(i));
  ASSERT_TRUE(s.Start(lines, {}, receivers,
                      {"CORVANE_REGISTRY=" + server::ExchangeRegistry(s.dir.Path(), 2 * kPairs, 100)}))
      << s.Log();
  long warm = -1;
  int queued = 0;
  const auto start = std::chrono::steady_clock::now();
  auto done = [&] { return server::Count(s.Log(), ": done, 1 page"); };
  while (done() < size_t(kJobs) && std::chrono::steady_clock::now() - start < 60min) {
    // Keep about two rounds' worth queued, to the receiving half of the lines.
    for (; queued < kJobs && queued < int(done()) + 2 * kPairs; ++queued)
      // A receiver still hanging up from its last call is busy: tried again soon.
      ASSERT_GT(s.Queue({doc, "--to", std::to_string(100 + kPairs + queued % kPairs), "--attempts", "20",
                         "--retry-delay", "1"}),
                0);
    if (warm < 0 && done() >= 100) warm = RssKb(s.pid);
    std::this_thread::sleep_for(1s);
  }
  const long end = RssKb(s.pid);
  const double minutes = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() / 60;
  std::printf("%d jobs in %.1f min, RSS %ld kB after 100 jobs, %ld kB at the end\n", kJobs, minutes, warm, end);
  EXPECT_EQ(done(), size_t(kJobs)) << s.Log().substr(s.Log().size() - 4000);
  EXPECT_EQ(server::Count(s.Log(), "received fax"), size_t(kJobs));
  EXPECT_EQ(server::Count(s.Log(), ": complete, 1 page"), size_t(kJobs));
  std::string status;
  ASSERT_TRUE(server::WaitFor(
      [&] {
        server::Tool({"fax", "status", "--db", s.db}, &status);
        return server::Count(status, " idle ") == size_t(2 * kPairs);
      },
      10s))
      << status;
  EXPECT_NE(status.find("queue: " + std::to_string(kJobs) + " done\n"), std::string::npos) << status;
  // Flat: no more than a tenth above what it had after the first hundred.
  EXPECT_LT(end, warm + warm / 10) << warm << " kB then " << end << " kB";
  EXPECT_EQ(s.Stop(), 0) << s.Log();
}

TEST(FaxServer, ArgumentErrorsAreReportedBeforeAnyLineOpens) {
  TempDir dir;
  struct Row {
    std::vector<std::string> args;
    const char* message;
  } rows[] = {
      {{"--spool", dir.Path()}, "--lines ID... is missing"},
      {{"--lines", "0", "x1"}, "--lines wants line ids (whole numbers), not \"x1\""},
      {{"--lines", "0", "--receive-only", "-1"}, "--receive-only wants line ids"},
      {{"--lines", "0"}, "--spool DIR is missing"},
      {{"--lines", "0", "--spool", dir.Path(), "--lease", "0.5"}, "--lease needs a number of seconds, at least 1"},
      {{"--lines", "0", "--spool", dir.Path(), "--external", "300"}, "--external wants NUMBER=PATH"},
      {{"--lines", "0", "--spool", dir.Path(), "--db", "postgresql://nobody@127.0.0.1:1/none?password=secret"},
       "postgresql://nobody@127.0.0.1:1/none?password=***: "},
  };
  for (const Row& r : rows) {
    std::vector<std::string> args{"fax", "serve"};
    args.insert(args.end(), r.args.begin(), r.args.end());
    std::string out;
    EXPECT_NE(server::Tool(args, &out), 0) << r.message;
    EXPECT_NE(out.find(r.message), std::string::npos) << r.message << "\n" << out;
    EXPECT_EQ(out.find("secret"), std::string::npos) << out;
  }
}
