// efax faxes efax through `corvane exchange`: two outside programs on two
// external modem ports of the virtual exchange.
#include <gtest/gtest.h>

#include "EfaxPeer.h"
#include "TestSupport.h"

#include <QImage>

#include <signal.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

using namespace std::chrono_literals;
using corvane::test::RunCommand;
using corvane::test::efax::Exists;
using corvane::test::efax::Spawn;
using corvane::test::efax::Wait;

namespace {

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
