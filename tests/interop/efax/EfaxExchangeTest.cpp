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

// One efax faxing another through an exchange of its own.
struct Session {
  std::string dir;
  pid_t exchange = -1, rx = -1, tx = -1;
  int txStatus = -1, rxStatus = -1, exchangeStatus = -1;
};

// efax faxes efax through `corvane exchange`, three sessions side by side.
// The first page is blank for most of its height and efax sends it
// without its header line, so the first 4 KB of page data are alike and
// free of DLE bytes: the sending modem gets a burst of page data that
// fills its buffer to the brim while it trains. That killed the exchange
// (a fault deep in the modem's state) before the soft modem kept to the
// modem's buffer.
TEST(EfaxInterop, EfaxSendsTwoPagesToEfaxThroughTheExchange) {
  for (const char* p : {"efax", "convert"})
    ASSERT_TRUE(corvane::test::HaveProgram(p)) << p << " is not installed (scripts/install-deps installs it)";
  corvane::test::TempDir dir;
  const std::string d = dir.Path();
  ASSERT_EQ(RunCommand("cd '" + d +
                       "' && /usr/bin/convert -size 1728x2000 xc:white -fill black -draw 'rectangle 100,1700 900,1800' "
                       "-draw 'rectangle 1000,1850 1600,1980' -units PixelsPerInch -density 204x196 -monochrome "
                       "-compress Fax p1.tif && /usr/bin/convert -size 1728x200 xc:white -fill black "
                       "-draw 'circle 800,100 850,150' -units PixelsPerInch -density 204x98 -monochrome "
                       "-compress Fax p2.tif"),
            0);
  std::vector<Session> sessions(3);
  for (size_t i = 0; i < sessions.size(); ++i) {
    Session& s = sessions[i];
    s.dir = d + "/s" + std::to_string(i);
    ASSERT_EQ(RunCommand("mkdir '" + s.dir + "'"), 0);
    s.exchange = Spawn({CORVANE_TOOL, "exchange", "--line", "100=" + s.dir + "/a", "--line", "200=" + s.dir + "/b",
                        "--ring-ms", "1000"},
                       s.dir + "/exchange.log");
    ASSERT_GT(s.exchange, 0);
  }
  for (Session& s : sessions) {
    for (int i = 0; i < 50 && !(Exists(s.dir + "/a") && Exists(s.dir + "/b")); ++i) std::this_thread::sleep_for(100ms);
    ASSERT_TRUE(Exists(s.dir + "/b")) << corvane::test::ReadFileBytes(s.dir + "/exchange.log");
    // The receiver answers on the first ring.
    s.rx = Spawn({"efax", "-d", s.dir + "/b", "-o1", "-iS0=1", "-w", "-r", s.dir + "/rx", "-l", "222", "-v", "ewin"},
                 s.dir + "/rx.log");
  }
  std::this_thread::sleep_for(1s);
  for (Session& s : sessions)
    s.tx = Spawn({"efax", "-d", s.dir + "/a", "-o1", "-l", "111", "-h", "", "-v", "ewin", "-t", "200", d + "/p1.tif",
                  d + "/p2.tif"},
                 s.dir + "/tx.log");
  for (Session& s : sessions) s.txStatus = Wait(s.tx, 150s);
  for (Session& s : sessions) s.rxStatus = Wait(s.rx, 20s);
  for (Session& s : sessions) {
    // An exchange that is still there ends normally on SIGTERM.
    kill(s.exchange, SIGTERM);
    s.exchangeStatus = Wait(s.exchange, 10s);
  }
  const QImage sent[] = {Page(d + "/p1.tif", d, "s1"), Page(d + "/p2.tif", d, "s2")};
  for (size_t i = 0; i < sessions.size(); ++i) {
    const Session& s = sessions[i];
    SCOPED_TRACE("session " + std::to_string(i));
    EXPECT_EQ(s.exchangeStatus, 0) << corvane::test::ReadFileBytes(s.dir + "/exchange.log");
    EXPECT_EQ(s.txStatus, 0) << corvane::test::ReadFileBytes(s.dir + "/tx.log");
    EXPECT_EQ(s.rxStatus, 0) << corvane::test::ReadFileBytes(s.dir + "/rx.log");
    for (int page = 1; page <= 2; ++page) {
      SCOPED_TRACE(page);
      const std::string got = s.dir + "/rx.00" + std::to_string(page);
      ASSERT_TRUE(Exists(got));
      QImage received = Page(got, s.dir, "r" + std::to_string(page));
      EXPECT_EQ(MatchShare(sent[page - 1], received), 1.0)
          << "sent " << sent[page - 1].height() << " rows, received " << received.height();
    }
  }
}
