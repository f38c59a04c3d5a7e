// TFaxGraphic: a page to the modem stream and a received stream to a page.
#include <corvane/tiff/FaxPageStream.h>
#include <corvane/tiff/UnitZtTiff.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>

using namespace corvane::tiff;
using namespace corvane::graphics;
using corvane::platform::vcl::TMemoryStream;

namespace {

void FillWhite(TZtGraphic& G) {
  for (int32_t y = 0; y < G.GetHeight(); ++y) std::memset(G.GetScanLine(y), 0xFF, size_t(G.BytesPerLine));
}

// Text-like marks: short black bursts on white.
void Marks(TZtGraphic& G) {
  FillWhite(G);
  for (int32_t y = 0; y < G.GetHeight(); ++y)
    for (int32_t x = (y * 13) % 40; x < G.GetWidth(); x += 41 + y % 17)
      for (int32_t k = 0; k < 1 + y % 9 && x + k < G.GetWidth(); ++k) G.SetRGB(x + k, y, CBlackRgb);
}

bool SamePixels(TZtGraphic& A, TZtGraphic& B) {
  if (A.GetWidth() != B.GetWidth() || A.GetHeight() != B.GetHeight()) return false;
  const size_t bytes = size_t(A.GetWidth() + 7) / 8;
  for (int32_t y = 0; y < A.GetHeight(); ++y)
    if (std::memcmp(A.GetScanLine(y), B.GetScanLine(y), bytes) != 0) return false;
  return true;
}

TMemoryStream StreamOf(const std::vector<uint8_t>& Bytes) {
  TMemoryStream s;
  if (!Bytes.empty()) s.WriteBuffer(Bytes.data(), int32_t(Bytes.size()));
  return s;
}

}  // namespace

TEST(TFaxGraphic, WhitePageRoundTripsAtBothResolutions) {
  TFaxGraphic page;
  page.NewImage(1728, 1100, ccBW, nullptr, 200, 100);
  FillWhite(page);
  TMemoryStream modem;
  ASSERT_EQ(page.SaveToFAXStream(&modem, false), 0);
  const std::vector<uint8_t>& b = modem.Bytes();
  ASSERT_GT(b.size(), 20u);
  // The first EOL, bit-reversed: eleven 0 bits and a 1, first bit = LSB.
  EXPECT_EQ(b[0], 0x00);
  EXPECT_EQ(b[1] & 0x0F, 0x08);
  // RTC at the end, bit-reversed.
  const std::vector<uint8_t> rtc{0x00, 0x08, 0x80, 0x00, 0x08, 0x80, 0x00, 0x08, 0x80};
  EXPECT_TRUE(std::equal(rtc.begin(), rtc.end(), b.end() - 9));

  for (bool fine : {false, true}) {
    TMemoryStream received = StreamOf(b);
    TFaxGraphic back;
    ASSERT_EQ(back.LoadPageFromFAXStream(&received, 0, fine), 0);
    EXPECT_EQ(back.ColorCount, ccBW);
    EXPECT_EQ(back.GetWidth(), 1728);
    EXPECT_EQ(back.GetHeight(), 1100);
    EXPECT_EQ(back.XDotsPerInch(), 200);
    EXPECT_EQ(back.YDotsPerInch(), fine ? 200 : 100);
    EXPECT_EQ(back.Compression(), tcGroup3_1d);
    EXPECT_TRUE(SamePixels(back, page));
    EXPECT_FALSE(TolerateBadLines);
  }
}

TEST(TFaxGraphic, PageRoundTripsWithAndWithoutDleDoubling) {
  TFaxGraphic page;
  page.NewImage(1728, 700, ccBW, nullptr, 200, 200);
  Marks(page);
  TMemoryStream plain, doubled;
  ASSERT_EQ(page.SaveToFAXStream(&plain, false), 0);
  ASSERT_EQ(page.SaveToFAXStream(&doubled, true), 0);
  std::vector<uint8_t> expected;
  for (uint8_t v : plain.Bytes()) {
    expected.push_back(v);
    if (v == CDLE) expected.push_back(v);
  }
  EXPECT_EQ(doubled.Bytes(), expected);

  // As received after a leading byte: Offset 1.
  std::vector<uint8_t> shifted{0x10};
  shifted.insert(shifted.end(), plain.Bytes().begin(), plain.Bytes().end());
  TMemoryStream received = StreamOf(shifted);
  TFaxGraphic back;
  ASSERT_EQ(back.LoadPageFromFAXStream(&received, 1, true), 0);
  EXPECT_TRUE(SamePixels(back, page));
}

TEST(TFaxGraphic, StreamsThatAreNoPage) {
  TFaxGraphic page;
  page.NewImage(1728, 50, ccBW, nullptr, 200, 200);
  Marks(page);
  TMemoryStream modem;
  ASSERT_EQ(page.SaveToFAXStream(&modem, false), 0);
  for (size_t n : {0, 2, 30}) {
    TMemoryStream received = StreamOf(std::vector<uint8_t>(modem.Bytes().begin(), modem.Bytes().begin() + n));
    TFaxGraphic back;
    EXPECT_EQ(back.LoadPageFromFAXStream(&received, 0, false), 314) << n;
  }
  // Only a bitonal page has a modem stream; Dest stays as it was.
  TFaxGraphic grey;
  grey.NewImage(1728, 50, ccGray256, nullptr, 200, 200);
  TMemoryStream dest = StreamOf({1, 2, 3});
  EXPECT_EQ(grey.SaveToFAXStream(&dest, false), -1);
  EXPECT_EQ(dest.Bytes(), (std::vector<uint8_t>{1, 2, 3}));
}

TEST(TFaxGraphic, DamagedLinesStayAndTheRestOfThePageIsKept) {
  TFaxGraphic page;
  page.NewImage(1728, 600, ccBW, nullptr, 200, 100);
  Marks(page);
  TMemoryStream modem;
  ASSERT_EQ(page.SaveToFAXStream(&modem, false), 0);
  std::vector<uint8_t> b = modem.Bytes();
  // Ones cannot make an EOL, so the damage stays inside the line it hits.
  for (size_t i = b.size() / 2; i < b.size() / 2 + 5; ++i) b[i] = 0xFF;
  TMemoryStream received = StreamOf(b);
  TFaxGraphic back;
  ASSERT_EQ(back.LoadPageFromFAXStream(&received, 0, false), 0);
  // Damage that desynchronises the decoder past an EOL merges two lines
  // into one: the lines after it are all there, one row higher (and the
  // page may end in a white line instead).
  ASSERT_GE(back.GetHeight(), 599);
  int32_t firstBad = -1;
  for (int32_t y = 0; y < 599 && firstBad < 0; ++y)
    if (std::memcmp(back.GetScanLine(y), page.GetScanLine(y), 216) != 0) firstBad = y;
  EXPECT_GT(firstBad, 250);
  int32_t kept = 0;
  for (int32_t y = firstBad + 3; y < 599; ++y)
    kept += std::memcmp(back.GetScanLine(y), page.GetScanLine(y), 216) == 0 ||
            std::memcmp(back.GetScanLine(y), page.GetScanLine(y + 1), 216) == 0;
  EXPECT_EQ(kept, 599 - (firstBad + 3));
}

TEST(TFaxGraphic, LineNoiseDecodesToAPageOrToError314) {
  std::mt19937 rng(17);
  for (int round = 0; round < 30; ++round) {
    std::vector<uint8_t> noise(rng() % 20000);
    // Every third round rich in zero bits, so that it holds EOL-like runs.
    for (uint8_t& v : noise) v = round % 3 == 0 ? uint8_t(rng() & rng() & rng()) : uint8_t(rng());
    TMemoryStream received = StreamOf(noise);
    TFaxGraphic back;
    const int32_t result = back.LoadPageFromFAXStream(&received, 0, false);
    EXPECT_TRUE(result == 0 || result == 314) << round << " " << result;
    if (result == 0) {
      EXPECT_EQ(back.GetWidth(), 1728);
      EXPECT_GE(back.GetHeight(), 1);
      EXPECT_LE(back.GetHeight(), int32_t(CFaxMaxReceivedLines));
    }
    EXPECT_FALSE(TolerateBadLines);
  }
}

namespace {

// The stream as libtiff's Group 3 encoder codes the page: the image data of
// the one-strip file that SaveToStream writes (offset 8 up to the
// directory), then RTC, every byte bit-reversed, DLE doubled when asked.
std::vector<uint8_t> LibtiffModemStream(TFaxGraphic& Page, bool DoubleDLE) {
  TMemoryStream file;
  Page.SaveToStream(&file);
  EXPECT_EQ(Page.LastError, 0);
  std::vector<uint8_t> data = file.Bytes();
  uint32_t directory = 0;
  std::memcpy(&directory, data.data() + 4, 4);
  data.resize(directory);
  for (uint8_t b : {0x00, 0x10, 0x01, 0x00, 0x10, 0x01, 0x00, 0x10, 0x01}) data.push_back(b);
  std::vector<uint8_t> out;
  for (size_t i = 8; i < data.size(); ++i) {
    out.push_back(CBitReverse[data[i]]);
    if (DoubleDLE && out.back() == CDLE) out.push_back(CDLE);
  }
  return out;
}

// Rows of runs of every length: mostly short, some up to the whole width,
// and whole rows of one colour.
void RandomRuns(TZtGraphic& G, std::mt19937& Rng) {
  const int32_t w = G.GetWidth();
  for (int32_t y = 0; y < G.GetHeight(); ++y) {
    uint8_t* line = G.GetScanLine(y);
    std::memset(line, 0, size_t(G.BytesPerLine));
    const uint32_t kind = Rng() % 10;
    bool white = Rng() % 2 != 0;
    for (int32_t x = 0; x < w;) {
      const int32_t limit = kind == 0 ? w : kind < 4 ? 200 : kind < 6 ? 2 : 24;
      const int32_t run = 1 + int32_t(Rng() % uint32_t(limit));
      for (int32_t k = x; k < std::min(w, x + run); ++k)
        if (white) line[k / 8] |= uint8_t(0x80 >> (k % 8));
      x += run;
      white = !white;
    }
  }
}

}  // namespace

TEST(TFaxGraphic, SaveToFAXStreamCodesAsLibtiffDoes) {
  std::mt19937 rng(5);
  // Data of every length modulo a word, runs past the longest make-up code
  // (2560), pages of several strips (4096 rows each).
  const struct {
    int32_t Width, Height;
  } pages[] = {{1728, 1}, {1728, 2}, {1728, 301}, {1728, 4097}, {1, 9}, {7, 40}, {64, 33}, {65, 50},
               {1000, 77}, {2623, 20}, {2624, 20}, {3000, 60}, {6000, 31}, {1728, 3}, {1728, 4},
               {1728, 5}, {1728, 6}, {1728, 7}, {1728, 8}, {1728, 9}, {1728, 10}};
  size_t dles = 0, lengths = 0;
  for (const auto& p : pages) {
    TFaxGraphic page;
    page.NewImage(p.Width, p.Height, ccBW, nullptr, 200, 200);
    RandomRuns(page, rng);
    for (bool doubled : {false, true}) {
      // A stream that held more before is cut to the page's.
      TMemoryStream modem;
      const std::vector<uint8_t> old(300000, 0xAA);
      modem.WriteBuffer(old.data(), int32_t(old.size()));
      ASSERT_EQ(page.SaveToFAXStream(&modem, doubled), 0);
      EXPECT_EQ(modem.Position(), modem.Size());
      const std::vector<uint8_t> expected = LibtiffModemStream(page, doubled);
      EXPECT_TRUE(modem.Bytes() == expected) << p.Width << "x" << p.Height << " " << doubled;
      if (doubled) continue;
      dles += size_t(std::count(expected.begin(), expected.end(), CDLE));
      lengths |= size_t(1) << ((expected.size() - 9) % 8);  // the coded rows, without RTC
    }
  }
  // The pages hold DLEs to double, and coded rows of every length modulo 8
  // that there is: libtiff pads them to an even length (its directory
  // starts on a word boundary).
  EXPECT_GT(dles, 50u);
  EXPECT_EQ(lengths, 0x55u);
}
