// The long runs: 100 MB through ZModem each way over the null-modem cable
// and a 50-page fax between two fax components on the exchange. Too long
// for every test run; scripts/load-tests runs them (with their timings).
#include "FaxFixture.h"
#include "TestSupport.h"
#include "ZModemPeers.h"

#include <corvane/platform/comm/NullModem.h>

#include <gtest/gtest.h>

#include <QElapsedTimer>

#include <cstdio>

using namespace corvane::test;
using namespace corvane::test::fax;
using namespace std::chrono_literals;
using corvane::platform::comm::NullModemCable;

namespace {
constexpr size_t kBig = 100u * 1000 * 1000;

void Report(const char* what, qint64 ms, double bytes) {
  std::printf("[ load ] %s: %.1f s, %.0f KB/s\n", what, double(ms) / 1000, bytes / 1000 / (double(ms) / 1000));
  std::fflush(stdout);
}
}  // namespace

TEST(LongRun, DISABLED_HundredMegabytesThroughZModemEachWay) {
  if (!RequirePeer("sz") || !RequirePeer("rz")) return;
  TempDir src;
  const std::string data = RandomData(kBig, 31);
  WriteFileBytes(src.File("big.bin"), data);
  for (bool weSend : {false, true}) {
    SCOPED_TRACE(weSend ? "our sender to rz" : "sz to our receiver");
    NullModemCable cable;
    ASSERT_TRUE(cable.Start());
    TempDir dst;
    ZOurs ours(cable.PathA());
    QElapsedTimer t;
    t.start();
    std::unique_ptr<ZPeer> peer;
    if (weSend) {
      peer = std::make_unique<ZPeer>("rz", std::vector<std::string>{}, dst.Path(), cable.PathB());
      ASSERT_EQ(ours.file.TransferSend(src.File("big.bin")), 0);
    } else {
      ours.file.Transfer().SetReceiveFolder(dst.Path());
      ASSERT_EQ(ours.file.TransferListenMode(true), 0);
      peer = std::make_unique<ZPeer>("sz", std::vector<std::string>{"big.bin"}, src.Path(), cable.PathB());
    }
    EXPECT_EQ(peer->Wait(1800s), 0) << peer->Log();
    EXPECT_TRUE(WaitUntil([&] { return ours.ended; }, 30s));
    Report(weSend ? "100 MB, our sender to rz" : "100 MB, sz to our receiver", t.elapsed(), double(kBig));
    EXPECT_EQ(ours.endParam, 0) << testing::PrintToString(ours.events);
    EXPECT_TRUE(ours.Errors().empty()) << testing::PrintToString(ours.events);
    EXPECT_TRUE(ReadFileBytes(dst.File("big.bin")) == data);
  }
}

namespace {
// A job of pages from line 100 to line 200, both ends ZtFax components of
// this process; every page arrives identical.
void FaxPagesInOneProcess(const std::vector<PageSpec>& Pages, std::chrono::seconds Limit, const char* What) {
  TempDir dir;
  auto sent = WriteFaxFile(dir.File("job.tif"), Pages);
  Station tx(0), rx(1);
  ASSERT_TRUE(Connect(tx, rx, "200"));
  QElapsedTimer t;
  t.start();
  ASSERT_EQ(rx.fax.FaxReceive(dir.File("got.tif")), 0);
  ASSERT_EQ(tx.fax.FaxSend(dir.File("job.tif"), 1, -1), 0);
  ASSERT_TRUE(WaitUntil([&] { return tx.rec.Done() && rx.rec.Done(); }, Limit))
      << ToString(tx.rec.events) << "\n" << ToString(rx.rec.events);
  std::printf("[ load ] %s: %.1f s\n", What, double(t.elapsed()) / 1000);
  EXPECT_EQ(tx.rec.DoneParam(), 0) << ToString(tx.rec.events);
  EXPECT_EQ(rx.rec.DoneParam(), 0) << ToString(rx.rec.events);
  EXPECT_EQ(rx.rec.Of(corvane::fax::fsReceivePageDone).size(), Pages.size());
  auto got = ReadPages(dir.File("got.tif"));
  ASSERT_EQ(got.size(), Pages.size());
  for (size_t i = 0; i < Pages.size(); ++i) EXPECT_EQ(FirstDifferentRow(*sent[i], *got[i]), -1) << "page " << i + 1;
}
}  // namespace

// Fifty A4 pages at fine resolution, dense with marks (about 95 KB of page
// data each, some 50 minutes at 14400 bit/s).
TEST(LongRun, DISABLED_FiftyPageFaxOnTheExchange) {
  FaxPagesInOneProcess(std::vector<PageSpec>(50, PageSpec{2200, true, true}), 5400s, "50-page fax, dense A4 fine");
}

// The same kind of job, bounded for every test run: dense pages of a sixth
// of A4, fine, fine, standard, fine (MPS, EOM and EOM).
TEST(LongRun, DenseFinePagesBetweenTwoFaxesOfOneProcess) {
  FaxPagesInOneProcess({{350, true, true}, {350, true, true}, {170, false, true}, {350, true, true}}, 170s,
                       "4-page fax, dense");
}
