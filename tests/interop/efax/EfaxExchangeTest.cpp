// efax faxes efax through `corvane exchange`: two outside programs on two
// external modem ports of the virtual exchange.
#include <gtest/gtest.h>

#include "TestSupport.h"

#include <QImage>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

using namespace std::chrono_literals;
using corvane::test::RunCommand;

namespace {

pid_t Spawn(const std::vector<std::string>& argv, const std::string& log) {
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 1, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_adddup2(&fa, 1, 2);
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  pid_t pid = -1;
  if (posix_spawnp(&pid, args[0], &fa, nullptr, args.data(), environ) != 0) pid = -1;
  posix_spawn_file_actions_destroy(&fa);
  return pid;
}

// Waits for a child; -1 when it did not end in time (it is then killed).
int Wait(pid_t pid, std::chrono::seconds timeout) {
  auto end = std::chrono::steady_clock::now() + timeout;
  int status = 0;
  while (std::chrono::steady_clock::now() < end) {
    if (waitpid(pid, &status, WNOHANG) == pid) return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    std::this_thread::sleep_for(100ms);
  }
  kill(pid, SIGKILL);
  waitpid(pid, &status, 0);
  return -1;
}

bool Exists(const std::string& p) {
  struct stat st {};
  return lstat(p.c_str(), &st) == 0;
}

QImage Page(const std::string& file, const std::string& dir, const std::string& name) {
  const std::string pbm = dir + "/" + name + ".pbm";
  if (RunCommand("/usr/bin/convert '" + file + "' '" + pbm + "' 2>&1") != 0) return {};
  return QImage(QString::fromStdString(pbm)).convertToFormat(QImage::Format_Mono);
}

bool SameRow(const QImage& a, int ra, const QImage& b, int rb) {
  for (int x = 0; x < a.width(); ++x)
    if ((a.pixelIndex(x, ra) != 0) != (b.pixelIndex(x, rb) != 0)) return false;
  return true;
}

bool BlankRow(const QImage& a, int r) {
  for (int x = 0; x < a.width(); ++x)
    if (a.pixelIndex(x, r) != 0) return false;
  return true;
}

// The received page holds the sent one below the rows that efax adds on
// top (blank rows and its header line, which may cover blank rows of the
// page): the share of the sent page's inked rows found at the best offset.
double MatchShare(const QImage& sent, const QImage& got) {
  if (sent.isNull() || got.isNull() || sent.width() != got.width()) return 0;
  int inked = 0;
  for (int r = 0; r < sent.height(); ++r) inked += !BlankRow(sent, r);
  double best = 0;
  for (int off = 0; off <= 64 && off < got.height(); ++off) {
    int same = 0, rows = std::min(sent.height(), got.height() - off);
    for (int r = 0; r < rows; ++r) same += !BlankRow(sent, r) && SameRow(sent, r, got, r + off);
    best = std::max(best, inked ? double(same) / inked : 0.0);
  }
  return best;
}

}  // namespace

TEST(EfaxInterop, EfaxSendsTwoPagesToEfaxThroughTheExchange) {
  for (const char* p : {"efax", "convert"})
    ASSERT_TRUE(corvane::test::HaveProgram(p)) << p << " is not installed (scripts/install-deps installs it)";
  corvane::test::TempDir dir;
  const std::string d = dir.Path();
  ASSERT_EQ(RunCommand("cd '" + d +
                       "' && /usr/bin/convert -size 1728x300 xc:white -fill black -draw 'rectangle 100,50 900,120' "
                       "-draw 'rectangle 1000,150 1600,280' -units PixelsPerInch -density 204x196 -monochrome "
                       "-compress Fax p1.tif && /usr/bin/convert -size 1728x200 xc:white -fill black "
                       "-draw 'circle 800,100 850,150' -units PixelsPerInch -density 204x98 -monochrome "
                       "-compress Fax p2.tif"),
            0);
  pid_t exchange = Spawn({CORVANE_TOOL, "exchange", "--line", "100=" + d + "/a", "--line", "200=" + d + "/b",
                          "--ring-ms", "1000"},
                         d + "/exchange.log");
  ASSERT_GT(exchange, 0);
  for (int i = 0; i < 50 && !(Exists(d + "/a") && Exists(d + "/b")); ++i) std::this_thread::sleep_for(100ms);
  ASSERT_TRUE(Exists(d + "/b")) << corvane::test::ReadFileBytes(d + "/exchange.log");
  // The receiver answers on the first ring.
  pid_t rx = Spawn({"efax", "-d", d + "/b", "-o1", "-iS0=1", "-w", "-r", d + "/rx", "-l", "222", "-v", "ewin"},
                   d + "/rx.log");
  std::this_thread::sleep_for(1s);
  pid_t tx = Spawn({"efax", "-d", d + "/a", "-o1", "-l", "111", "-v", "ewin", "-t", "200", d + "/p1.tif",
                    d + "/p2.tif"},
                   d + "/tx.log");
  const int txStatus = Wait(tx, 150s), rxStatus = Wait(rx, 20s);
  kill(exchange, SIGTERM);
  Wait(exchange, 10s);
  EXPECT_EQ(txStatus, 0) << corvane::test::ReadFileBytes(d + "/tx.log");
  EXPECT_EQ(rxStatus, 0) << corvane::test::ReadFileBytes(d + "/rx.log");
  for (int page = 1; page <= 2; ++page) {
    SCOPED_TRACE(page);
    const std::string got = d + "/rx.00" + std::to_string(page);
    ASSERT_TRUE(Exists(got));
    QImage sent = Page(d + "/p" + std::to_string(page) + ".tif", d, "s" + std::to_string(page));
    QImage received = Page(got, d, "r" + std::to_string(page));
    EXPECT_EQ(MatchShare(sent, received), 1.0) << "sent " << sent.height() << " rows, received "
                                                << received.height();
  }
}
