// Ten components of a kind at work at once in one process: ZModem
// transfers on ten cables, calls on an exchange of twenty lines, and ten
// fax components faxing each other in pairs.
#include "FaxFixture.h"
#include "LoadSupport.h"
#include "TestSupport.h"
#include "ZModemPeers.h"

#include <corvane/platform/comm/NullModem.h>
#include <corvane/platform/tapi/VirtualExchange.h>

#include <gtest/gtest.h>

#include <memory>
#include <vector>

using namespace corvane::test;
using namespace corvane::test::fax;
using namespace std::chrono_literals;
using corvane::platform::comm::NullModemCable;
using corvane::platform::tapi::Exchange;
using corvane::platform::tapi::ExchangeLineConfig;

// Five sz to five of our receivers and five of our senders to five rz, all
// at once, each on its own cable: every file arrives whole.
TEST(TenAtOnce, ZModemTransfers) {
  if (!RequirePeer("sz") || !RequirePeer("rz")) return;
  struct Run {
    NullModemCable cable;
    TempDir src, dst;
    std::string data;
    std::unique_ptr<ZOurs> ours;
    std::unique_ptr<ZPeer> peer;
    bool weSend = false;
  };
  std::vector<std::unique_ptr<Run>> runs;
  for (int i = 0; i < 10; ++i) {
    auto r = std::make_unique<Run>();
    ASSERT_TRUE(r->cable.Start());
    r->weSend = i % 2;
    r->data = RandomData(120000 + 1000 * size_t(i), uint32_t(100 + i));
    WriteFileBytes(r->src.File("f" + std::to_string(i)), r->data);
    r->ours = std::make_unique<ZOurs>(r->cable.PathA(), i + 1);
    runs.push_back(std::move(r));
  }
  for (size_t i = 0; i < runs.size(); ++i) {
    Run& r = *runs[i];
    const std::string name = "f" + std::to_string(i);
    if (r.weSend) {
      r.peer = std::make_unique<ZPeer>("rz", std::vector<std::string>{}, r.dst.Path(), r.cable.PathB());
      ASSERT_EQ(r.ours->file.TransferSend(r.src.File(name)), 0);
    } else {
      r.ours->file.Transfer().SetReceiveFolder(r.dst.Path());
      ASSERT_EQ(r.ours->file.TransferListenMode(true), 0);
      r.peer = std::make_unique<ZPeer>("sz", std::vector<std::string>{name}, r.src.Path(), r.cable.PathB());
    }
  }
  for (size_t i = 0; i < runs.size(); ++i) {
    Run& r = *runs[i];
    EXPECT_EQ(r.peer->Wait(90s), 0) << i << r.peer->Log();
    EXPECT_TRUE(WaitUntil([&] { return r.ours->ended; }, 10s)) << i;
    EXPECT_EQ(r.ours->endParam, 0) << i << testing::PrintToString(r.ours->events);
    EXPECT_TRUE(r.ours->Errors().empty()) << i << testing::PrintToString(r.ours->events);
    EXPECT_TRUE(ReadFileBytes(r.dst.File("f" + std::to_string(i))) == r.data) << i;
  }
}

namespace {
// An exchange of Count lines 100, 200, ... (configured before the first
// phone of the process comes up); the default lines come back at the end.
class ManyLines : public ::testing::Test {
 protected:
  void Lines(int Count) {
    std::vector<ExchangeLineConfig> lines(static_cast<size_t>(Count));
    for (int i = 0; i < Count; ++i) lines[size_t(i)].number = std::to_string(100 * (i + 1));
    ASSERT_TRUE(Exchange().Configure(lines));
    Exchange().SetRingInterval(60);
  }
  void TearDown() override {
    stations.clear();
    Exchange().Configure({});
  }
  std::vector<std::unique_ptr<Station>> stations;
};
}  // namespace

// Twenty lines, ten calls up at once (line 2k calls line 2k+1), each
// answered; then every caller hangs up and every callee sees its call end.
TEST_F(ManyLines, TenCallsAtOnce) {
  Lines(20);
  for (uint32_t i = 0; i < 20; ++i) stations.push_back(std::make_unique<Station>(i));
  for (int k = 0; k < 10; ++k)
    ASSERT_EQ(stations[size_t(2 * k)]->phone.DialNumber(std::to_string(100 * (2 * k + 2))), 0) << k;
  for (int k = 0; k < 10; ++k) {
    Station& callee = *stations[size_t(2 * k + 1)];
    ASSERT_TRUE(WaitUntil([&] { return callee.Saw(corvane::telephony::lsRing); }, 10s)) << k;
    ASSERT_EQ(callee.phone.Answer(), 0) << k;
  }
  ASSERT_TRUE(WaitUntil(
      [&] {
        for (auto& s : stations)
          if (!s->phone.IsConnected()) return false;
        return true;
      },
      10s));
  for (int k = 0; k < 10; ++k) ASSERT_EQ(stations[size_t(2 * k)]->phone.Hangup(), 0) << k;
  EXPECT_TRUE(WaitUntil(
      [&] {
        for (auto& s : stations)
          if (s->phone.IsConnected()) return false;
        return true;
      },
      10s));
  for (int k = 0; k < 10; ++k) EXPECT_TRUE(stations[size_t(2 * k + 1)]->Saw(corvane::telephony::lsDisconnected)) << k;
}

// Ten fax components: five transmitters send a page each to five receivers
// at the same time; every page arrives pixel for pixel.
TEST_F(ManyLines, TenFaxComponentsAtOnce) {
  Lines(10);
  TempDir dir;
  std::vector<std::vector<std::unique_ptr<corvane::tiff::TFaxGraphic>>> sent;
  for (uint32_t i = 0; i < 10; ++i) stations.push_back(std::make_unique<Station>(i));
  for (int k = 0; k < 5; ++k) {
    sent.push_back(WriteFaxFile(dir.File("s" + std::to_string(k) + ".tif"), {{60 + 10 * k, k % 2 == 0}}));
    ASSERT_TRUE(Connect(*stations[size_t(2 * k)], *stations[size_t(2 * k + 1)], std::to_string(100 * (2 * k + 2))));
  }
  for (int k = 0; k < 5; ++k) {
    ASSERT_EQ(stations[size_t(2 * k + 1)]->fax.FaxReceive(dir.File("r" + std::to_string(k) + ".tif")), 0);
    ASSERT_EQ(stations[size_t(2 * k)]->fax.FaxSend(dir.File("s" + std::to_string(k) + ".tif"), 1, -1), 0);
  }
  ASSERT_TRUE(WaitUntil(
      [&] {
        for (auto& s : stations)
          if (!s->rec.Done()) return false;
        return true;
      },
      120s));
  for (int k = 0; k < 5; ++k) {
    Station& tx = *stations[size_t(2 * k)];
    Station& rx = *stations[size_t(2 * k + 1)];
    EXPECT_EQ(tx.rec.DoneParam(), 0) << k << ToString(tx.rec.events);
    EXPECT_EQ(rx.rec.DoneParam(), 0) << k << ToString(rx.rec.events);
    auto got = ReadPages(dir.File("r" + std::to_string(k) + ".tif"));
    ASSERT_EQ(got.size(), 1u) << k;
    EXPECT_EQ(FirstDifferentRow(*sent[size_t(k)][0], *got[0]), -1) << k;
  }
}
