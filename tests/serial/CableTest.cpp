// Two ports on the virtual null-modem cable.
#include "SerialFixtures.h"
#include "TestSupport.h"

#include <corvane/platform/comm/NullModem.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <random>

using namespace corvane::serial;
using namespace corvane::test;
using namespace std::chrono_literals;
using corvane::platform::comm::NullModemCable;
using corvane::platform::comm::NullModemOptions;

namespace {

std::string RandomBytes(size_t n, uint32_t seed) {
  std::mt19937 rng(seed);
  std::string s(n, '\0');
  for (char& c : s) c = static_cast<char>(rng() & 0xFF);
  return s;
}

// A port on one end of the cable that collects what it receives.
struct End {
  End(int com, const std::string& path) : map(com, path), port(nullptr) {
    port.ManualSettings().SetPort(static_cast<TPortNumber>(com - 1));
    port.SetMaxReceiveSize(8192);
    port.SetMaxSendSize(8192);
    port.OnReceiveData = [this](corvane::platform::vcl::TObject*, void* p, uint32_t n, uint32_t&) {
      received.append(static_cast<char*>(p), n);
    };
    port.SetMonitorReceiveData(true);
  }
  ComMapping map;
  ZtSerialPort port;
  std::string received;
};

// Sends `data` from a to b and b's data to a at the same time, never more
// than `window` bytes ahead of what the other side has received.
void Exchange(End& a, const std::string& toB, End& b, const std::string& toA, size_t window,
              std::chrono::seconds limit) {
  size_t sentA = 0, sentB = 0;
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while ((b.received.size() < toB.size() || a.received.size() < toA.size()) &&
         std::chrono::steady_clock::now() < deadline) {
    if (sentA < toB.size() && sentA - b.received.size() < window) {
      const size_t n = std::min<size_t>({4096, toB.size() - sentA, a.port.OutFreeSpace()});
      ASSERT_EQ(a.port.SendData(toB.data() + sentA, static_cast<uint32_t>(n)), 0);
      sentA += n;
    }
    if (sentB < toA.size() && sentB - a.received.size() < window) {
      const size_t n = std::min<size_t>({4096, toA.size() - sentB, b.port.OutFreeSpace()});
      ASSERT_EQ(b.port.SendData(toA.data() + sentB, static_cast<uint32_t>(n)), 0);
      sentB += n;
    }
    Spin(2ms);
  }
}

}  // namespace

TEST(NullModemCable, CarriesAMebibyteBothWaysWithNothingLostOrReordered) {
  NullModemCable cable;
  ASSERT_TRUE(cable.Start());
  End a(1, cable.PathA()), b(2, cable.PathB());
  ASSERT_EQ(a.port.Open(), 0);
  ASSERT_EQ(b.port.Open(), 0);
  const std::string toB = RandomBytes(1 << 20, 1), toA = RandomBytes(1 << 20, 2);
  Exchange(a, toB, b, toA, 64 * 1024, 60s);
  ASSERT_EQ(b.received.size(), toB.size());
  ASSERT_EQ(a.received.size(), toA.size());
  EXPECT_TRUE(b.received == toB) << "A to B differs";
  EXPECT_TRUE(a.received == toA) << "B to A differs";
}

namespace {
// Sends `data` from end A and returns what end B received within `limit`.
std::string Through(NullModemCable& cable, const std::string& data, std::chrono::milliseconds limit,
                    std::chrono::milliseconds* took = nullptr) {
  End a(1, cable.PathA()), b(2, cable.PathB());
  if (a.port.Open() != 0 || b.port.Open() != 0) return "cannot open";
  const auto start = std::chrono::steady_clock::now();
  for (size_t off = 0; off < data.size(); off += 1024)
    a.port.SendData(data.data() + off, static_cast<uint32_t>(std::min<size_t>(1024, data.size() - off)));
  auto last = start;
  size_t seen = 0;
  // Done when everything came, or (on a damaging cable) when nothing more
  // came for half a second.
  WaitUntil(
      [&] {
        const auto now = std::chrono::steady_clock::now();
        if (b.received.size() != seen) {
          seen = b.received.size();
          last = now;
        }
        return seen >= data.size() || (seen > 0 && now - last > 500ms);
      },
      limit);
  if (took) *took = std::chrono::duration_cast<std::chrono::milliseconds>(last - start);
  return b.received;
}
}  // namespace

TEST(NullModemCable, LineRateDelaysTheBytes) {
  NullModemOptions options;
  options.bitRate = 9600;  // 960 bytes a second
  NullModemCable cable;
  ASSERT_TRUE(cable.Start(options));
  const std::string data = RandomBytes(960, 3);
  std::chrono::milliseconds took{};
  EXPECT_EQ(Through(cable, data, 10s, &took), data);
  EXPECT_GE(took.count(), 900);
  EXPECT_LT(took.count(), 6000);
}

TEST(NullModemCable, FaultsFollowTheSeed) {
  NullModemOptions options;
  options.dropRate = 0.05;
  options.alterRate = 0.05;
  options.seed = 7;
  const std::string data = RandomBytes(20000, 4);
  std::string first, second;
  for (std::string* out : {&first, &second}) {
    NullModemCable cable;
    ASSERT_TRUE(cable.Start(options));
    *out = Through(cable, data, 10s);
    EXPECT_GT(cable.Damaged(), 1000u);
    EXPECT_LT(cable.Damaged(), 3000u);
  }
  EXPECT_LT(first.size(), data.size() * 98 / 100);
  EXPECT_GT(first.size(), data.size() * 92 / 100);
  EXPECT_TRUE(first == second) << "the same seed damages the same bytes";
  options.seed = 8;
  NullModemCable other;
  ASSERT_TRUE(other.Start(options));
  EXPECT_FALSE(Through(other, data, 10s) == first);
}

TEST(NullModemCable, UnpluggingClosesThePortsWith504) {
  NullModemCable cable;
  ASSERT_TRUE(cable.Start());
  End a(1, cable.PathA()), b(2, cable.PathB());
  std::vector<int32_t> errors;
  auto record = [&](corvane::platform::vcl::TObject*, int32_t e) { errors.push_back(e); };
  a.port.OnError = b.port.OnError = record;
  ASSERT_EQ(a.port.Open(), 0);
  ASSERT_EQ(b.port.Open(), 0);
  ASSERT_EQ(a.port.SendString("bye"), 0);
  ASSERT_TRUE(WaitUntil([&] { return b.received == "bye"; }, 3s));
  cable.Stop();
  EXPECT_TRUE(WaitUntil([&] { return !a.port.IsOpened() && !b.port.IsOpened(); }, 3s));
  EXPECT_EQ(errors, (std::vector<int32_t>{504, 504}));
  EXPECT_EQ(a.port.SendString("anyone?"), 508);
}

TEST(NullModemCable, LinksNameTheEnds) {
  TempDir dir;
  NullModemOptions options;
  options.linkA = dir.File("ttyA");
  options.linkB = dir.File("ttyB");
  {
    NullModemCable cable;
    ASSERT_TRUE(cable.Start(options));
    EXPECT_EQ(cable.PathA(), options.linkA);
    EXPECT_EQ(Through(cable, "via links", 2s), "via links");
  }
  EXPECT_FALSE(std::filesystem::exists(options.linkA)) << "links go with the cable";
  WriteFileBytes(options.linkB, "a file, not a link");
  NullModemCable cable;
  EXPECT_FALSE(cable.Start(options));
  EXPECT_EQ(ReadFileBytes(options.linkB), "a file, not a link");
}
