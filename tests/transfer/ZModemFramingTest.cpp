#include <corvane/transfer/zmodem/ZModemFramingPrivate.h>

#include <gtest/gtest.h>

#include <vector>

using namespace corvane::transfer::zmodem;

namespace {

std::string Bytes(std::initializer_list<int> v) {
  std::string s;
  for (int b : v) s.push_back(char(b));
  return s;
}

// Feeds raw bytes through a decoder and a header parser; returns the
// results of the parser in order (g: good, b: bad).
std::string ParseHeaders(const std::string& raw, std::vector<THeader>* got = nullptr) {
  TRxDecoder dec;
  THeaderParser p;
  std::string results;
  for (char c : raw) {
    auto r = p.Feed(dec.Decode(uint8_t(c)));
    if (r == THeaderParser::hpGood) {
      results += 'g';
      if (got) got->push_back(p.Header());
      p.Clear();
    } else if (r == THeaderParser::hpBad) {
      results += 'b';
    }
  }
  return results;
}

}  // namespace

TEST(ZModemFraming, CrcCheckValues) {
  const std::string text = "123456789";
  auto* p = reinterpret_cast<const uint8_t*>(text.data());
  EXPECT_EQ(Crc16(p, text.size()), 0x31C3);
  uint32_t crc = 0xFFFFFFFF;
  for (char c : text) crc = Crc32Update(crc, uint8_t(c));
  EXPECT_EQ(~crc, 0xCBF43926u);
  // The data followed by its CRC leaves the residue.
  uint32_t fin = ~crc;
  for (int i = 0; i < 4; ++i) crc = Crc32Update(crc, uint8_t(fin >> (8 * i)));
  EXPECT_EQ(crc, Crc32Residue);
}

TEST(ZModemFraming, EscapesExactlyFlowControlAndZdle) {
  struct Case {
    int in;
    std::string plain, all;
  } cases[] = {
      {0x18, Bytes({0x18, 0x58}), Bytes({0x18, 0x58})}, {0x11, Bytes({0x18, 0x51}), Bytes({0x18, 0x51})},
      {0x13, Bytes({0x18, 0x53}), Bytes({0x18, 0x53})}, {0x91, Bytes({0x18, 0xD1}), Bytes({0x18, 0xD1})},
      {0x93, Bytes({0x18, 0xD3}), Bytes({0x18, 0xD3})}, {0x0D, Bytes({0x0D}), Bytes({0x18, 0x4D})},
      {0x8D, Bytes({0x8D}), Bytes({0x18, 0xCD})},       {0x7F, Bytes({0x7F}), Bytes({0x7F})},
      {0xFF, Bytes({0xFF}), Bytes({0xFF})},             {0x98, Bytes({0x98}), Bytes({0x18, 0xD8})},
      {0x10, Bytes({0x10}), Bytes({0x18, 0x50})},       {0x41, Bytes({0x41}), Bytes({0x41})},
  };
  for (const auto& c : cases) {
    std::string plain, all;
    AppendEscaped(plain, uint8_t(c.in), false);
    AppendEscaped(all, uint8_t(c.in), true);
    EXPECT_EQ(plain, c.plain) << c.in;
    EXPECT_EQ(all, c.all) << c.in;
  }
}

TEST(ZModemFraming, HexHeadersOnTheWire) {
  EXPECT_EQ(EncodeHexHeader(THeader{0, ZRQINIT, {}}), "**\x18" "B00000000000000\r\x8a\x11");
  EXPECT_EQ(EncodeHexHeader(THeader::WithFlags(ZRINIT, 0x17)), "**\x18" "B0100000017c887\r\x8a\x11");
  EXPECT_EQ(EncodeHexHeader(THeader{0, ZFIN, {}}), "**\x18" "B0800000000022d\r\x8a");
  EXPECT_EQ(EncodeHexHeader(THeader{0, ZACK, {}}).back(), '\x8a');
}

TEST(ZModemFraming, SubpacketLengthAndCrc) {
  std::vector<uint8_t> xon(1024, 0x11);
  std::string sp = EncodeSubpacket(xon.data(), xon.size(), ZCRCW);
  uint16_t crc = 0;
  for (uint8_t b : xon) crc = Crc16Update(crc, b);
  crc = Crc16Update(Crc16Update(Crc16Update(crc, ZCRCW), 0), 0);
  size_t escapedCrc = NeedsEscape(uint8_t(crc >> 8), false) + NeedsEscape(uint8_t(crc), false);
  EXPECT_EQ(sp.size(), 2052 + escapedCrc);
  EXPECT_EQ(sp.substr(2048, 2), Bytes({0x18, ZCRCW}));

  // Round trip through the parser, CRC-16 and every byte value.
  std::vector<uint8_t> all(256);
  for (int i = 0; i < 256; ++i) all[size_t(i)] = uint8_t(i);
  for (bool escapeAll : {false, true}) {
    std::string wire = EncodeSubpacket(all.data(), all.size(), ZCRCE, escapeAll);
    TRxDecoder dec;
    TSubpacketParser p;
    p.Clear();
    TSubpacketParser::TResult r = TSubpacketParser::spNone;
    for (char c : wire) r = p.Feed(dec.Decode(uint8_t(c)));
    ASSERT_EQ(r, TSubpacketParser::spGood) << escapeAll;
    EXPECT_EQ(std::vector<uint8_t>(p.Data(), p.Data() + p.Length()), all);
    EXPECT_EQ(p.EndMarker(), ZCRCE);
  }
}

TEST(ZModemFraming, HeaderRecognition) {
  const std::string hexRinit = EncodeHexHeader(THeader::WithFlags(ZRINIT, 0x17));
  const std::string binData = EncodeBinHeader(THeader::WithPosition(ZDATA, 0x12345678));
  std::string upper = hexRinit;
  for (auto& c : upper) c = char(toupper(uint8_t(c)));
  std::string twoPadBin = "*" + binData;                // "**" ZDLE 'A' is no header
  std::string hexAsBin = binData;
  hexAsBin[2] = 'B';                                     // "*" ZDLE 'B' starts nothing
  std::string badCrc = binData;
  badCrc.back() = char(badCrc.back() ^ 1);
  std::string xonInEscape = EncodeBinHeader(THeader::WithPosition(ZRPOS, 0x18));  // ZP0 is escaped
  size_t z = xonInEscape.find('\x18', 3);
  xonInEscape.insert(z + 1, "\x11\x13");
  struct Case {
    const char* what;
    std::string raw, results;
  } cases[] = {
      {"hex", hexRinit, "g"},
      {"hex, line noise before", "xx*z" + hexRinit, "g"},
      {"hex, extra pad", "*" + hexRinit, "g"},
      {"upper-case hex", upper, ""},
      {"binary", binData, "g"},
      {"two pads and A", twoPadBin, ""},
      {"one pad and B", hexAsBin, ""},
      {"bad crc", badCrc, "b"},
      {"XON, XOFF inside an escape", xonInEscape, "g"},
      {"back to back", hexRinit + binData + hexRinit, "ggg"},
  };
  for (const auto& c : cases) EXPECT_EQ(ParseHeaders(c.raw), c.results) << c.what;

  std::vector<THeader> got;
  ParseHeaders(binData + xonInEscape, &got);
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0].Type, ZDATA);
  EXPECT_EQ(got[0].Position(), 0x12345678u);
  EXPECT_EQ(got[1].Type, ZRPOS);
  EXPECT_EQ(got[1].Position(), 0x18u);
}

TEST(ZModemFraming, Crc32BinaryHeader) {
  // "*" ZDLE 'C', ZFILE, four bytes, CRC-32 least significant byte first.
  uint8_t body[5] = {ZFILE, 0, 0, 0, 0};
  uint32_t crc = 0xFFFFFFFF;
  for (uint8_t b : body) crc = Crc32Update(crc, b);
  crc = ~crc;
  std::string raw = Bytes({'*', 0x18, 'C'});
  for (uint8_t b : body) AppendEscaped(raw, b, false);
  for (int i = 0; i < 4; ++i) AppendEscaped(raw, uint8_t(crc >> (8 * i)), false);
  std::vector<THeader> got;
  EXPECT_EQ(ParseHeaders(raw, &got), "g");
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].Format, ZBIN32);
  raw[5] = char(raw[5] ^ 0x01);
  EXPECT_EQ(ParseHeaders(raw), "b");
}

TEST(ZModemFraming, SubpacketLimitsAndErrors) {
  TRxDecoder dec;
  TSubpacketParser p;
  p.Clear();
  // 8 KiB is accepted; one byte more is refused without being stored.
  std::vector<uint8_t> big(TSubpacketParser::Capacity, 'x');
  std::string wire = EncodeSubpacket(big.data(), big.size(), ZCRCG);
  TSubpacketParser::TResult r = TSubpacketParser::spNone;
  for (char c : wire) r = p.Feed(dec.Decode(uint8_t(c)));
  EXPECT_EQ(r, TSubpacketParser::spGood);
  EXPECT_EQ(p.Length(), big.size());

  p.Clear();
  big.push_back('y');
  wire = EncodeSubpacket(big.data(), big.size(), ZCRCG);
  std::vector<TSubpacketParser::TResult> seen;
  for (char c : wire) {
    r = p.Feed(dec.Decode(uint8_t(c)));
    if (r != TSubpacketParser::spNone) {
      seen.push_back(r);
      p.Clear();
    }
  }
  ASSERT_FALSE(seen.empty());
  EXPECT_EQ(seen.front(), TSubpacketParser::spTooLong);

  // A damaged byte gives a bad CRC, with CRC-32 as with CRC-16.
  p.Clear();
  const uint8_t data[] = {1, 2, 3};
  wire = EncodeSubpacket(data, 3, ZCRCW);
  wire[1] = 9;
  for (char c : wire) r = p.Feed(dec.Decode(uint8_t(c)));
  EXPECT_EQ(r, TSubpacketParser::spBad);
}

// Two subpackets of which the line lost the ZDLE before the first end
// marker: CRC-16 (register starting at 0) takes them for one good
// subpacket with the marker and CRC in its data, CRC-32 refuses them.
TEST(ZModemFraming, JoinedSubpacketsPassOnlyCrc16) {
  const std::string a = "first~", b = "second";
  for (bool crc32 : {false, true}) {
    std::string wire = EncodeSubpacket(reinterpret_cast<const uint8_t*>(a.data()), a.size(), ZCRCG, false, crc32);
    // Alone, each is good and carries its data.
    TRxDecoder dec;
    TSubpacketParser p;
    p.SetCrc32(crc32);
    p.Clear();
    TSubpacketParser::TResult r = TSubpacketParser::spNone;
    for (char c : wire) r = p.Feed(dec.Decode(uint8_t(c)));
    ASSERT_EQ(r, TSubpacketParser::spGood) << crc32;
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(p.Data()), p.Length()), a) << crc32;

    wire.erase(a.size(), 1);  // the ZDLE before 'i'
    wire += EncodeSubpacket(reinterpret_cast<const uint8_t*>(b.data()), b.size(), ZCRCG, false, crc32);
    p.Clear();
    dec.Reset();
    for (char c : wire) r = p.Feed(dec.Decode(uint8_t(c)));
    EXPECT_EQ(r, crc32 ? TSubpacketParser::spBad : TSubpacketParser::spGood) << crc32;
  }
}

TEST(ZModemFraming, SequenceMatcherAcrossChunksAndResets) {
  TSequenceMatcher cans(std::string(5, '\x18'));
  auto feed = [&](const std::string& s) {
    int hits = 0;
    for (char c : s) hits += cans.Feed(uint8_t(c));
    return hits;
  };
  EXPECT_EQ(feed(std::string(4, '\x18') + "x" + "\x18"), 0);
  cans.Reset();
  EXPECT_EQ(feed(std::string(3, '\x18')), 0);
  EXPECT_EQ(feed(std::string(2, '\x18')), 1);  // split over two chunks
  TSequenceMatcher rz("rz\r");
  int hits = 0;
  for (char c : std::string("rrz\rxrz\r")) hits += rz.Feed(uint8_t(c));
  EXPECT_EQ(hits, 1);  // "rrz\r": the second r is not compared again
}
