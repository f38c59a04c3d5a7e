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

// A page drawn by ImageMagick (DRAW: its -draw arguments), fine or
// standard, as efax reads it.
bool DrawPage(const std::string& file, int rows, const std::string& draw, bool fine) {
  return RunCommand("/usr/bin/convert -size 1728x" + std::to_string(rows) + " xc:white -fill black " + draw +
                    " -units PixelsPerInch -density 204x" + (fine ? "196" : "98") + " -monochrome -compress Fax '" +
                    file + "' 2>&1") == 0;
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
  ASSERT_TRUE(DrawPage(d + "/p1.tif", 2000, "-draw 'rectangle 100,1700 900,1800' -draw 'rectangle 1000,1850 1600,1980'",
                       true));
  // Page 2 lasts more than two seconds on the line: efax divides by the
  // whole seconds a page took and dies of a page sent within one.
  ASSERT_TRUE(DrawPage(d + "/p2.tif", 1100, "-draw 'circle 800,1000 850,1050'", false));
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

// The sending efax is killed in the middle of page 2: its modem port is
// closed, which hangs up the call. The exchange tells the far side at once,
// the receiving efax ends (efax itself waits 10 s for the rest of a page
// that stops short) and keeps page 1, and the exchange goes on.
TEST(EfaxInterop, SenderKilledMidPageHangsUpTheCall) {
  for (const char* p : {"efax", "convert"})
    ASSERT_TRUE(corvane::test::HaveProgram(p)) << p << " is not installed (scripts/install-deps installs it)";
  corvane::test::TempDir dir;
  const std::string d = dir.Path();
  // Page 2 takes about 15 s at 14400 bit/s.
  ASSERT_TRUE(DrawPage(d + "/p1.tif", 400, "-draw 'rectangle 100,50 900,350'", true));
  ASSERT_TRUE(DrawPage(d + "/p2.tif", 2200,
                       "-draw 'rectangle 100,100 900,2100' -fill white -draw 'rectangle 150,150 850,2050' -fill black "
                       "-draw 'rectangle 1000,100 1600,2100'",
                       true));
  pid_t exchange = Spawn({CORVANE_TOOL, "exchange", "--line", "100=" + d + "/a", "--line", "200=" + d + "/b",
                          "--ring-ms", "1000"},
                         d + "/exchange.log");
  ASSERT_GT(exchange, 0);
  for (int i = 0; i < 50 && !(Exists(d + "/a") && Exists(d + "/b")); ++i) std::this_thread::sleep_for(100ms);
  ASSERT_TRUE(Exists(d + "/b")) << corvane::test::ReadFileBytes(d + "/exchange.log");
  pid_t rx = Spawn({"efax", "-d", d + "/b", "-o1", "-iS0=1", "-w", "-r", d + "/rx", "-l", "222", "-v", "ewin"},
                   d + "/rx.log");
  std::this_thread::sleep_for(1s);
  pid_t tx = Spawn({"efax", "-d", d + "/a", "-o1", "-l", "111", "-v", "ewin", "-t", "200", d + "/p1.tif",
                    d + "/p2.tif"},
                   d + "/tx.log");
  auto logged = [&](const std::string& file, const std::string& text) {
    return corvane::test::ReadFileBytes(file).find(text) != std::string::npos;
  };
  // Page 1 is through (efax says where it came from) and page 2 under way.
  for (int i = 0; i < 1200 && !logged(d + "/tx.log", "sent -> " + d + "/p1.tif"); ++i)
    std::this_thread::sleep_for(100ms);
  ASSERT_TRUE(logged(d + "/tx.log", "sent -> " + d + "/p1.tif")) << corvane::test::ReadFileBytes(d + "/tx.log");
  std::this_thread::sleep_for(5s);
  kill(tx, SIGKILL);
  Wait(tx, 10s);
  const auto killed = std::chrono::steady_clock::now();
  for (int i = 0; i < 100 && !logged(d + "/exchange.log", "200: far end hung up"); ++i)
    std::this_thread::sleep_for(50ms);
  const double toHangUp = std::chrono::duration<double>(std::chrono::steady_clock::now() - killed).count();
  const int rxStatus = Wait(rx, 20s);
  const double toReceiverEnd = std::chrono::duration<double>(std::chrono::steady_clock::now() - killed).count();
  kill(exchange, SIGTERM);
  const int exchangeStatus = Wait(exchange, 10s);
  const std::string exchangeLog = corvane::test::ReadFileBytes(d + "/exchange.log");
  EXPECT_EQ(exchangeStatus, 0) << exchangeLog;
  for (const char* e : {"100: port closed\n", "100: hanging up\n", "200: far end hung up\n"})
    EXPECT_NE(exchangeLog.find(e), std::string::npos) << e << exchangeLog;
  EXPECT_LT(toHangUp, 2.0) << exchangeLog;
  EXPECT_NE(rxStatus, -1) << "the receiver did not end: " << corvane::test::ReadFileBytes(d + "/rx.log");
  EXPECT_NE(rxStatus, 0) << "the receiver took a broken fax for a good one";
  EXPECT_LT(toReceiverEnd, 16.0) << corvane::test::ReadFileBytes(d + "/rx.log");
  ASSERT_TRUE(Exists(d + "/rx.001"));
  EXPECT_EQ(MatchShare(Page(d + "/p1.tif", d, "s1"), Page(d + "/rx.001", d, "r1")), 1.0);
}
