// Two ports on the virtual null-modem cable.
#include "SerialFixtures.h"
#include "TestSupport.h"

#include <corvane/platform/comm/NullModem.h>

#include <gtest/gtest.h>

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
