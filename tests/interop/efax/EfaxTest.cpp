// efax sends a two-page fax to another efax through `corvane exchange`,
// each on an external modem port, and the pages arrive as they were sent.
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <thread>

extern char** environ;

namespace corvane::test {
namespace {

using namespace std::chrono_literals;

pid_t Spawn(const std::vector<std::string>& args, const std::string& log) {
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_adddup2(&actions, 1, 2);
  // The children start with no blocked and no ignored signals: efax times
  // its modem writes with alarms, which the test's own mask would hold up.
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  sigset_t none, all;
  sigemptyset(&none);
  sigfillset(&all);
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setsigdefault(&attr, &all);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  pid_t pid = -1;
  if (posix_spawnp(&pid, argv[0], &actions, &attr, argv.data(), environ) != 0) pid = -1;
  posix_spawnattr_destroy(&attr);
  posix_spawn_file_actions_destroy(&actions);
  return pid;
}

// Waits for a child; its exit status, or -1 when it did not end in time
// (it is then killed).
int Reap(pid_t pid, std::chrono::seconds timeout) {
  auto end = std::chrono::steady_clock::now() + timeout;
  int status = 0;
  while (waitpid(pid, &status, WNOHANG) == 0) {
    if (std::chrono::steady_clock::now() > end) {
      kill(pid, SIGKILL);
      waitpid(pid, &status, 0);
      return -1;
    }
    std::this_thread::sleep_for(100ms);
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

struct Bitmap {
  int width = 0, height = 0;
  std::vector<std::string> rows;
};

// A raw PBM (P4) file, one string of bytes per row.
Bitmap ReadPbm(const std::string& path) {
  Bitmap b;
  std::ifstream in(path, std::ios::binary);
  std::string magic;
  in >> magic >> b.width >> b.height;
  in.get();
  if (magic != "P4") return {};
  size_t stride = size_t(b.width + 7) / 8;
  for (int y = 0; y < b.height; ++y) {
    std::string row(stride, '\0');
    in.read(row.data(), std::streamsize(stride));
    b.rows.push_back(row);
  }
  return b;
}

TEST(Efax, TwoPageFaxGoesThroughTheExchange) {
  ASSERT_TRUE(HaveProgram("efax") && HaveProgram("efix"))
      << "efax and efix (Debian package efax) are needed for this test and were not found on PATH";
  TempDir dir;
  const std::vector<std::string> texts = {"Corvane exchange test, page one", "Page two: the second and last"};
  std::vector<std::string> pages;
  for (size_t i = 0; i < texts.size(); ++i) {
    std::string txt = dir.File("p" + std::to_string(i + 1) + ".txt"), tif = dir.File("p" + std::to_string(i + 1) + ".tif");
    WriteFileBytes(txt, texts[i] + "\n");
    ASSERT_EQ(RunCommand("efix -i text -o tiffg3 " + txt + " > " + tif + " 2>/dev/null"), 0);
    pages.push_back(tif);
  }
  const std::string tool = std::string(CORVANE_BINARY_DIR) + "/tools/corvane/corvane";
  pid_t exchange = Spawn({tool, "exchange", "--line", "100=" + dir.File("a"), "--line", "200=" + dir.File("b"),
                          "--ring", "1000"},
                         dir.File("exchange.log"));
  ASSERT_GT(exchange, 0);
  ASSERT_TRUE(WaitUntil([&] { return access(dir.File("b").c_str(), F_OK) == 0; }, 10s)) << "no ports";
  pid_t receiver = Spawn({"efax", "-d", dir.File("b"), "-iS0=1", "-w", "-r", dir.File("rx"), "-v", "ewinr"},
                         dir.File("rx.log"));
  ASSERT_GT(receiver, 0);
  std::this_thread::sleep_for(1s);
  pid_t sender = Spawn({"efax", "-d", dir.File("a"), "-v", "ewinr", "-t", "200", pages[0], pages[1]},
                       dir.File("tx.log"));
  int sent = Reap(sender, 150s);
  int received = Reap(receiver, 30s);
  kill(exchange, SIGTERM);
  EXPECT_EQ(Reap(exchange, 10s), 0);
  ASSERT_EQ(sent, 0) << ReadFileBytes(dir.File("tx.log"));
  EXPECT_EQ(received, 0) << ReadFileBytes(dir.File("rx.log"));

  for (size_t i = 0; i < pages.size(); ++i) {
    SCOPED_TRACE(i + 1);
    std::string got = dir.File("rx.00" + std::to_string(i + 1));
    ASSERT_EQ(RunCommand("efix -o pbm " + pages[i] + " > " + dir.File("s.pbm") + " 2>/dev/null"), 0);
    ASSERT_EQ(RunCommand("efix -o pbm " + got + " > " + dir.File("r.pbm") + " 2>/dev/null"), 0) << got;
    Bitmap s = ReadPbm(dir.File("s.pbm")), r = ReadPbm(dir.File("r.pbm"));
    ASSERT_EQ(s.width, 1728);
    ASSERT_EQ(r.width, s.width);
    // The sending efax puts 20 rows of header on top; the lowest rows of its
    // text reach into the page's blank top margin, and nothing else changes.
    constexpr int kHeader = 20, kHeaderReach = 4;
    ASSERT_EQ(r.height, s.height + kHeader);
    int differing = 0, ink = 0;
    std::string which;
    for (int y = 0; y < s.height; ++y) {
      const std::string& row = s.rows[size_t(y)];
      ink += row.find_first_not_of('\0') != std::string::npos;
      bool blankMargin = y < kHeaderReach && row.find_first_not_of('\0') == std::string::npos;
      if (row != r.rows[size_t(y + kHeader)] && !blankMargin) {
        ++differing;
        which += " " + std::to_string(y);
      }
    }
    EXPECT_GT(ink, 10) << "the page has text";
    EXPECT_EQ(differing, 0) << "rows that differ between the sent and the received page:" << which;
  }
}

}  // namespace
}  // namespace corvane::test
