// Two fax servers (nodes) on one PostgreSQL queue, each with its own
// exchange and an efax receiver on its external port 300: a job goes out
// exactly once, from the other node when the one sending it is killed.
#include "EfaxPeer.h"
#include "FaxFixture.h"
#include "PostgresCluster.h"
#include "ServerFixture.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>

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
