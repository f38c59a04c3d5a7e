// Fax servers (nodes) on one PostgreSQL queue. Two nodes, each with its
// own exchange and an efax receiver on its external port 300: a job goes
// out exactly once, from the other node when the one sending it is killed.
// A farm of three nodes on SIP lines behind Kamailio's dispatcher: calls
// spread over the nodes both ways, and a node killed mid-call loses no job
// and no fax.
#include "EfaxPeer.h"
#include "FaxFixture.h"
#include "PostgresCluster.h"
#include "ServerFixture.h"
#include "SipPeers.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>

using namespace std::chrono_literals;
using corvane::test::ReadFileBytes;
using corvane::test::TempDir;
using corvane::test::fax::FirstDifferentRow;
using corvane::test::fax::ReadPages;
using corvane::test::fax::WriteFaxFile;
namespace efax = corvane::test::efax;
namespace server = corvane::test::server;

namespace {

struct Node {
  std::string name, dir;
  pid_t pid = -1, efax = -1;
  std::string Log() const { return ReadFileBytes(dir + "/serve.log"); }
  std::string EfaxLog() const { return ReadFileBytes(dir + "/efax.log"); }
  bool Start(const std::string& db) {
    std::filesystem::create_directories(dir);
    pid = server::SpawnWith({CORVANE_TOOL, "fax", "serve", "--lines", "1", "--spool", dir + "/spool", "--db", db,
                             "--node", name, "--lease", "3", "--poll", "0.2", "--dial-rings", "2", "--ring-ms", "500",
                             "--external", "300=" + dir + "/modem"},
                            dir + "/serve.log", {});
    return pid > 0;
  }
  bool Ready() const { return Log().find("serving") != std::string::npos; }
  bool StartEfax() {
    efax = efax::Spawn({"efax", "-d", dir + "/modem", "-o1", "-iS0=1", "-w", "-r", dir + "/rx", "-v", "ewin"},
                       dir + "/efax.log");
    return efax > 0 && server::WaitFor([&] { return EfaxLog().find("waiting for activity") != std::string::npos; }, 20s);
  }
  ~Node() {
    if (pid > 0) efax::Wait(pid, 0s);
    if (efax > 0) efax::Wait(efax, 0s);
  }
};

}  // namespace

TEST(FaxFarm, AKilledNodesJobGoesOutFromTheOtherExactlyOnce) {
  ASSERT_TRUE(corvane::test::HaveProgram("efax")) << "efax is not installed (scripts/install-deps installs it)";
  server::PostgresCluster pg;
  CORVANE_REQUIRE_POSTGRES(pg);
  TempDir dir;
  Node a{"node-a", dir.File("a")}, b{"node-b", dir.File("b")};
  // Both start at once: one migrates the new database, the other waits for it.
  ASSERT_TRUE(a.Start(pg.Url()) && b.Start(pg.Url()));
  ASSERT_TRUE(server::WaitFor([&] { return a.Ready() && b.Ready(); }, 20s)) << a.Log() << b.Log();
  ASSERT_TRUE(a.StartEfax()) << a.EfaxLog();
  ASSERT_TRUE(b.StartEfax()) << b.EfaxLog();

  auto sent = WriteFaxFile(dir.File("doc.tif"), {{500, true}, {200, false}});
  std::string out;
  ASSERT_EQ(server::Tool({"fax", "queue", "add", dir.File("doc.tif"), "--to", "300", "--db", pg.Url()}, &out), 0) << out;
  // A job nobody answers (line 0 is nobody's on either node), taken by
  // whichever node is free, once.
  ASSERT_EQ(server::Tool({"fax", "queue", "add", dir.File("doc.tif"), "--to", "100", "--attempts", "1", "--db", pg.Url()},
                         &out),
            0)
      << out;

  // Whichever node took job 1 is killed once its first page is through.
  std::string first;
  ASSERT_TRUE(server::WaitFor([&] { return !(first = server::ShowField(pg.Url(), 1, "node")).empty(); }, 20s));
  Node& dead = first.rfind("node-a", 0) == 0 ? a : b;
  Node& alive = &dead == &a ? b : a;
  ASSERT_TRUE(server::WaitFor([&] { return efax::Exists(dead.dir + "/rx.001"); }, 60s)) << dead.Log() << dead.EfaxLog();
  kill(dead.pid, SIGKILL);
  efax::Wait(dead.pid, 10s);
  dead.pid = -1;
  // The dead node's line falls silent in `fax status`.
  std::string status;
  EXPECT_TRUE(server::WaitFor(
      [&] {
        server::Tool({"fax", "status", "--db", pg.Url()}, &status);
        const auto row = status.find("\n" + dead.name + " ");
        return row != std::string::npos && status.substr(row, status.find('\n', row + 1) - row).find(" silent ") !=
                                               std::string::npos;
      },
      15s))
      << status;

  ASSERT_TRUE(server::WaitFor([&] { return server::ShowField(pg.Url(), 1, "state") == "done"; }, 90s))
      << server::Show(pg.Url(), 1) << alive.Log() << alive.EfaxLog();
  const std::string shown = server::Show(pg.Url(), 1);
  EXPECT_EQ(server::ShowField(pg.Url(), 1, "node").rfind(alive.name, 0), 0u) << shown;
  EXPECT_EQ(server::ShowField(pg.Url(), 1, "attempts"), "1 of 3") << shown;
  std::vector<std::string> order{"sending    node " + dead.name, "queued     the lease of node " + dead.name + " ran out",
                                 "sending    node " + alive.name, "done       2 pages at 14400 bit/s"};
  size_t at = 0;
  for (const std::string& e : order) {
    at = shown.find(e, at);
    ASSERT_NE(at, std::string::npos) << e << "\n" << shown;
  }
  EXPECT_EQ(server::Count(shown, "sending    node"), 2u) << shown;
  for (int page = 1; page <= 2; ++page) {
    auto got = ReadPages(alive.dir + "/rx.00" + std::to_string(page));
    ASSERT_EQ(got.size(), 1u) << page;
    EXPECT_EQ(FirstDifferentRow(*sent[page - 1], *got[0]), -1) << page;
  }
  // The other job: one attempt, by one node.
  ASSERT_TRUE(server::WaitFor([&] { return server::ShowField(pg.Url(), 2, "state") == "failed"; }, 30s))
      << server::Show(pg.Url(), 2);
  EXPECT_EQ(server::Count(server::Show(pg.Url(), 2), "sending    node"), 1u) << server::Show(pg.Url(), 2);
  kill(alive.pid, SIGTERM);
  EXPECT_EQ(efax::Wait(alive.pid, 20s), 0) << alive.Log();
  alive.pid = -1;
}

namespace {

// A UDP port on address that nothing uses now.
uint16_t FreePort(const std::string& address) { return corvane::test::sip::FreeUdpPortOn(address); }

// A `corvane fax serve` on SIP lines of its own: each line listens on
// address:port and sends its calls to the proxy. With no exchange lines in
// its registry the process has the exchange's two default lines first, so
// its SIP lines are 2, 3, ...
struct SipServer {
  std::string name, dir, address;
  std::vector<uint16_t> ports;
  pid_t pid = -1;

  SipServer(const std::string& name, const std::string& dir, const std::string& address, int lines)
      : name(name), dir(dir), address(address) {
    for (int i = 0; i < lines; ++i) ports.push_back(FreePort(address));
  }
  ~SipServer() {
    if (pid > 0) efax::Wait(pid, 0s);
  }
  std::vector<std::string> Lines() const {
    std::vector<std::string> out;
    for (size_t i = 0; i < ports.size(); ++i) out.push_back(std::to_string(i + 2));
    return out;
  }
  std::string Log() const { return ReadFileBytes(dir + "/serve.log"); }
  bool Ready() const { return Log().find("serving") != std::string::npos; }
  bool Start(const std::string& proxy, const std::string& db, std::vector<std::string> extra) {
    std::filesystem::create_directories(dir);
    std::ofstream reg(dir + "/registry.ini");
    reg << "[hkey_local_machine]\n__key__=1\nsoftware\\__key__=1\nsoftware\\corvane\\__key__=1\n"
           "software\\corvane\\sip\\__key__=1\n";
    for (size_t i = 0; i < ports.size(); ++i) {
      char key[64];
      std::snprintf(key, sizeof key, "software\\corvane\\sip\\%02zu\\", i);  // the lines in key order
      reg << key << "__key__=1\n"
          << key << "user=" << name << "-" << i << "\n"
          << key << "listen=" << address << ":" << ports[i] << "\n"
          << key << "proxy=" << proxy << "\n";
    }
    reg.close();
    std::vector<std::string> argv{CORVANE_TOOL, "fax", "serve", "--lines"};
    for (const auto& l : Lines()) argv.push_back(l);
    for (const auto& a : std::vector<std::string>{"--spool", dir + "/spool", "--db", db, "--node", name, "--lease", "3",
                                                  "--poll", "0.2", "--dial-rings", "3"})
      argv.push_back(a);
    argv.insert(argv.end(), extra.begin(), extra.end());
    pid = server::SpawnWith(argv, dir + "/serve.log", {"CORVANE_REGISTRY=" + dir + "/registry.ini"});
    return pid > 0;
  }
};

// Kamailio in front of the farm: calls to 500 are spread round-robin over
// the farm's lines (set 1), calls to 700 over the far end's (set 2). A
// line that is busy (486) or does not answer passes the call on to the
// next; one that does not answer, or no longer answers the dispatcher's
// OPTIONS, is left out until it answers again.
struct Dispatcher {
  pid_t pid = -1;
  uint16_t port = 0;
  std::string log;
  bool up = false;
  Dispatcher(const std::string& dir, const std::map<int, std::vector<std::string>>& sets) {
    port = corvane::test::sip::FreeUdpPort();
    const std::string list = dir + "/dispatcher.list", cfg = dir + "/kamailio.cfg", run = dir + "/kamailio-run";
    std::filesystem::create_directories(run);
    std::ofstream out(list);
    for (const auto& [set, dests] : sets)
      for (const auto& d : dests) out << set << " sip:" << d << "\n";
    out.close();
    std::ofstream(cfg) << corvane::test::sip::KamailioConfigHead(port, 4, {"dispatcher"}) << R"CFG(max_branches=30
modparam("tm", "fr_timer", 2000)
modparam("dispatcher", "flags", 2)
modparam("dispatcher", "list_file", ")CFG" << list << R"CFG(")
modparam("dispatcher", "ds_ping_interval", 1)
modparam("dispatcher", "ds_probing_threshold", 1)
modparam("dispatcher", "ds_inactive_threshold", 1)
modparam("dispatcher", "ds_probing_mode", 1)
modparam("dispatcher", "ds_ping_from", "sip:dispatcher@127.0.0.1:)CFG" << port << R"CFG(")
request_route {
  if (!mf_process_maxfwd_header("10")) { sl_send_reply("483", "Too Many Hops"); exit; }
  if (is_method("OPTIONS") && $rU == "probe") { sl_send_reply("200", "OK"); exit; }
  if (has_totag()) {
    if (loose_route()) { t_relay(); exit; }
    if (is_method("ACK")) { if (t_check_trans()) t_relay(); exit; }
    sl_send_reply("404", "Not here"); exit;
  }
  if (is_method("CANCEL")) { if (t_check_trans()) t_relay(); exit; }
  if (!is_method("INVITE")) { sl_send_reply("405", "Method Not Allowed"); exit; }
  if ($rU == "500") $var(set) = 1;
  else if ($rU == "700") $var(set) = 2;
  else { sl_send_reply("404", "Not Found"); exit; }
  if (!ds_select_dst("$var(set)", "4")) { sl_send_reply("503", "No line up"); exit; }
  xlog("L_INFO", "call $ci to $rU: $du\n");
  record_route();
  t_on_failure("NEXT");
  t_relay();
}
failure_route[NEXT] {
  if (t_is_canceled()) exit;
  if (t_branch_timeout() && !t_branch_replied()) ds_mark_dst("ip");
  if (ds_next_dst()) {
    xlog("L_INFO", "call $ci to $rU: passed on to $du\n");
    t_on_failure("NEXT");
    t_relay();
  }
}
)CFG";
    log = dir + "/kamailio.log";
    pid = efax::Spawn({"kamailio", "-f", cfg, "-DD", "-E", "-m", "64", "-M", "8", "-Y", run}, log);
    up = pid > 0 && corvane::test::sip::Answers(port, 10s);
  }
  ~Dispatcher() {
    if (pid <= 0) return;
    kill(pid, SIGTERM);
    efax::Wait(pid, 5s);
  }
  std::string Address() const { return "127.0.0.1:" + std::to_string(port); }
  std::string Log() const { return ReadFileBytes(log); }
};

// A row of `fax received` (whose remote ID has no space).
struct Received {
  std::string status, where, from, file;
};

std::vector<Received> ReceivedFaxes(const std::string& db) {
  std::string out;
  server::Tool({"fax", "received", "--db", db}, &out);
  std::vector<Received> rows;
  std::istringstream lines(out);
  std::string line;
  std::getline(lines, line);  // the heading
  while (std::getline(lines, line)) {
    std::istringstream f(line);
    std::string id, pages, rate, day, time;
    Received r;
    f >> id >> r.status >> r.where >> r.from >> pages >> rate >> day >> time >> r.file;
    rows.push_back(r);
  }
  return rows;
}

// How many jobs of a queue are in a state.
size_t JobsIn(const std::string& db, const std::string& state) {
  std::string out;
  server::Tool({"fax", "queue", "list", "--state", state, "--db", db}, &out);
  return size_t(std::max<long>(0, std::count(out.begin(), out.end(), '\n') - 1));
}

// The rows of `fax status` for a node's lines.
std::vector<std::string> StatusRows(const std::string& db, const std::string& node) {
  std::string out;
  server::Tool({"fax", "status", "--db", db}, &out);
  std::vector<std::string> rows;
  std::istringstream lines(out);
  for (std::string line; std::getline(lines, line);)
    if (line.rfind(node + " ", 0) == 0 && line.find("SIP line") != std::string::npos) rows.push_back(line);
  return rows;
}

#define REQUIRE_SERVICE(ok, what)                                                         \
  do {                                                                                    \
    if (!(ok)) {                                                                          \
      if (const char* ci = std::getenv("CI"); ci && std::string(ci) == "true")            \
        FAIL() << what;                                                                   \
      GTEST_SKIP() << what;                                                               \
    }                                                                                     \
  } while (0)

}  // namespace

// One server on two SIP lines and `corvane fax` on a SIP line of its own,
// each sending straight to the other's address (no proxy, no registrar):
// the server answers a fax sent to it and sends a queued job, both intact.
TEST(FaxServerOnSip, AnswersAndSendsAJob) {
  TempDir dir;
  SipServer s("sip-server", dir.File("server"), "127.0.0.1", 2);
  const uint16_t peerPort = FreePort("127.0.0.1");
  const std::string peerRegistry = dir.File("peer.ini");
  std::ofstream(peerRegistry) << "[hkey_local_machine]\n__key__=1\nsoftware\\__key__=1\nsoftware\\corvane\\__key__=1\n"
                                 "software\\corvane\\sip\\__key__=1\nsoftware\\corvane\\sip\\peer\\__key__=1\n"
                                 "software\\corvane\\sip\\peer\\user=peer\n"
                              << "software\\corvane\\sip\\peer\\listen=127.0.0.1:" << peerPort << "\n"
                              << "software\\corvane\\sip\\peer\\proxy=127.0.0.1:" << s.ports[0] << "\n";
  const std::string db = "sqlite:" + dir.File("fax.db");
  ASSERT_TRUE(s.Start("127.0.0.1:" + std::to_string(peerPort), db, {}));
  ASSERT_TRUE(server::WaitFor([&] { return s.Ready(); }, 20s)) << s.Log();
  EXPECT_NE(s.Log().find("line 2: SIP line sip-server-0@127.0.0.1:" + std::to_string(peerPort)), std::string::npos)
      << s.Log();
  // A line answers a proxy's OPTIONS (how a dispatcher sees it is up).
  EXPECT_TRUE(corvane::test::sip::Answers(s.ports[1], 5s));
  auto sent = WriteFaxFile(dir.File("doc.tif"), {{150, true}});
  const std::vector<std::string> env{"CORVANE_REGISTRY=" + peerRegistry};

  // A queued job: the server's line dials the peer, which receives it.
  const pid_t rx = server::SpawnWith({CORVANE_TOOL, "fax", "receive", dir.File("in.tif"), "--line", "2", "--rings", "1",
                                      "--timeout", "60"},
                                     dir.File("receive.log"), env);
  ASSERT_GT(rx, 0);
  ASSERT_TRUE(server::WaitFor([&] { return ReadFileBytes(dir.File("receive.log")).find("SIP line") != std::string::npos; },
                              20s))
      << ReadFileBytes(dir.File("receive.log"));
  std::string out;
  ASSERT_EQ(server::Tool({"fax", "queue", "add", dir.File("doc.tif"), "--to", "9", "--db", db}, &out), 0) << out;
  EXPECT_EQ(efax::Wait(rx, 90s), 0) << ReadFileBytes(dir.File("receive.log")) << s.Log();
  ASSERT_TRUE(server::WaitFor([&] { return server::ShowField(db, 1, "state") == "done"; }, 20s))
      << server::Show(db, 1) << s.Log();
  auto got = ReadPages(dir.File("in.tif"));
  ASSERT_EQ(got.size(), 1u) << ReadFileBytes(dir.File("receive.log"));
  EXPECT_EQ(FirstDifferentRow(*sent[0], *got[0]), -1);

  // A fax to the server: its first line answers and stores it.
  ASSERT_EQ(server::SpawnWith({CORVANE_TOOL, "fax", "send", dir.File("doc.tif"), "--to", "1", "--line", "2", "--id",
                               "49301234"},
                              dir.File("send.log"), env) > 0,
            true);
  std::vector<Received> faxes;
  ASSERT_TRUE(server::WaitFor(
      [&] {
        faxes = ReceivedFaxes(db);
        return faxes.size() == 1 && faxes[0].status != "receiving";
      },
      90s))
      << ReadFileBytes(dir.File("send.log")) << s.Log();
  EXPECT_EQ(faxes[0].status, "complete") << s.Log();
  EXPECT_EQ(faxes[0].where, "sip-server/2");
  EXPECT_EQ(faxes[0].from, "49301234");
  got = ReadPages(faxes[0].file);
  ASSERT_EQ(got.size(), 1u) << faxes[0].file;
  EXPECT_EQ(FirstDifferentRow(*sent[0], *got[0]), -1);
  kill(s.pid, SIGTERM);
  EXPECT_EQ(efax::Wait(s.pid, 20s), 0) << s.Log();
  s.pid = -1;
}

// Three nodes, eight SIP lines each (four of them only answer), one
// PostgreSQL queue of 30 jobs to the far end (700), and 30 faxes coming in
// from the far end to the farm's number (500), spread by Kamailio. The far
// end is two servers of the tool on SIP lines too: one sends its own
// queue to 500, one answers 700. Node b is killed while it sends: every
// job is done exactly once, every fax is received complete exactly once,
// its pages intact, and nodes a and c go on.
TEST(FaxFarm, ThreeNodesBehindKamailioLoseNothingWhenOneIsKilled) {
  REQUIRE_SERVICE(corvane::test::HaveProgram("kamailio"),
                  "Kamailio is needed (scripts/install-deps installs it)");
  server::PostgresCluster pg;
  CORVANE_REQUIRE_POSTGRES(pg);
  TempDir dir;
  constexpr int kJobs = 30;
  std::vector<std::unique_ptr<SipServer>> nodes;
  for (int i = 0; i < 3; ++i)
    nodes.push_back(std::make_unique<SipServer>(std::string("node-") + char('a' + i), dir.File(std::string(1, char('a' + i))),
                                                "127.0.0." + std::to_string(2 + i), 8));
  // The far end on addresses of its own too, where no other program's
  // ports get in the way of the ones chosen here.
  SipServer caller("caller", dir.File("caller"), "127.0.0.5", 12), callee("callee", dir.File("callee"), "127.0.0.6", 14);
  std::map<int, std::vector<std::string>> sets;
  for (const auto& n : nodes)
    for (uint16_t p : n->ports) sets[1].push_back(n->address + ":" + std::to_string(p));
  for (uint16_t p : callee.ports) sets[2].push_back(callee.address + ":" + std::to_string(p));
  Dispatcher k(dir.Path(), sets);
  REQUIRE_SERVICE(k.up, "Kamailio did not start: " + k.Log());

  // The jobs: the document goes into each queue and the file is removed,
  // so every node sends what the database holds.
  auto sent = WriteFaxFile(dir.File("doc.tif"), {{150, false}});
  const std::string callerDb = "sqlite:" + dir.File("caller.db"), calleeDb = "sqlite:" + dir.File("callee.db");
  std::string out;
  for (int i = 1; i <= kJobs; ++i) {
    // The job's own fax ID tells the far end which job a fax is.
    ASSERT_EQ(server::Tool({"fax", "queue", "add", dir.File("doc.tif"), "--to", "700", "--id", std::to_string(70000 + i),
                            "--attempts", "10", "--retry-delay", "1", "--db", pg.Url()},
                           &out),
              0)
        << out;
    ASSERT_EQ(server::Tool({"fax", "queue", "add", dir.File("doc.tif"), "--to", "500", "--id", std::to_string(50000 + i),
                            "--attempts", "10", "--retry-delay", "1", "--db", callerDb},
                           &out),
              0)
        << out;
  }
  std::filesystem::remove(dir.File("doc.tif"));

  // The far end answers 700 on every line of its own and sends nothing.
  std::vector<std::string> answerOnly{"--receive-only"};
  for (const auto& l : callee.Lines()) answerOnly.push_back(l);
  ASSERT_TRUE(callee.Start(k.Address(), calleeDb, answerOnly));
  // Half the lines of every node only answer, so that incoming calls find
  // a line while the others send.
  for (auto& n : nodes) ASSERT_TRUE(n->Start(k.Address(), pg.Url(), {"--receive-only", "2", "3", "4", "5"}));
  ASSERT_TRUE(server::WaitFor(
      [&] {
        bool all = callee.Ready();
        for (auto& n : nodes) all = all && n->Ready();
        return all;
      },
      30s))
      << callee.Log() << nodes[0]->Log() << nodes[1]->Log() << nodes[2]->Log();
  ASSERT_TRUE(caller.Start(k.Address(), callerDb, {}));
  const auto started = std::chrono::steady_clock::now();

  // Node b is killed in the middle, while it sends a job whose pages have
  // not begun (no rate yet: the far end has no page of it) and it has no
  // fax coming in with a page through (so none is lost half-acknowledged).
  SipServer& victim = *nodes[1];
  ASSERT_TRUE(server::WaitFor(
      [&] {
        if (JobsIn(pg.Url(), "done") < 6) return false;
        bool sending = false, risky = false;
        for (const std::string& row : StatusRows(pg.Url(), victim.name)) {
          sending |= row.find(" sending ") != std::string::npos && row.find(" bit/s") == std::string::npos;
          risky |= row.find(" receiving ") != std::string::npos && row.find(", 0 pages") == std::string::npos;
        }
        return sending && !risky;
      },
      120s))
      << victim.Log();
  std::vector<size_t> logAtKill;
  for (auto& n : nodes) logAtKill.push_back(n->Log().size());
  kill(victim.pid, SIGKILL);
  efax::Wait(victim.pid, 10s);
  victim.pid = -1;
  const size_t doneAtKill = JobsIn(pg.Url(), "done");

  ASSERT_TRUE(server::WaitFor(
      [&] { return JobsIn(pg.Url(), "done") == kJobs && JobsIn(callerDb, "done") == kJobs; }, 150s))
      << "farm: " << JobsIn(pg.Url(), "done") << " done, caller: " << JobsIn(callerDb, "done") << " done\n"
      << nodes[0]->Log() << nodes[2]->Log() << caller.Log() << k.Log();
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  std::printf("farm: %d jobs out and %d faxes in, node b killed after %zu jobs, %.1f s\n", kJobs, kJobs, doneAtKill,
              seconds);

  // Every job of the farm once: one "done" in its history; the job node b
  // was sending went back to the queue when its lease ran out.
  size_t leasesRunOut = 0;
  for (int id = 1; id <= kJobs; ++id) {
    const std::string shown = server::Show(pg.Url(), id);
    EXPECT_EQ(server::Count(shown, " done       "), 1u) << shown;
    leasesRunOut += server::Count(shown, "the lease of node " + victim.name + " ran out");
  }
  EXPECT_GE(leasesRunOut, 1u);

  // What each side received: a complete fax for every job of the other,
  // exactly once, in its spool file, pixel for pixel.
  auto check = [&](const std::string& db, int firstId, const std::string& side) {
    std::map<std::string, int> complete;
    std::set<std::string> files;
    for (const Received& r : ReceivedFaxes(db)) {
      if (r.status != "complete") continue;
      ++complete[r.from];
      EXPECT_TRUE(files.insert(r.file).second) << side << ": " << r.file << " twice";
      auto got = ReadPages(r.file);
      ASSERT_EQ(got.size(), 1u) << side << ": " << r.file;
      EXPECT_EQ(FirstDifferentRow(*sent[0], *got[0]), -1) << side << ": " << r.file;
    }
    EXPECT_EQ(complete.size(), size_t(kJobs)) << side;
    for (int i = 1; i <= kJobs; ++i) EXPECT_EQ(complete[std::to_string(firstId + i)], 1) << side << ": job " << i;
  };
  check(calleeDb, 70000, "the far end");
  check(pg.Url(), 50000, "the farm");

  // The calls came to every node, and nodes a and c went on after the kill.
  const auto farmRx = ReceivedFaxes(pg.Url());
  size_t receivedAfter = 0;
  for (size_t i = 0; i < nodes.size(); ++i) {
    const std::string name = nodes[i]->name;
    EXPECT_TRUE(std::any_of(farmRx.begin(), farmRx.end(), [&](const Received& r) { return r.where.rfind(name + "/", 0) == 0; }))
        << name;
    if (i == 1) continue;
    // Which of them the remaining calls reach is the dispatcher's choice:
    // each ends calls after the kill, and between them they take calls in.
    const std::string after = nodes[i]->Log().substr(logAtKill[i]);
    EXPECT_TRUE(after.find(": done, 1 page") != std::string::npos || after.find(": complete, 1 page") != std::string::npos)
        << name << after;
    receivedAfter += server::Count(after, ": complete, 1 page");
  }
  EXPECT_GE(receivedAfter, 1u);
  // The dead node's lines fall silent in `fax status`.
  for (const std::string& row : StatusRows(pg.Url(), victim.name)) EXPECT_NE(row.find(" silent "), std::string::npos) << row;

  // Node b started again closes the records of what it was receiving when
  // it died: none is left "receiving".
  ASSERT_TRUE(victim.Start(k.Address(), pg.Url(), {"--receive-only", "2", "3", "4", "5"}));
  ASSERT_TRUE(server::WaitFor([&] { return victim.Ready(); }, 20s)) << victim.Log();
  for (const Received& r : ReceivedFaxes(pg.Url())) EXPECT_NE(r.status, "receiving") << r.where << " " << r.file;

  for (SipServer* s : {nodes[0].get(), nodes[1].get(), nodes[2].get(), &caller, &callee}) {
    kill(s->pid, SIGTERM);
    EXPECT_EQ(efax::Wait(s->pid, 30s), 0) << s->Log();
    s->pid = -1;
  }
}
