// TBitmapGraphic: the file we write, reading from inside a stream, colour
// tables kept as stored, and hostile files refused with 420.
#include <corvane/graphics/UnitZtBmp.h>
#include <corvane/platform/vcl/Streams.h>

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

using namespace corvane::graphics;
namespace vcl = corvane::platform::vcl;

namespace {

void Put16(std::vector<uint8_t>& b, size_t at, uint32_t v) {
  b[at] = uint8_t(v);
  b[at + 1] = uint8_t(v >> 8);
}
void Put32(std::vector<uint8_t>& b, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) b[at + i] = uint8_t(v >> (8 * i));
}

// A Windows BMP: 14 + 40 header bytes, `colors` 4-byte entries, then data.
std::vector<uint8_t> MakeBmp(int32_t w, int32_t h, int bpp, uint32_t compression, const std::vector<uint32_t>& colors,
                             const std::vector<uint8_t>& data, int32_t pels = 0) {
  std::vector<uint8_t> b(54 + 4 * colors.size());
  b[0] = 'B', b[1] = 'M';
  Put32(b, 2, uint32_t(b.size() + data.size()));
  Put32(b, 10, uint32_t(b.size()));
  Put32(b, 14, 40);
  Put32(b, 18, uint32_t(w));
  Put32(b, 22, uint32_t(h));
  Put16(b, 26, 1);
  Put16(b, 28, uint32_t(bpp));
  Put32(b, 30, compression);
  Put32(b, 38, uint32_t(pels));
  Put32(b, 42, uint32_t(pels));
  Put32(b, 46, uint32_t(colors.size()));
  for (size_t i = 0; i < colors.size(); ++i) Put32(b, 54 + 4 * i, colors[i]);
  b.insert(b.end(), data.begin(), data.end());
  return b;
}

int32_t LoadBytes(const std::vector<uint8_t>& bytes, TBitmapGraphic& g, size_t skip = 0) {
  vcl::TMemoryStream s;
  std::vector<uint8_t> junk(skip, 0xEE);
  s.Write(junk.data(), int32_t(junk.size()));
  s.Write(bytes.data(), int32_t(bytes.size()));
  s.SetPosition(int64_t(skip));
  return g.LoadPageFromStream(&s, 1);
}

std::vector<uint8_t> Saved(TBitmapGraphic& g) {
  vcl::TMemoryStream s;
  g.SaveToStream(&s);
  return s.Bytes();
}

}  // namespace

TEST(TBitmapGraphic, SavesAFaxPageAsAPlainBmp) {
  TBitmapGraphic g;
  g.NewImage(1728, 1100, ccBW, nullptr, 200, 200);
  std::memset(g.Bits, 0xFF, g.BitmapInfo.bmiHeader.biSizeImage);
  std::vector<uint8_t> b = Saved(g);
  EXPECT_EQ(g.LastError, 0);
  ASSERT_EQ(b.size(), 237662u);  // 54 + 8 + 216 * 1100
  auto u32 = [&](size_t at) { return uint32_t(b[at] | b[at + 1] << 8 | b[at + 2] << 16 | uint32_t(b[at + 3]) << 24); };
  EXPECT_EQ(std::string(b.begin(), b.begin() + 2), "BM");
  EXPECT_EQ(u32(2), 237662u);
  EXPECT_EQ(u32(10), 62u);
  EXPECT_EQ(u32(14), 40u);
  EXPECT_EQ(u32(18), 1728u);
  EXPECT_EQ(u32(22), 1100u);
  EXPECT_EQ(u32(34), 237600u);
  EXPECT_EQ(u32(38), 7874u);
  EXPECT_EQ(u32(46), 2u);
  EXPECT_EQ(u32(54), 0u);         // black
  EXPECT_EQ(u32(58), 0xFFFFFFu);  // white
  EXPECT_EQ(b[62], 0xFF);
}

TEST(TBitmapGraphic, WhatIsSavedLoadsBackTheSame) {
  for (TColorCount cc : {ccBW, ccGray16, ccColor16, ccGray256, ccColor256, ccTrueColor}) {
    SCOPED_TRACE(int(cc));
    TBitmapGraphic g;
    g.NewImage(29, 13, cc, nullptr, 300, 150);
    for (int y = 0; y < 13; ++y)
      for (int x = 0; x < 29; ++x) g.SetRGB(x, y, TRgb(uint8_t(x * 9), uint8_t(y * 19), uint8_t(x * y)));
    TBitmapGraphic back;
    ASSERT_EQ(LoadBytes(Saved(g), back), 0);
    // 4- and 8-bit files come back as colour images with their own table.
    TColorCount expected = cc == ccGray16 ? ccColor16 : cc == ccGray256 ? ccColor256 : cc;
    EXPECT_EQ(back.ColorCount, expected);
    EXPECT_EQ(back.XDotsPerInch(), 300);
    EXPECT_EQ(back.YDotsPerInch(), 150);
    EXPECT_EQ(back.LogPalette.palNumEntries, g.LogPalette.palNumEntries);
    EXPECT_EQ(std::memcmp(back.LogPalette.palPalEntry, g.LogPalette.palPalEntry, 4 * g.LogPalette.palNumEntries), 0);
    EXPECT_EQ(std::memcmp(back.Bits, g.Bits, g.BitmapInfo.bmiHeader.biSizeImage), 0);
  }
}

TEST(TBitmapGraphic, ReadsFromTheMiddleOfAStreamAndKeepsOneBitImagesAsStored) {
  // 1-bit, colour table (white, black): set bits are black here.
  std::vector<uint8_t> rows = {0xF0, 0, 0, 0, 0x0F, 0, 0, 0};  // bottom row first
  std::vector<uint8_t> file = MakeBmp(8, 2, 1, 0, {0xFFFFFF, 0x000000}, rows, 3937);
  TBitmapGraphic g;
  ASSERT_EQ(LoadBytes(file, g, 17), 0);
  EXPECT_EQ(g.ColorCount, ccBW);
  EXPECT_EQ(g.LogPalette.palPalEntry[0].peRed, 255);
  EXPECT_EQ(g.LogPalette.palPalEntry[1].peRed, 0);
  EXPECT_EQ(g.GetScanLine(1)[0], 0xF0);  // bits unchanged
  EXPECT_EQ(g.GetScanLine(0)[0], 0x0F);
  EXPECT_EQ(g.GetRGB(0, 0).Value(), 0xFFFFFFu);  // top row 0x0F: the left half is index 0 = white
  EXPECT_EQ(g.GetRGB(7, 0).Value(), 0u);
  EXPECT_EQ(g.XDotsPerInch(), 100);
  // An 8-bit grey file is a 256-colour image with its grey table.
  std::vector<uint32_t> greys;
  for (uint32_t i = 0; i < 256; ++i) greys.push_back(i * 0x010101);
  TBitmapGraphic grey;
  ASSERT_EQ(LoadBytes(MakeBmp(4, 1, 8, 0, greys, {10, 20, 30, 40}), grey), 0);
  EXPECT_EQ(grey.ColorCount, ccColor256);
  EXPECT_EQ(grey.GetRGB(2, 0).Value(), 0x1E1E1Eu);
  EXPECT_EQ(grey.XDotsPerInch(), 0);  // no resolution in the file
}

TEST(TBitmapGraphic, RleFilesExpand) {
  // RLE8, 6 x 2: bottom row: run of 3 x 5, absolute 7 8 9; end of line;
  // top row: delta (2, 0), run of 2 x 4, end of bitmap.
  std::vector<uint32_t> colors(256);
  for (uint32_t i = 0; i < 256; ++i) colors[i] = i * 0x010101;
  std::vector<uint8_t> rle8 = {3, 5, 0, 3, 7, 8, 9, 0, 0, 0, 0, 2, 2, 0, 2, 4, 0, 1};
  TBitmapGraphic g;
  ASSERT_EQ(LoadBytes(MakeBmp(6, 2, 8, 1, colors, rle8), g), 0);
  std::vector<int> top, bottom;
  for (int x = 0; x < 6; ++x) top.push_back(g.GetPaletteIndex(x, 0)), bottom.push_back(g.GetPaletteIndex(x, 1));
  EXPECT_EQ(bottom, (std::vector<int>{5, 5, 5, 7, 8, 9}));
  EXPECT_EQ(top, (std::vector<int>{0, 0, 4, 4, 0, 0}));
  // RLE4: 5 pixels alternating the nibbles 1 and 2, then absolute 3 4 5.
  std::vector<uint8_t> rle4 = {5, 0x12, 0, 3, 0x34, 0x50, 0, 1};
  TBitmapGraphic f;
  ASSERT_EQ(LoadBytes(MakeBmp(8, 1, 4, 2, std::vector<uint32_t>(colors.begin(), colors.begin() + 16), rle4), f), 0);
  std::vector<int> row;
  for (int x = 0; x < 8; ++x) row.push_back(f.GetPaletteIndex(x, 0));
  EXPECT_EQ(row, (std::vector<int>{1, 2, 1, 2, 1, 3, 4, 5}));
}

TEST(TBitmapGraphic, HostileFilesGive420) {
  std::vector<uint32_t> pal(256);
  struct Case {
    const char* what;
    std::vector<uint8_t> file;
  };
  std::vector<Case> cases = {
      {"RLE run past the row", MakeBmp(4, 2, 8, 1, pal, {5, 1, 0, 1})},
      {"RLE absolute run past the row", MakeBmp(4, 2, 8, 1, pal, {0, 6, 1, 2, 3, 4, 5, 6, 0, 1})},
      {"RLE delta out of the bitmap", MakeBmp(4, 2, 8, 1, pal, {0, 2, 0, 9, 1, 1, 0, 1})},
      {"RLE rows beyond the height", MakeBmp(4, 1, 8, 1, pal, {0, 0, 0, 0, 2, 1, 0, 1})},
      {"RLE without an end", MakeBmp(4, 2, 8, 1, pal, {2, 1})},
      {"rows missing", MakeBmp(4, 4, 8, 0, pal, {1, 2, 3, 4, 5, 6, 7, 8})},
      {"huge size, tiny file", MakeBmp(60000, 60000, 24, 0, {}, {1, 2, 3})},
      {"16 bits, rows missing", MakeBmp(2, 2, 16, 0, {}, std::vector<uint8_t>(4))},
      {"bit fields all zero", MakeBmp(2, 2, 32, 3, {}, std::vector<uint8_t>(28))},
      {"bit fields overlapping", MakeBmp(1, 1, 32, 3, {}, {0, 0, 0xFF, 0, 0, 0xFF, 0xFF, 0, 0xFF, 0, 0, 0, 1, 2, 3, 4})},
      {"bit fields cut short", MakeBmp(1, 1, 32, 3, {}, {0, 0, 0xFF, 0})},
      {"bit fields on 8 bits", MakeBmp(2, 2, 8, 3, pal, std::vector<uint8_t>(20))},
      {"bit fields past 16 bits", MakeBmp(1, 1, 16, 3, {}, {0, 0, 0xFF, 0, 0, 0xFF, 0, 0, 0xFF, 0, 0, 0, 1, 2, 0, 0})},
      {"RLE8 on a 4-bit image", MakeBmp(2, 2, 4, 1, std::vector<uint32_t>(16), {0, 1})},
      {"zero width", MakeBmp(0, 2, 8, 0, pal, std::vector<uint8_t>(8))},
      {"signature only", {'B', 'M'}},
      {"not a bitmap", std::vector<uint8_t>(100, 'x')},
  };
  std::vector<uint8_t> manyColours = MakeBmp(2, 1, 1, 0, {0, 0xFFFFFF}, {0, 0, 0, 0});
  Put32(manyColours, 46, 1000);  // more colours than 1 bit can index
  cases.push_back({"colour count beyond the depth", manyColours});
  std::vector<uint8_t> planes = MakeBmp(2, 1, 8, 0, pal, {0, 0, 0, 0});
  Put16(planes, 26, 2);
  cases.push_back({"two planes", planes});
  std::vector<uint8_t> shortTable = MakeBmp(2, 1, 8, 0, {}, {});
  Put32(shortTable, 46, 256);  // claims a table that is not there
  cases.push_back({"colour table truncated", shortTable});
  for (const Case& c : cases) {
    TBitmapGraphic g;
    g.NewImage(3, 3, ccBW, nullptr, 0, 0);
    EXPECT_EQ(LoadBytes(c.file, g), 420) << c.what;
    EXPECT_EQ(g.LastError, 420) << c.what;
  }
}
