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

TEST(LongRun, DISABLED_FiftyPageFaxOnTheExchange) {
  TempDir dir;
  std::vector<PageSpec> pages;
  for (int i = 0; i < 50; ++i) pages.push_back({100 + (i % 5) * 20, false});
  auto sent = WriteFaxFile(dir.File("fifty.tif"), pages);
  Station tx(0), rx(1);
  ASSERT_TRUE(Connect(tx, rx, "200"));
  QElapsedTimer t;
  t.start();
  ASSERT_EQ(rx.fax.FaxReceive(dir.File("got.tif")), 0);
  ASSERT_EQ(tx.fax.FaxSend(dir.File("fifty.tif"), 1, -1), 0);
  ASSERT_TRUE(WaitUntil([&] { return tx.rec.Done() && rx.rec.Done(); }, 1800s))
      << ToString(tx.rec.events) << "\n" << ToString(rx.rec.events);
  std::printf("[ load ] 50-page fax: %.1f s\n", double(t.elapsed()) / 1000);
  EXPECT_EQ(tx.rec.DoneParam(), 0) << ToString(tx.rec.events);
  EXPECT_EQ(rx.rec.DoneParam(), 0) << ToString(rx.rec.events);
  EXPECT_EQ(rx.rec.Of(corvane::fax::fsReceivePageDone).size(), 50u);
  auto got = ReadPages(dir.File("got.tif"));
  ASSERT_EQ(got.size(), 50u);
  for (size_t i = 0; i < 50; ++i) EXPECT_EQ(FirstDifferentRow(*sent[i], *got[i]), -1) << "page " << i + 1;
}
