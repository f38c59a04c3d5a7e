// Ten components of a kind at work at once in one process: ZModem
// transfers on ten cables, calls on an exchange of twenty lines, and ten
// fax and ten voice components working in pairs over calls, and ten
// compressors one inside the other.
#include "FaxFixture.h"
#include "LoadSupport.h"
#include "TestSupport.h"
#include "VoiceFixtures.h"
#include "ZModemPeers.h"

#include <corvane/platform/comm/NullModem.h>
#include <corvane/platform/tapi/VirtualExchange.h>
#include <corvane/transfer/UnitZtFile.h>
#include <corvane/voice/UnitZtVoice.h>

#include <gtest/gtest.h>

#include <QTimer>

#include <sys/stat.h>

#include <cmath>
#include <functional>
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

namespace {
// Power of Samples at Frequency (Goertzel), per sample.
double PowerAt(const std::string& Bytes, double Frequency) {
  const size_t n = Bytes.size() / 2;
  const double w = 2 * M_PI * Frequency / 8000, c = 2 * std::cos(w);
  double s1 = 0, s2 = 0;
  for (size_t i = 0; i < n; ++i) {
    const int16_t x = int16_t(uint8_t(Bytes[2 * i]) | uint8_t(Bytes[2 * i + 1]) << 8);
    const double s = x + c * s1 - s2;
    s2 = s1;
    s1 = s;
  }
  return (s1 * s1 + s2 * s2 - c * s1 * s2) / double(n ? n : 1);
}
}  // namespace

// Ten voice components on five calls at once: on call k the caller's
// component plays a tone of its own frequency into the call and the
// callee's records it. Every playback ends whole, and every recording holds
// its call's tone, far above the tones of the other calls.
TEST_F(ManyLines, TenVoiceComponentsAtOnce) {
  Lines(10);
  TempDir dir;
  for (uint32_t i = 0; i < 10; ++i) stations.push_back(std::make_unique<Station>(i));
  auto freq = [](int k) { return 500.0 + 300.0 * k; };
  const uint32_t bytes = 2 * 8000 * 3 / 2;  // 1.5 s
  std::vector<std::unique_ptr<corvane::voice::ZtVoice>> players, recorders;
  std::vector<int> played(5, 0), recorded(5, 0);
  std::vector<uint32_t> playedTo(5, 0);
  std::vector<std::vector<int32_t>> errors(10);
  for (int k = 0; k < 5; ++k) {
    ASSERT_TRUE(Connect(*stations[size_t(2 * k)], *stations[size_t(2 * k + 1)], std::to_string(100 * (2 * k + 2))));
    std::vector<int16_t> tone(bytes / 2);
    for (size_t i = 0; i < tone.size(); ++i) tone[i] = int16_t(8000 * std::sin(2 * M_PI * freq(k) * double(i) / 8000));
    WriteWav(dir.File("t" + std::to_string(k) + ".wav"), Samples(tone));
    players.push_back(std::make_unique<corvane::voice::ZtVoice>());
    recorders.push_back(std::make_unique<corvane::voice::ZtVoice>());
    players.back()->OnSoundState = [&, k](corvane::platform::vcl::TObject*, corvane::voice::TSoundState s, uint32_t pos,
                                          int32_t err) {
      if (s == corvane::voice::ssPlayDone) ++played[size_t(k)], playedTo[size_t(k)] = pos;
      if (s == corvane::voice::ssError) errors[size_t(2 * k)].push_back(err);
    };
    recorders.back()->OnSoundState = [&, k](corvane::platform::vcl::TObject*, corvane::voice::TSoundState s, uint32_t,
                                            int32_t err) {
      if (s == corvane::voice::ssRecDone) ++recorded[size_t(k)];
      if (s == corvane::voice::ssError) errors[size_t(2 * k + 1)].push_back(err);
    };
  }
  for (int k = 0; k < 5; ++k)
    ASSERT_EQ(recorders[size_t(k)]->Rec(stations[size_t(2 * k + 1)]->phone.WaveRecID(), dir.File("r" + std::to_string(k) + ".wav")), 0);
  for (int k = 0; k < 5; ++k)
    ASSERT_EQ(players[size_t(k)]->Play(stations[size_t(2 * k)]->phone.WavePlayID(), dir.File("t" + std::to_string(k) + ".wav")), 0);
  ASSERT_TRUE(WaitUntil(
      [&] {
        for (int p : played)
          if (p == 0) return false;
        return true;
      },
      15s));
  Spin(300ms);  // the line delay: the end of each tone reaches its recorder
  for (auto& r : recorders) r->RecStop();
  ASSERT_TRUE(WaitUntil(
      [&] {
        for (int r : recorded)
          if (r == 0) return false;
        return true;
      },
      5s));
  for (int k = 0; k < 5; ++k) {
    EXPECT_EQ(played[size_t(k)], 1) << k;
    EXPECT_EQ(playedTo[size_t(k)], bytes) << k;
    EXPECT_TRUE(errors[size_t(2 * k)].empty() && errors[size_t(2 * k + 1)].empty()) << k;
    const WavInfo w = ReadWav(dir.File("r" + std::to_string(k) + ".wav"));
    ASSERT_TRUE(w.valid) << k;
    EXPECT_GE(w.data.size(), bytes) << k;
    const double own = PowerAt(w.data, freq(k));
    for (int j = 0; j < 5; ++j)
      if (j != k) EXPECT_GT(own, 100 * PowerAt(w.data, freq(j))) << "call " << k << ", tone of call " << j;
  }
}

// Ten compressors at once on the GUI thread: each one that runs lets the
// application run at its progress points, and there the next one starts,
// so ten compressions are under way one inside the other. Each container
// expands to its own source.
TEST(TenAtOnce, CompressorsInsideEachOther) {
  TempDir dir;
  std::vector<std::string> data;
  std::vector<std::unique_ptr<corvane::transfer::ZtFile>> comps;
  std::vector<int32_t> results(10, -12345);
  std::vector<bool> started(10, false);
  int depth = 0, deepest = 0;
  std::function<void(size_t)> start = [&](size_t i) {
    started[i] = true;
    ++depth;
    deepest = std::max(deepest, depth);
    results[i] = comps[i]->FileCompCompress(dir.File("f" + std::to_string(i) + ".txt"), int32_t(i), dir.File("out"));
    --depth;
  };
  ::mkdir(dir.File("out").c_str(), 0700);
  for (size_t i = 0; i < 10; ++i) {
    std::string text;
    for (int line = 0; text.size() < 300000; ++line)
      text += "file " + std::to_string(i) + " line " + std::to_string(line * int(i + 3) % 977) + " of the load test\n";
    data.push_back(text);
    WriteFileBytes(dir.File("f" + std::to_string(i) + ".txt"), text);
    comps.push_back(std::make_unique<corvane::transfer::ZtFile>());
    comps.back()->OnFileCompProgress = [&, i](corvane::platform::vcl::TObject*, corvane::transfer::TFileCompOperation,
                                              uint32_t pct) {
      if (i + 1 < 10 && !started[i + 1] && pct > 0 && pct < 100)
        QTimer::singleShot(0, [&, i] {
          if (!started[i + 1]) start(i + 1);
        });
    };
  }
  start(0);
  EXPECT_EQ(deepest, 10) << "the compressions did not run inside each other";
  for (size_t i = 0; i < 10; ++i) {
    ASSERT_EQ(results[i], 0) << i;
    const std::string name = "f" + std::to_string(i);
    corvane::transfer::ZtFile expander;
    ASSERT_EQ(expander.FileCompExpand(dir.File("out/" + name + ".BKP"), dir.File("out"), name + ".back"), 0) << i;
    EXPECT_TRUE(ReadFileBytes(dir.File("out/" + name + ".back")) == data[i]) << i;
  }
}
