// UDPTL datagrams on the wire and what the receiver makes of them: lost,
// repeated, reordered and malformed datagrams, and the sequence number
// wrapping.
#include <corvane/platform/tapi/media/Udptl.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <vector>

namespace corvane::test {
namespace {

using namespace corvane::platform::tapi::media;
using Bytes = std::vector<uint8_t>;

TEST(Udptl, DatagramsAreAlignedPer) {
  UdptlPacket p;
  p.seq = 0x1234;
  p.primary = {0x00, 0x01};
  p.secondary = {{0xAA}, {0xBB, 0xCC}};
  // Sequence number, primary IFP as an open type, the CHOICE octet of
  // secondary-ifp-packets, their count, each as an open type.
  EXPECT_EQ(EncodeUdptl(p), (Bytes{0x12, 0x34, 0x02, 0x00, 0x01, 0x00, 0x02, 0x01, 0xAA, 0x02, 0xBB, 0xCC}));
  // An IFP of 200 octets takes a two-octet length.
  p.primary.assign(200, 0x55);
  p.secondary.clear();
  const Bytes long_ = EncodeUdptl(p);
  ASSERT_EQ(long_.size(), 2u + 2 + 200 + 2);
  EXPECT_EQ(long_[2], 0x80);
  EXPECT_EQ(long_[3], 200);
  auto back = DecodeUdptl(long_.data(), long_.size());
  ASSERT_TRUE(back);
  EXPECT_EQ(back->primary, p.primary);
  // A datagram that carries FEC is read for its primary packet.
  const Bytes fec = {0x00, 0x07, 0x01, 0x06, 0x80, 0x01, 0x03, 0x02, 0x01, 0xFF, 0x01, 0x00};
  auto f = DecodeUdptl(fec.data(), fec.size());
  ASSERT_TRUE(f);
  EXPECT_TRUE(f->fec);
  EXPECT_EQ(f->seq, 7);
  EXPECT_EQ(f->primary, Bytes{0x06});
}

TEST(Udptl, MalformedDatagramsAreRefused) {
  const Bytes good = {0x00, 0x05, 0x01, 0x06, 0x00, 0x01, 0x01, 0x04};
  ASSERT_TRUE(DecodeUdptl(good.data(), good.size()));
  // Every datagram cut short of its end.
  for (size_t n = 0; n < good.size(); ++n) EXPECT_FALSE(DecodeUdptl(good.data(), n)) << n;
  struct Case {
    const char* what;
    Bytes datagram;
  } cases[] = {
      {"empty primary", {0x00, 0x05, 0x00, 0x00, 0x00}},
      {"fragmented length", {0x00, 0x05, 0xC1, 0x06, 0x00, 0x00}},
      {"length beyond the datagram", {0x00, 0x05, 0x7F, 0x06, 0x00, 0x00}},
      {"more copies than fit", {0x00, 0x05, 0x01, 0x06, 0x00, 0x7F, 0x01, 0x04}},
      {"empty copy", {0x00, 0x05, 0x01, 0x06, 0x00, 0x01, 0x00}},
      {"IFP longer than any", {0x00, 0x05, 0x85, 0xDD, 0x06, 0x00, 0x00}},
      {"FEC without its data", {0x00, 0x05, 0x01, 0x06, 0x80, 0x01, 0x03}},
  };
  for (const Case& c : cases) EXPECT_FALSE(DecodeUdptl(c.datagram.data(), c.datagram.size())) << c.what;
  UdptlReceiver rx;
  for (const Case& c : cases) EXPECT_TRUE(rx.Put(c.datagram.data(), c.datagram.size(), 0).empty()) << c.what;
  EXPECT_EQ(rx.Dropped(), std::size(cases));
}

// Datagrams of a sender (depth copies) arrive in the given order (indices
// of the datagrams sent, some missing or twice); the receiver must hand on
// these sequence numbers.
struct Flow {
  const char* what;
  int depth;
  std::vector<int> arrive;
  std::vector<int> delivered;
  bool poll = false;  // time passes after the last datagram
};

std::vector<int> Deliveries(const Flow& f, UdptlReceiver& rx) {
  UdptlSender tx(f.depth, 400);
  std::vector<Bytes> sent;
  for (int i = 0; i < 12; ++i) {
    const Bytes ifp = {uint8_t(0x10 + i), uint8_t(i)};
    sent.push_back(tx.Next(ifp.data(), ifp.size()));
  }
  std::vector<int> out;
  int64_t now = 0;
  auto take = [&](const std::vector<UdptlReceiver::Ifp>& ifps) {
    for (const auto& p : ifps) {
      EXPECT_EQ(p.data, (Bytes{uint8_t(0x10 + p.seq), uint8_t(p.seq)})) << f.what << " seq " << p.seq;
      out.push_back(p.seq);
    }
  };
  for (int i : f.arrive) take(rx.Put(sent[size_t(i)].data(), sent[size_t(i)].size(), now += 20));
  if (f.poll) take(rx.Poll(now + UdptlReceiver::kHoldMs));
  return out;
}

TEST(Udptl, ReceiverHandsOnInSequenceOnceEach) {
  const Flow flows[] = {
      {"in order", 3, {0, 1, 2, 3}, {0, 1, 2, 3}},
      {"repeated", 3, {0, 1, 1, 2, 0, 2}, {0, 1, 2}},
      {"one lost, taken from the next", 3, {0, 2, 3}, {0, 1, 2, 3}},
      {"three lost in a row", 3, {0, 4, 5}, {0, 1, 2, 3, 4, 5}},
      {"swapped: the later one's copy fills in", 3, {0, 2, 1, 3}, {0, 1, 2, 3}},
      {"swapped without copies: held until it comes", 0, {0, 2, 1, 3}, {0, 1, 2, 3}},
      {"lost without copies: given up in time", 0, {0, 2, 3}, {0, 2, 3}, true},
      {"four lost, one beyond the copies", 3, {0, 5, 6}, {0, 2, 3, 4, 5, 6}, true},
      {"past the window the gap is given up", 0, {0, 2, 3, 4, 5, 6, 7, 8, 9, 10}, {0, 2, 3, 4, 5, 6, 7, 8, 9, 10}},
  };
  for (const Flow& f : flows) {
    UdptlReceiver rx;
    EXPECT_EQ(Deliveries(f, rx), f.delivered) << f.what;
  }
}

TEST(Udptl, SequenceWrapsAndRestarts) {
  UdptlReceiver rx;
  std::vector<int> got;
  auto put = [&](uint16_t seq, std::vector<uint16_t> copies) {
    UdptlPacket p;
    p.seq = seq;
    p.primary = {uint8_t(seq)};
    for (uint16_t c : copies) p.secondary.push_back({uint8_t(c)});
    const Bytes d = EncodeUdptl(p);
    for (const auto& ifp : rx.Put(d.data(), d.size(), 0)) {
      EXPECT_EQ(ifp.data, Bytes{uint8_t(ifp.seq)});
      got.push_back(ifp.seq);
    }
  };
  put(65534, {});
  put(0, {65535, 65534});  // 65535 lost, its copy comes with 0
  put(1, {0, 65535});
  // The far end starts afresh far from where it was.
  put(20000, {});
  put(20001, {20000});
  EXPECT_EQ(got, (std::vector<int>{65534, 65535, 0, 1, 20000, 20001}));
}

// At 2 % loss each way a stream with three copies a datagram loses no
// packet (four in a row lost is what it would take).
TEST(Udptl, RedundancyCoversTwoPercentLoss) {
  UdptlSender tx(3, 400);
  UdptlReceiver rx;
  std::mt19937 rng(38);
  std::bernoulli_distribution lost(0.02);
  int next = 0, dropped = 0;
  for (int i = 0; i < 5000; ++i) {
    const Bytes ifp = {uint8_t(i), uint8_t(i >> 8), 0x42};
    const Bytes d = tx.Next(ifp.data(), ifp.size());
    if (lost(rng)) {
      ++dropped;
      continue;
    }
    for (const auto& p : rx.Put(d.data(), d.size(), i * 20)) {
      ASSERT_EQ(p.data, (Bytes{uint8_t(next), uint8_t(next >> 8), 0x42}));
      ++next;
    }
  }
  EXPECT_GT(dropped, 50);
  EXPECT_GE(next, 4999);  // all but perhaps the last, whose copies never came
  EXPECT_EQ(rx.Lost(), 0u);
  EXPECT_EQ(rx.Recovered(), uint64_t(dropped) - uint64_t(5000 - next));
}

TEST(Udptl, SenderFitsCopiesIntoTheFarEndsDatagram) {
  UdptlSender tx(3, 30);
  const Bytes ifp(10, 0x01);
  EXPECT_EQ(tx.Next(ifp.data(), ifp.size()).size(), 2u + 11 + 2);
  EXPECT_EQ(tx.Next(ifp.data(), ifp.size()).size(), 2u + 11 + 2 + 11);
  // A third would not fit: one copy only.
  auto d = tx.Next(ifp.data(), ifp.size());
  ASSERT_FALSE(d.empty());
  EXPECT_LE(d.size(), 30u);
  EXPECT_EQ(DecodeUdptl(d.data(), d.size())->secondary.size(), 1u);
  // An IFP that cannot go at all.
  const Bytes huge(40, 0x01);
  EXPECT_TRUE(tx.Next(huge.data(), huge.size()).empty());
}

}  // namespace
}  // namespace corvane::test
