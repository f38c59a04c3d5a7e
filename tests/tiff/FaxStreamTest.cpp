// The modem page stream on plain rows: layout, transparency, the received
// page rules.
#include <corvane/tiff/FaxPageStream.h>

#include <gtest/gtest.h>

#include <algorithm>

using namespace corvane::tiff;

namespace {

std::vector<uint8_t> Page(uint32_t Height, uint8_t Pattern) {
  std::vector<uint8_t> rows(Height * CFaxBytesPerRow, 0);
  for (uint32_t y = 0; y < Height; ++y)
    for (uint32_t i = y % 7; i < CFaxBytesPerRow; i += 9) rows[y * CFaxBytesPerRow + i] = Pattern;
  return rows;
}

TMemoryStream Stream(const std::vector<uint8_t>& Bytes) {
  TMemoryStream s;
  if (!Bytes.empty()) s.WriteBuffer(Bytes.data(), static_cast<int32_t>(Bytes.size()));
  return s;
}

// The modem stream read back bit by bit, first bit = least significant.
std::string Bits(const std::vector<uint8_t>& Bytes, size_t From, size_t Count) {
  std::string s;
  for (size_t i = From; i < From + Count; ++i) s += (Bytes[i / 8] >> (i % 8) & 1) ? '1' : '0';
  return s;
}

}  // namespace

TEST(FaxPageStream, WhitePageStartsWithEolAndEndsWithRtc) {
  TMemoryStream modem;
  ASSERT_EQ(gfEncodeFaxRows(std::vector<uint8_t>(1100 * CFaxBytesPerRow, 0), modem, false), 0);
  const std::vector<uint8_t>& b = modem.Bytes();
  // EOL, then white 1728 (make-up 010011011, terminating 0 00110101).
  EXPECT_EQ(Bits(b, 0, 12 + 9 + 8), "000000000001" "010011011" "00110101");
  const std::string rtc = "000000000001000000000001000000000001000000000001000000000001000000000001";
  EXPECT_EQ(Bits(b, b.size() * 8 - rtc.size(), rtc.size()), rtc);
  // 29 bits a line, no fill: the stream is 1100 lines long and no more.
  EXPECT_EQ(b.size(), (1100 * 29 + 7) / 8 + 9);

  TMemoryStream received = Stream(b);
  std::vector<uint8_t> rows;
  ASSERT_EQ(gfDecodeFaxRows(&received, 0, rows), 0);
  EXPECT_EQ(rows.size(), 1100 * CFaxBytesPerRow);
  EXPECT_TRUE(std::all_of(rows.begin(), rows.end(), [](uint8_t v) { return v == 0; }));
}

TEST(FaxPageStream, EveryLineBeforeRtcIsKeptWhateverTheBitAlignment) {
  // Where the last line ends inside its byte differs with the page; the
  // received page must keep exactly its lines every time.
  for (uint32_t height : {2u, 3u, 5u, 8u, 13u, 21u, 34u})
    for (uint8_t pattern : {0x00, 0x3C, 0x81, 0xFF, 0x10}) {
      const std::vector<uint8_t> page = Page(height, pattern);
      TMemoryStream modem;
      ASSERT_EQ(gfEncodeFaxRows(page, modem, false), 0);
      TMemoryStream received = Stream(modem.Bytes());
      std::vector<uint8_t> rows;
      ASSERT_EQ(gfDecodeFaxRows(&received, 0, rows), 0);
      EXPECT_EQ(rows.size() / CFaxBytesPerRow, height) << height << " " << int(pattern);
      EXPECT_TRUE(rows == page) << height << " " << int(pattern);
    }
}

TEST(FaxPageStream, DoubleDleDoublesOnlyDle) {
  // A page whose coding holds many DLE bytes.
  std::vector<uint8_t> page = Page(300, 0x08);
  TMemoryStream plain, doubled;
  ASSERT_EQ(gfEncodeFaxRows(page, plain, false), 0);
  ASSERT_EQ(gfEncodeFaxRows(page, doubled, true), 0);
  std::vector<uint8_t> expected;
  for (uint8_t b : plain.Bytes()) {
    expected.push_back(b);
    if (b == CDLE) expected.push_back(b);
  }
  ASSERT_GT(expected.size(), plain.Bytes().size()) << "the page should code to some DLE bytes";
  EXPECT_EQ(doubled.Bytes(), expected);
}

TEST(FaxPageStream, ReceivedPageRules) {
  const std::vector<uint8_t> page = Page(200, 0x3C);
  TMemoryStream modem;
  ASSERT_EQ(gfEncodeFaxRows(page, modem, false), 0);
  const std::vector<uint8_t>& b = modem.Bytes();

  // Offset 1 skips a byte in front.
  std::vector<uint8_t> shifted{0xA5};
  shifted.insert(shifted.end(), b.begin(), b.end());
  TMemoryStream s1 = Stream(shifted);
  std::vector<uint8_t> rows;
  ASSERT_EQ(gfDecodeFaxRows(&s1, 1, rows), 0);
  EXPECT_EQ(rows.size(), page.size());
  EXPECT_TRUE(rows == page);

  // Without RTC the last line may be incomplete and is dropped.
  TMemoryStream s2 = Stream(std::vector<uint8_t>(b.begin(), b.end() - 9));
  ASSERT_EQ(gfDecodeFaxRows(&s2, 0, rows), 0);
  EXPECT_EQ(rows, std::vector<uint8_t>(page.begin(), page.end() - CFaxBytesPerRow));

  // A few bytes, or nothing, are not a page.
  for (size_t n : {0, 1, 3}) {
    TMemoryStream s3 = Stream(std::vector<uint8_t>(b.begin(), b.begin() + n));
    EXPECT_EQ(gfDecodeFaxRows(&s3, 0, rows), 314) << n;
  }
}

TEST(FaxPageStream, CorruptLineInTheMiddleKeepsTheLinesAfterIt) {
  const std::vector<uint8_t> page = Page(400, 0x3C);
  TMemoryStream modem;
  ASSERT_EQ(gfEncodeFaxRows(page, modem, false), 0);
  std::vector<uint8_t> b = modem.Bytes();
  // Garbage in the middle of the data, about line 200.
  const size_t at = b.size() / 2;
  for (size_t i = at; i < at + 6; ++i) b[i] = 0xFF;
  TMemoryStream received = Stream(b);
  std::vector<uint8_t> rows;
  ASSERT_EQ(gfDecodeFaxRows(&received, 0, rows), 0);
  ASSERT_EQ(rows.size(), page.size());
  size_t differing = 0;
  for (size_t y = 0; y < 400; ++y)
    differing += !std::equal(rows.begin() + y * CFaxBytesPerRow, rows.begin() + (y + 1) * CFaxBytesPerRow,
                             page.begin() + y * CFaxBytesPerRow);
  EXPECT_GE(differing, 1u);
  EXPECT_LE(differing, 3u);
  EXPECT_TRUE(std::equal(rows.end() - 150 * CFaxBytesPerRow, rows.end(), page.end() - 150 * CFaxBytesPerRow));
}
