// The fax procedure's rules on bytes: frames, capability bits, station
// identification, rates, the training check and DLE transparency.
#include <corvane/fax/FaxProtocol.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace corvane::fax;
namespace p = corvane::fax::protocol;

namespace {
std::string Bytes(std::initializer_list<int> b) {
  std::string s;
  for (int c : b) s += char(c);
  return s;
}
std::vector<uint8_t> Vec(const std::string& s) { return {s.begin(), s.end()}; }
}  // namespace

TEST(FaxFrames, BytesOnTheWire) {
  struct Row {
    std::string frame, bytes;
  } rows[] = {
      {p::DisFrame(), Bytes({0xFF, 0x13, 0x80, 0x00, 0x6E, 0x78, 0x10, 0x03})},
      {p::Frame(true, p::FCF_CFR) + "\r", Bytes({0xFF, 0x13, 0x84, 0x10, 0x03, 0x0D})},
      {p::Frame(true, p::FCF_FTT) + "\r", Bytes({0xFF, 0x13, 0x44, 0x10, 0x03, 0x0D})},
      {p::Frame(true, p::FCF_MCF), Bytes({0xFF, 0x13, 0x8C, 0x10, 0x03})},
      {p::Frame(true, p::FCF_MPS), Bytes({0xFF, 0x13, 0x4F, 0x10, 0x03})},
      {p::Frame(true, p::FCF_EOM), Bytes({0xFF, 0x13, 0x8F, 0x10, 0x03})},
      {p::Frame(true, p::FCF_EOP), Bytes({0xFF, 0x13, 0x2F, 0x10, 0x03})},
      {p::Frame(true, p::FCF_DCN), Bytes({0xFF, 0x13, 0xFB, 0x10, 0x03})},
      {p::DcsFrame(brV17_14400, false), Bytes({0xFF, 0x13, 0x83, 0x00, 0x22, 0x78, 0x10, 0x03})},
      {p::StationIdFrame(p::FCF_CSI, "12345"),
       Bytes({0xFF, 0x03, 0x40}) + std::string(15, ' ') + "54321" + Bytes({0x10, 0x03})},
      {p::StationIdFrame(p::FCF_TSI, ""), Bytes({0xFF, 0x03, 0x43}) + std::string(20, ' ') + Bytes({0x10, 0x03})},
  };
  for (const Row& r : rows) EXPECT_EQ(Vec(r.frame), Vec(r.bytes));
}

TEST(FaxFrames, DcsRateByteForEveryRateAndResolution) {
  const int standard[] = {0x22, 0x2A, 0x26, 0x2E, 0x06, 0x0E, 0x0A, 0x02};
  for (int r = brV17_14400; r <= br2400; ++r) {
    EXPECT_EQ(uint8_t(p::DcsFrame(TBaudRate(r), false)[4]), standard[r]) << r;
    EXPECT_EQ(uint8_t(p::DcsFrame(TBaudRate(r), true)[4]), standard[r] | 0x40) << r;
    // What the receiver reads back from our own DCS is the rate we sent,
    // except that V.17 9600 and 7200 have their own codes.
    TBaudRate back;
    ASSERT_TRUE(p::RateFromDcs(reinterpret_cast<const uint8_t*>(p::DcsFrame(TBaudRate(r), true).data()) + 3, back));
    EXPECT_EQ(back, r);
  }
}

TEST(FaxStationId, ReversedAndPaddedBothWays) {
  EXPECT_EQ(p::EncodeStationId("ABC"), std::string(17, ' ') + "CBA");
  const std::string wire = std::string(17, ' ') + "CBA";
  EXPECT_EQ(p::DecodeStationId(reinterpret_cast<const uint8_t*>(wire.data())), "ABC");
  const std::string full = "09876543210987654321";
  EXPECT_EQ(p::DecodeStationId(reinterpret_cast<const uint8_t*>(p::EncodeStationId(full).data())), full);
  const std::string controls = std::string("\x01  X Y\t") + std::string(13, '\0');
  EXPECT_EQ(p::DecodeStationId(reinterpret_cast<const uint8_t*>(controls.data())), "Y X");
}

TEST(FaxRates, StartingRateFromDisAndRateFromDcs) {
  // Byte 1 of the FIF holds T.30 bits 9..16; bits 11..14 are 0x04..0x20.
  auto fif = [](int b11, int b12, int b13, int b14) {
    return std::vector<uint8_t>{0, uint8_t(b11 << 2 | b12 << 3 | b13 << 4 | b14 << 5), 0};
  };
  struct DisRow {
    std::vector<uint8_t> fif;
    TBaudRate rate;
  } dis[] = {{fif(0, 0, 0, 0), br4800},      {fif(0, 1, 0, 0), br4800},      {fif(1, 0, 0, 0), br9600},
             {fif(1, 1, 0, 0), br9600},      {fif(1, 1, 1, 0), br9600},      {fif(0, 0, 1, 0), brV17_14400},
             {fif(1, 1, 0, 1), brV17_14400}, {fif(0, 0, 0, 1), brV17_14400}};
  for (auto& r : dis) EXPECT_EQ(p::StartRateFromDis(r.fif.data()), r.rate);
  TBaudRate rate;
  EXPECT_FALSE(p::RateFromDcs(fif(1, 0, 1, 0).data(), rate));
  ASSERT_TRUE(p::RateFromDcs(fif(0, 0, 1, 0).data(), rate));
  EXPECT_EQ(rate, brV17_14400);
  ASSERT_TRUE(p::RateFromDcs(fif(0, 1, 1, 0).data(), rate));
  EXPECT_EQ(rate, brV17_12000);
}

TEST(FaxRates, FallbackPassesOverTheV17FormsOf9600And7200) {
  std::vector<TBaudRate> seen{brV17_14400};
  while (seen.back() != br2400) seen.push_back(p::FallbackRate(seen.back()));
  EXPECT_EQ(seen, (std::vector<TBaudRate>{brV17_14400, brV17_12000, br9600, br7200, br4800, br2400}));
  const uint32_t blocks[] = {270, 225, 180, 135, 180, 135, 90, 45};
  for (int r = brV17_14400; r <= br2400; ++r) EXPECT_EQ(p::TrainingBlocks(TBaudRate(r)), blocks[r]);
}

TEST(FaxRates, RecordingWidthBits) {
  const uint8_t ok00[] = {0, 0, 0x00}, ok11[] = {0, 0, 0x03}, bad10[] = {0, 0, 0x01}, bad01[] = {0, 0, 0x02};
  EXPECT_TRUE(p::DcsWidthValid(ok00));
  EXPECT_TRUE(p::DcsWidthValid(ok11));
  EXPECT_FALSE(p::DcsWidthValid(bad10));
  EXPECT_FALSE(p::DcsWidthValid(bad01));
}

TEST(FaxTraining, CheckOfWhatTheModemDelivered) {
  const std::string zeros(1800, '\0'), tail = "\x10\x03\r\nNO CARRIER\r\n";
  struct Row {
    std::string data;
    bool passed;
  } rows[] = {
      {"\r\nCONNECT\r\n" + zeros + tail, true},
      {"\r\nCONNECT\r\n" + zeros, true},  // zeros to the very end
      {"\r\nCONNECT\r\n" + zeros.substr(0, 900) + "\x55\xAA\x01" + zeros.substr(0, 900) + tail, false},
      {"\r\nCONNECT\r\n" + std::string(3, '\0') + "\x01" + std::string(3, '\0') + tail, false},
      {"\r\nCONNECT\r\n" + std::string(200, '\x7F') + zeros + tail, true},  // noise before the zeros
      {"\r\nNO CARRIER\r\n", false},
  };
  for (const Row& r : rows)
    EXPECT_EQ(p::TrainingPassed(reinterpret_cast<const uint8_t*>(r.data.data()), uint32_t(r.data.size())), r.passed)
        << r.data.size();
}

// Page data arrives in chunks of any size; pairs and the end marking can be
// split between them.
TEST(FaxPageData, DleHandlingAcrossEveryChunkBoundary) {
  const std::string wire = Bytes({0x41, 0x10, 0x10, 0x10, 0x10, 0x42, 0x10, 0x1A, 0x43, 0x10, 0x03});
  const std::vector<uint8_t> data{0x41, 0x10, 0x10, 0x42, 0x10, 0x10, 0x43};
  for (size_t cut = 1; cut < wire.size(); ++cut) {
    std::vector<uint8_t> out;
    std::string pending;
    bool ended = false;
    for (const std::string& chunk : {wire.substr(0, cut), wire.substr(cut)}) {
      pending += chunk;
      const uint32_t used = p::UndoDle(reinterpret_cast<const uint8_t*>(pending.data()), uint32_t(pending.size()), out, ended);
      pending.erase(0, used);
      if (ended) break;
    }
    EXPECT_TRUE(ended) << "cut at " << cut;
    EXPECT_EQ(out, data) << "cut at " << cut;
  }
}

TEST(FaxPageData, RealignmentByTheFillBitsOfTheFirstByte) {
  EXPECT_EQ(p::AlignShiftOf(0x07), 3);
  EXPECT_EQ(p::AlignShiftOf(0x00), 0);
  EXPECT_EQ(p::AlignShiftOf(0xFE), 0);
  // A code stream 0x80 0x00 0x01 shifted up by 3 bits behind three fill bits.
  uint8_t shifted[] = {0x07, 0x04, 0x08, 0x00};
  p::Realign(shifted, 4, 3);
  EXPECT_EQ(std::vector<uint8_t>(shifted + 1, shifted + 4), (std::vector<uint8_t>{0x80, 0x00, 0x01}));
  uint8_t same[] = {0x00, 0x12, 0x34};
  p::Realign(same, 3, 0);
  EXPECT_EQ(std::vector<uint8_t>(same, same + 3), (std::vector<uint8_t>{0x00, 0x12, 0x34}));
}

// T.4 line ends (eleven or more 0 bits, then a 1; bits least significant
// first) counted in pieces, as the page data arrives.
TEST(FaxPageData, LineEndsAcrossPieces) {
  struct Row {
    std::vector<std::string> pieces;
    uint32_t ends;
  } rows[] = {
      {{Bytes({0x00, 0x08})}, 1},                  // EOL: 8 + 3 zeros, then a 1
      {{Bytes({0x00, 0x04})}, 0},                  // only 10 zeros before the 1
      {{Bytes({0x00}), Bytes({0x08})}, 1},         // the zeros in one piece, the 1 in the next
      {{std::string(500, '\0')}, 0},               // fill alone
      {{std::string(500, '\xFF')}, 0},             // marks alone
      {{Bytes({0x00, 0x80, 0x55, 0x00, 0x08, 0x7F})}, 2},  // two lines, a code between them
  };
  for (const Row& r : rows) {
    uint32_t run = 0, ends = 0;
    for (const std::string& piece : r.pieces)
      ends += p::CountLineEnds(reinterpret_cast<const uint8_t*>(piece.data()), uint32_t(piece.size()), run);
    EXPECT_EQ(ends, r.ends) << testing::PrintToString(r.pieces);
  }
}
