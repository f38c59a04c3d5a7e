// TTIFFGraphic: compressions, the page writer's layout, loading every
// coding, page counting and validation, bad input.
#include <corvane/common/UnitZtCommon.h>
#include <corvane/platform/vcl/Exception.h>
#include <corvane/tiff/UnitZtTiff.h>

#include <gtest/gtest.h>

#include "TestSupport.h"
#include "TiffFixtures.h"

#include <tiffio.h>

#include <filesystem>
#include <random>

using namespace corvane::tiff;
using namespace corvane::graphics;
using corvane::platform::vcl::TMemoryStream;
using corvane::test::RunCommand;
using corvane::test::TempDir;

namespace {

// A picture with some structure in every colour count: diagonal bands and
// a frame.
void Paint(TZtGraphic& G) {
  const int32_t w = G.GetWidth(), h = G.GetHeight();
  for (int32_t y = 0; y < h; ++y)
    for (int32_t x = 0; x < w; ++x) {
      const bool frame = x == 0 || y == 0 || x == w - 1 || y == h - 1;
      if (G.ColorCount == ccTrueColor)
        G.SetRGB(x, y, TRgb(uint8_t(x * 7), uint8_t(y * 5), uint8_t((x + y) * 3)));
      else if (G.ColorCount == ccBW)
        G.SetRGB(x, y, (frame || (x + y) % 9 < 3) ? CBlackRgb : CWhiteRgb);
      else
        G.SetPaletteIndex(x, y, uint8_t(((x / 3 + y) % G.LogPalette.palNumEntries)));
    }
}

void Save(TTIFFGraphic& G, const std::string& Path) {
  TMemoryStream s;
  G.SaveToStream(&s);
  ASSERT_EQ(G.LastError, 0);
  s.SaveToFile(Path);
}

// Every pixel of page Page of a file as libtiff's RGBA reader sees it
// (0x00RRGGBB, top row first).
std::vector<uint32_t> LibtiffPixels(const std::string& Path, int Page = 0) {
  std::vector<uint32_t> px;
  TIFF* t = ::TIFFOpen(Path.c_str(), "r");
  if (t == nullptr) return px;
  ::TIFFSetDirectory(t, Page);
  uint32_t w = 0, h = 0;
  ::TIFFGetField(t, TIFFTAG_IMAGEWIDTH, &w);
  ::TIFFGetField(t, TIFFTAG_IMAGELENGTH, &h);
  std::vector<uint32_t> raster(size_t(w) * h);
  if (::TIFFReadRGBAImageOriented(t, w, h, raster.data(), ORIENTATION_TOPLEFT, 1))
    for (uint32_t v : raster) px.push_back(TIFFGetR(v) << 16 | TIFFGetG(v) << 8 | TIFFGetB(v));
  ::TIFFClose(t);
  return px;
}

std::vector<uint32_t> OurPixels(TZtGraphic& G) {
  std::vector<uint32_t> px;
  for (int32_t y = 0; y < G.GetHeight(); ++y)
    for (int32_t x = 0; x < G.GetWidth(); ++x) px.push_back(G.GetRGB(x, y).Value() & 0xFFFFFF);
  return px;
}

// Mean difference of the colour components of two pictures of one size.
double MeanError(const std::vector<uint32_t>& A, const std::vector<uint32_t>& B) {
  double sum = 0;
  for (size_t i = 0; i < A.size(); ++i)
    for (int sh : {0, 8, 16}) sum += std::abs(int(A[i] >> sh & 255) - int(B[i] >> sh & 255));
  return A.empty() ? 0 : sum / (3.0 * A.size());
}

struct TTags {
  uint16_t Compression = 0, Photometric = 0, Unit = 0, Bits = 0;
  uint32_t T4Options = 99, RowsPerStrip = 0;
};

TTags TagsOf(const std::string& Path, int Page) {
  TTags t;
  TIFF* f = ::TIFFOpen(Path.c_str(), "r");
  if (f == nullptr) return t;
  ::TIFFSetDirectory(f, Page);
  ::TIFFGetField(f, TIFFTAG_COMPRESSION, &t.Compression);
  ::TIFFGetField(f, TIFFTAG_PHOTOMETRIC, &t.Photometric);
  ::TIFFGetField(f, TIFFTAG_RESOLUTIONUNIT, &t.Unit);
  ::TIFFGetField(f, TIFFTAG_BITSPERSAMPLE, &t.Bits);
  ::TIFFGetField(f, TIFFTAG_GROUP3OPTIONS, &t.T4Options);
  ::TIFFGetField(f, TIFFTAG_ROWSPERSTRIP, &t.RowsPerStrip);
  ::TIFFClose(f);
  return t;
}

int32_t LoadFile(TTIFFGraphic& G, const std::string& Path, int32_t Page = 1) {
  TMemoryStream s;
  s.LoadFromFile(Path);
  return G.LoadPageFromStream(&s, Page);
}

// ImageMagick's own program, not whatever stands first on PATH.
const std::string kConvert = "/usr/bin/convert";

void RequireTools() {
  for (const char* p : {"tiffcp", "tiffinfo", "tiffset"})
    ASSERT_TRUE(corvane::test::HaveProgram(p)) << p << " (libtiff-tools) is needed";
  ASSERT_EQ(RunCommand(kConvert + " -version >/dev/null 2>&1"), 0) << kConvert << " (ImageMagick) is needed";
}

}  // namespace

TEST(TTIFFGraphic, CompressionFollowsTheColourCount) {
  TTIFFGraphic g;
  EXPECT_EQ(g.Compression(), tcNone);
  EXPECT_EQ(g.RowsPerStrip(), 16);
  g.NewImage(8, 8, ccBW, nullptr, 200, 200);
  EXPECT_EQ(g.Compression(), tcGroup3_1d);
  try {
    g.SetCompression(tcJPEG);
    ADD_FAILURE() << "JPEG accepted for a bitonal page";
  } catch (const corvane::platform::vcl::Exception& e) {
    EXPECT_STREQ(e.what(), "Ilegal Function Call: Compression not Supported.");
  }
  EXPECT_EQ(g.Compression(), tcGroup3_1d);
  g.NewImage(8, 8, ccGray256, nullptr, 200, 200);
  EXPECT_EQ(g.Compression(), tcPackbits);
  g.SetCompression(tcJPEG);
  EXPECT_EQ(g.Compression(), tcJPEG);
  g.NewImage(8, 8, ccColor256, nullptr, 200, 200);
  EXPECT_THROW(g.SetCompression(tcGroup4), corvane::platform::vcl::Exception);
  EXPECT_THROW(g.SetCompression(tcJPEG), corvane::platform::vcl::Exception);
  g.SetRowsPerStrip(0);
  EXPECT_EQ(g.RowsPerStrip(), 1);
  g.SetRowsPerStrip(10000);
  EXPECT_EQ(g.RowsPerStrip(), 4096);
}

TEST(TTIFFGraphic, BitonalPageIsSavedAsGroup3AndAppendedAsSet) {
  RequireTools();
  TempDir dir;
  TTIFFGraphic g;
  g.NewImage(1728, 2200, ccBW, nullptr, 200, 200);
  Paint(g);
  g.SetCompression(tcPackbits);
  const std::string path = dir.File("p.tif");
  TMemoryStream s;
  g.SaveToStream(&s);
  ASSERT_EQ(g.LastError, 0);
  EXPECT_EQ(g.Compression(), tcGroup3_1d);
  g.SetCompression(tcPackbits);
  ASSERT_EQ(g.AppendToStream(&s), 0);
  s.SaveToFile(path);

  const TTags first = TagsOf(path, 0), second = TagsOf(path, 1);
  EXPECT_EQ(first.Compression, COMPRESSION_CCITTFAX3);
  EXPECT_EQ(first.T4Options, 0u);
  EXPECT_EQ(first.RowsPerStrip, 2200u);
  EXPECT_EQ(first.Photometric, PHOTOMETRIC_MINISWHITE);
  EXPECT_EQ(first.Unit, RESUNIT_INCH);
  EXPECT_EQ(second.Compression, COMPRESSION_PACKBITS);
  EXPECT_EQ(second.RowsPerStrip, 2200u);
  EXPECT_EQ(second.Photometric, PHOTOMETRIC_MINISBLACK);

  std::string out;
  EXPECT_EQ(RunCommand("tiffinfo -D " + path + " 2>&1", &out), 0);
  EXPECT_EQ(out.find("rror"), std::string::npos) << out;
  EXPECT_NE(out.find("TIFF Directory at offset"), std::string::npos);
  EXPECT_EQ(RunCommand("tiffinfo " + path + " | grep -c 'TIFF Directory'", &out), 0);
  EXPECT_EQ(out, "2\n");
  // Both pages read back by libtiff as the picture.
  const std::vector<uint32_t> ours = OurPixels(g);
  EXPECT_TRUE(LibtiffPixels(path, 0) == ours);
  EXPECT_TRUE(LibtiffPixels(path, 1) == ours);
  // Only the first page is in fax format.
  uint32_t count = 0;
  EXPECT_EQ(g.ValidateTIFF(&s, count, 1, 1), 0);
  EXPECT_EQ(count, 2u);
  EXPECT_EQ(g.ValidateTIFF(&s, count, 1, -1), 431);
  EXPECT_EQ(count, 2u);
}

TEST(TTIFFGraphic, EveryColourCountAndCompressionRoundTrips) {
  RequireTools();
  TempDir dir;
  TMaxLogPalette palette16{};
  SetColor16Palette(&palette16);
  palette16.palPalEntry[15] = {255, 255, 255, 0};
  palette16.palPalEntry[3] = {12, 200, 77, 0};
  struct TCase {
    TColorCount Count;
    TTIFFCompression Compression;
    bool Lossy;
  } cases[] = {
      {ccBW, tcGroup3_1d, false},      {ccBW, tcGroup3_2d, false},      {ccBW, tcGroup4, false},
      {ccBW, tcNone, false},           {ccBW, tcPackbits, false},       {ccBW, tcZLib, false},
      {ccGray16, tcPackbits, false},   {ccGray16, tcZLib, false},       {ccGray256, tcNone, false},
      {ccGray256, tcJPEG, true},       {ccColor16, tcPackbits, false},  {ccColor256, tcZLib, false},
      {ccTrueColor, tcNone, false},    {ccTrueColor, tcPackbits, false}, {ccTrueColor, tcJPEG, true},
  };
  for (const TCase& c : cases) {
    const std::string name = std::to_string(c.Count) + "-" + std::to_string(c.Compression);
    TTIFFGraphic g;
    g.NewImage(61, 37, c.Count, c.Count == ccColor16 ? &palette16 : nullptr, 300, 150);
    ASSERT_EQ(g.LastError, 0) << name;
    Paint(g);
    g.SetCompression(c.Compression);
    // AppendToStream keeps the compression (SaveToStream would make a
    // bitonal page Group 3).
    TMemoryStream s;
    TTIFFGraphic blank;
    blank.NewImage(4, 4, ccGray256, nullptr, 72, 72);
    blank.SaveToStream(&s);
    ASSERT_EQ(g.AppendToStream(&s), 0) << name;
    const std::string path = dir.File(name + ".tif");
    s.SaveToFile(path);

    std::string out;
    EXPECT_EQ(RunCommand("tiffinfo -D " + path + " >/dev/null 2>&1"), 0) << name;
    // tiffcp's plain copy, read by libtiff, against our pixels.
    ASSERT_EQ(RunCommand("tiffcp -c none " + path + " " + dir.File(name + "-plain.tif")), 0) << name;
    const std::vector<uint32_t> theirs = LibtiffPixels(dir.File(name + "-plain.tif"), 1);
    const std::vector<uint32_t> ours = OurPixels(g);
    ASSERT_EQ(theirs.size(), ours.size()) << name;
    if (!c.Lossy) {
      EXPECT_TRUE(theirs == ours) << name;
      // ImageMagick's reading of the page, as 8-bit RGB.
      std::string rgb;
      ASSERT_EQ(RunCommand(kConvert + " '" + path + "[1]' -depth 8 rgb:- 2>/dev/null", &rgb), 0) << name;
      ASSERT_EQ(rgb.size(), ours.size() * 3) << name;
      size_t differing = 0;
      for (size_t i = 0; i < ours.size(); ++i)
        differing += (uint32_t(uint8_t(rgb[3 * i])) << 16 | uint32_t(uint8_t(rgb[3 * i + 1])) << 8 |
                      uint8_t(rgb[3 * i + 2])) != ours[i];
      EXPECT_EQ(differing, 0u) << name;
    }

    // And our own reader gives the page back.
    TTIFFGraphic back;
    s.SetPosition(0);
    ASSERT_EQ(back.LoadPageFromStream(&s, 2), 0) << name;
    EXPECT_EQ(back.ColorCount, c.Count) << name;
    EXPECT_EQ(back.Compression(), c.Compression) << name;
    EXPECT_EQ(back.XDotsPerInch(), 300) << name;
    EXPECT_EQ(back.YDotsPerInch(), 150) << name;
    const std::vector<uint32_t> again = OurPixels(back);
    if (c.Lossy) {
      EXPECT_LT(MeanError(ours, again), 16) << name;
      EXPECT_LT(MeanError(theirs, again), 1) << name;  // we decode as libtiff does
    } else {
      EXPECT_TRUE(again == ours) << name;
    }
  }
}

TEST(TTIFFGraphic, TiledAndPlanarPagesLoadThroughTheRgbaReader) {
  RequireTools();
  TempDir dir;
  TTIFFGraphic g;
  g.NewImage(70, 45, ccTrueColor, nullptr, 200, 200);
  Paint(g);
  Save(g, dir.File("rgb.tif"));
  const std::string variants[] = {"-t -w 16 -l 16 -c zip", "-p separate -c packbits", "-c jpeg -r 16"};
  for (const std::string& v : variants) {
    ASSERT_EQ(RunCommand("tiffcp " + v + " " + dir.File("rgb.tif") + " " + dir.File("v.tif")), 0) << v;
    TTIFFGraphic back;
    ASSERT_EQ(LoadFile(back, dir.File("v.tif")), 0) << v;
    EXPECT_EQ(back.ColorCount, ccTrueColor);
    const std::vector<uint32_t> ours = OurPixels(g), again = OurPixels(back);
    if (v.find("jpeg") != std::string::npos)
      EXPECT_LT(MeanError(ours, again), 16) << v;
    else
      EXPECT_TRUE(ours == again) << v;
  }
}

TEST(TTIFFGraphic, MinIsWhiteGreyLoadsTheRightWayRound) {
  RequireTools();
  TempDir dir;
  {
    TIFF* t = ::TIFFOpen(dir.File("mw.tif").c_str(), "w");
    ASSERT_NE(t, nullptr);
    TIFFSetField(t, TIFFTAG_IMAGEWIDTH, 16);
    TIFFSetField(t, TIFFTAG_IMAGELENGTH, 16);
    TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, 8);
    TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, 1);
    TIFFSetField(t, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISWHITE);
    TIFFSetField(t, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    TIFFSetField(t, TIFFTAG_XRESOLUTION, 100.0);
    TIFFSetField(t, TIFFTAG_YRESOLUTION, 100.0);
    uint8_t line[16];
    for (int x = 0; x < 16; ++x) line[x] = uint8_t(x * 16);
    for (uint32_t y = 0; y < 16; ++y) TIFFWriteScanline(t, line, y, 0);
    ::TIFFClose(t);
  }
  ASSERT_EQ(RunCommand("tiffcp -c jpeg " + dir.File("mw.tif") + " " + dir.File("mwj.tif")), 0);
  for (const char* name : {"mw.tif", "mwj.tif"}) {
    TTIFFGraphic g;
    ASSERT_EQ(LoadFile(g, dir.File(name)), 0) << name;
    EXPECT_EQ(g.ColorCount, ccGray256);
    // Sample 0 is white, sample 240 nearly black.
    EXPECT_GT(g.GetRGB(0, 8).Red, 240) << name;
    EXPECT_LT(g.GetRGB(15, 8).Red, 30) << name;
    EXPECT_LT(MeanError(OurPixels(g), LibtiffPixels(dir.File(name))), 1) << name;
  }
}

TEST(TTIFFGraphic, SavingAtAnOffsetKeepsWhatIsBefore) {
  TTIFFGraphic g;
  g.NewImage(100, 20, ccGray16, nullptr, 200, 200);
  Paint(g);
  TMemoryStream s;
  const std::vector<uint8_t> head(100, 0x5A);
  s.WriteBuffer(head.data(), 100);
  g.SaveToStream(&s);
  ASSERT_EQ(g.LastError, 0);
  EXPECT_TRUE(std::equal(head.begin(), head.end(), s.Bytes().begin()));
  EXPECT_EQ(s.Bytes()[100], 'I');
  s.SetPosition(100);
  TTIFFGraphic back;
  ASSERT_EQ(back.LoadPageFromStream(&s, 1), 0);
  EXPECT_TRUE(OurPixels(back) == OurPixels(g));
}

TEST(TTIFFGraphic, AppendingToAnEmptyStreamIsSaving) {
  TTIFFGraphic g;
  g.NewImage(1728, 30, ccBW, nullptr, 200, 100);
  Paint(g);
  TMemoryStream saved, appended;
  g.SaveToStream(&saved);
  ASSERT_EQ(g.AppendToStream(&appended), 0);
  EXPECT_EQ(saved.Bytes(), appended.Bytes());
}

TEST(TTIFFGraphic, ColourMapsOfEightAndSixteenBits) {
  TempDir dir;
  struct TCase {
    uint16_t Bits;
    bool EightBitMap;
  } cases[] = {{4, true}, {4, false}, {8, false}, {1, false}};
  for (const TCase& c : cases) {
    const std::string path = dir.File("pal.tif");
    TIFF* t = ::TIFFOpen(path.c_str(), "w");
    ASSERT_NE(t, nullptr);
    TIFFSetField(t, TIFFTAG_IMAGEWIDTH, 4);
    TIFFSetField(t, TIFFTAG_IMAGELENGTH, 1);
    TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, c.Bits);
    TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, 1);
    TIFFSetField(t, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_PALETTE);
    TIFFSetField(t, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    TIFFSetField(t, TIFFTAG_XRESOLUTION, 100.0);
    TIFFSetField(t, TIFFTAG_YRESOLUTION, 100.0);
    const int n = 1 << c.Bits;
    std::vector<uint16_t> r(n), g(n), b(n);
    for (int i = 0; i < n; ++i) {
      r[i] = uint16_t(i * 16 % 256);
      g[i] = uint16_t(255 - i);
      b[i] = 7;
      if (!c.EightBitMap) r[i] *= 257, g[i] *= 257, b[i] *= 257;
    }
    TIFFSetField(t, TIFFTAG_COLORMAP, r.data(), g.data(), b.data());
    // Pixels 0, 1, 15, 2 (0, 1, 1, 0 at one bit).
    uint8_t line[4] = {};
    if (c.Bits == 1) line[0] = 0x60;
    if (c.Bits == 4) line[0] = 0x01, line[1] = 0xF2;
    if (c.Bits == 8) line[0] = 0, line[1] = 1, line[2] = 15, line[3] = 2;
    TIFFWriteScanline(t, line, 0, 0);
    ::TIFFClose(t);
    TTIFFGraphic p;
    ASSERT_EQ(LoadFile(p, path), 0) << c.Bits;
    EXPECT_EQ(p.ColorCount, c.Bits == 8 ? ccColor256 : ccColor16);
    EXPECT_EQ(p.GetRGB(0, 0).Value(), TRgb(0, 255, 7).Value()) << c.Bits;
    EXPECT_EQ(p.GetRGB(1, 0).Value(), TRgb(16, 254, 7).Value()) << c.Bits;
    if (c.Bits > 1) EXPECT_EQ(p.GetRGB(2, 0).Value(), TRgb(240, 240, 7).Value()) << c.Bits;
    EXPECT_EQ(p.GetRGB(3, 0).Value(), (c.Bits == 1 ? TRgb(0, 255, 7) : TRgb(32, 253, 7)).Value()) << c.Bits;
  }
}

TEST(TTIFFGraphic, RefusedPagesAndRanges) {
  RequireTools();
  TempDir dir;
  const std::string two = dir.File("two.tif");
  corvane::test::WriteFixtureTiff(two, {{}, {}});
  TTIFFGraphic g;
  EXPECT_EQ(LoadFile(g, two, 3), -89);
  EXPECT_EQ(LoadFile(g, two, 0), -89);
  ASSERT_EQ(LoadFile(g, two, 2), 0);
  // LZW, and a 2-bit grey page.
  ASSERT_EQ(RunCommand("tiffcp -c lzw " + two + " " + dir.File("lzw.tif")), 0);
  EXPECT_EQ(LoadFile(g, dir.File("lzw.tif")), 431);
  corvane::test::TFixturePage grey2;
  grey2.Width = 16;
  grey2.Compression = COMPRESSION_NONE;
  grey2.Bits = 2;
  corvane::test::WriteFixtureTiff(dir.File("g2.tif"), {grey2});
  EXPECT_EQ(LoadFile(g, dir.File("g2.tif")), 431);

  TMemoryStream s;
  s.LoadFromFile(two);
  uint32_t count = 0;
  EXPECT_EQ(g.ValidateTIFF(&s, count, 0, -1), -10);
  EXPECT_EQ(g.ValidateTIFF(&s, count, 3, 2), -10);
  EXPECT_EQ(g.ValidateTIFF(&s, count, 1, 0), -10);
  EXPECT_EQ(g.ValidateTIFF(&s, count, 2, -1), 0);
  EXPECT_EQ(count, 2u);
  int32_t pages = 0;
  EXPECT_EQ(g.GetImageCount(&s, pages), 0);
  EXPECT_EQ(pages, 2);
  TMemoryStream empty;
  EXPECT_EQ(g.GetImageCount(&empty, pages), 404);
  EXPECT_EQ(pages, 0);
  EXPECT_EQ(g.ValidateTIFF(&empty, count, 1, -1), 404);
  EXPECT_EQ(g.LoadPageFromStream(&empty, 1), 429);
}

TEST(TTIFFGraphic, CcittPageWithMinIsBlackLoadsLikeMinIsWhite) {
  RequireTools();
  TempDir dir;
  TTIFFGraphic g;
  g.NewImage(1728, 40, ccBW, nullptr, 200, 200);
  Paint(g);
  Save(g, dir.File("w.tif"));
  ASSERT_EQ(RunCommand("cp " + dir.File("w.tif") + " " + dir.File("b.tif") + " && tiffset -s 262 1 " + dir.File("b.tif")), 0);
  ASSERT_EQ(TagsOf(dir.File("b.tif"), 0).Photometric, PHOTOMETRIC_MINISBLACK);
  TTIFFGraphic w, b;
  ASSERT_EQ(LoadFile(w, dir.File("w.tif")), 0);
  ASSERT_EQ(LoadFile(b, dir.File("b.tif")), 0);
  EXPECT_TRUE(OurPixels(w) == OurPixels(g));
  EXPECT_TRUE(OurPixels(b) == OurPixels(g));
}

TEST(TTIFFGraphic, SharedSamplesLoadWithThePixelsOfTiffcpsPlainCopy) {
  const std::string dir = corvane::test::SharedFixtures();
  if (dir.empty()) GTEST_SKIP() << "no shared fixtures (CORVANE_SHARED_FIXTURES)";
  RequireTools();
  TempDir tmp;
  struct TCase {
    const char* File;
    int32_t Result;
    TColorCount Count;
  } cases[] = {
      {"CCITT_1.TIF", 0, ccBW},          {"CCITT_5.TIF", 0, ccBW},
      {"CCITT_8.TIF", 0, ccBW},          {"G31D.TIF", 0, ccBW},
      {"G32D.TIF", 0, ccBW},             {"G4.TIF", 0, ccBW},
      {"g3test.tif", 0, ccBW},           {"fax2d.tif", 0, ccBW},
      {"bitonal.tif", 0, ccBW},          {"palette1bpp.tif", 429, ccBW},  // no resolution tags
      {"flower-palette-04.tif", 0, ccColor16}, {"flower-palette-08.tif", 0, ccColor256},
      {"flower-minisblack-04.tif", 0, ccGray16}, {"flower-minisblack-08.tif", 0, ccGray256},
      {"flower-rgb-contig-08.tif", 0, ccTrueColor}, {"gray8-packbits-le.tif", 0, ccGray256},
      {"gray8-zip-pc.tif", 0, ccGray256}, {"quad-tile.tif", 429, ccBW},  // no resolution tags
      {"rgb8-jpeg-YCrCb.tif", 0, ccTrueColor}, {"chevron.tif", -2, ccBW},
      {"cmyk8-lzw.tif", 431, ccBW},      {"multipage.tif", 0, ccBW},
  };
  for (const TCase& c : cases) {
    const std::string path = dir + "/tiff/" + c.File;
    TTIFFGraphic g;
    const int32_t result = LoadFile(g, path);
    if (c.Result == -2) continue;  // only that it loads or refuses cleanly
    ASSERT_EQ(result, c.Result) << c.File;
    if (result != 0) continue;
    EXPECT_EQ(g.ColorCount, c.Count) << c.File;
    // The pixels of tiffcp's uncompressed copy.
    ASSERT_EQ(RunCommand("tiffcp -c none " + path + " " + tmp.File("plain.tif")), 0) << c.File;
    const std::vector<uint32_t> theirs = LibtiffPixels(tmp.File("plain.tif"));
    const std::vector<uint32_t> ours = OurPixels(g);
    ASSERT_EQ(theirs.size(), ours.size()) << c.File;
    if (std::string(c.File).find("jpeg") != std::string::npos) continue;
    // libtiff's RGBA reader takes the high byte of a 16-bit colour map
    // entry, we scale it by 255 / 65535: they may differ by one.
    const int tolerance = c.Count == ccColor16 || c.Count == ccColor256 ? 1 : 0;
    size_t differing = 0;
    for (size_t i = 0; i < ours.size(); ++i)
      for (int sh : {0, 8, 16})
        differing += std::abs(int(theirs[i] >> sh & 255) - int(ours[i] >> sh & 255)) > tolerance;
    EXPECT_EQ(differing, 0u) << c.File;
  }
}

namespace {

// Sets the value (and type) of a tag in the first directory of a
// little-endian TIFF file, or renames the tag when NewTag is given.
void PatchTag(std::string& File, uint16_t Tag, uint16_t Type, uint32_t Value, uint16_t NewTag = 0) {
  auto u16 = [&](size_t at) { return uint16_t(uint8_t(File[at]) | uint8_t(File[at + 1]) << 8); };
  auto u32 = [&](size_t at) { return uint32_t(u16(at)) | uint32_t(u16(at + 2)) << 16; };
  auto put = [&](size_t at, uint32_t v, int n) {
    for (int i = 0; i < n; ++i) File[at + i] = char(v >> (8 * i));
  };
  const uint32_t ifd = u32(4);
  for (uint16_t i = 0, n = u16(ifd); i < n; ++i) {
    const size_t e = ifd + 2 + 12 * size_t(i);
    if (u16(e) != Tag) continue;
    if (NewTag != 0) {
      put(e, NewTag, 2);
      return;
    }
    put(e + 2, Type, 2);
    put(e + 4, 1, 4);
    put(e + 8, 0, 4);
    put(e + 8, Value, Type == 3 ? 2 : 4);
    return;
  }
  ADD_FAILURE() << "no tag " << Tag;
}

}  // namespace

TEST(TTIFFGraphic, BadInputGivesAnErrorNumber) {
  // A grey page (read strip by strip) and a fax page (line by line).
  TTIFFGraphic grey, fax;
  grey.NewImage(300, 200, ccGray256, nullptr, 200, 200);
  fax.NewImage(1728, 300, ccBW, nullptr, 200, 200);
  Paint(grey);
  Paint(fax);
  TMemoryStream gs, fs;
  grey.SaveToStream(&gs);
  fax.SaveToStream(&fs);
  const std::string greyFile(gs.Bytes().begin(), gs.Bytes().end());
  const std::string faxFile(fs.Bytes().begin(), fs.Bytes().end());
  enum { kAny = 1000 };
  struct TCase {
    const char* Name;
    bool Fax;
    void (*Change)(std::string&);
    int32_t Result;  // kAny: some error number
  } cases[] = {
      {"huge dimensions", false, [](std::string& f) { PatchTag(f, 256, 4, 200000); PatchTag(f, 257, 4, 200000); }, kAny},
      {"huge fax page", true, [](std::string& f) { PatchTag(f, 257, 4, 4000000000u); }, kAny},
      {"lying strip size", false, [](std::string& f) { PatchTag(f, 279, 4, 4000000000u); }, -1},
      {"short strip", false, [](std::string& f) { PatchTag(f, 279, 4, 100); }, -1},
      {"strip offset past the end", false, [](std::string& f) { PatchTag(f, 273, 4, 4000000000u); }, -1},
      {"fax strip past the end", true, [](std::string& f) { PatchTag(f, 273, 4, 4000000000u); }, 0},
      {"unknown compression", false, [](std::string& f) { PatchTag(f, 259, 3, 12345); }, 431},
      {"zero width", false, [](std::string& f) { PatchTag(f, 256, 3, 0); }, kAny},
      {"unknown tag", false, [](std::string& f) { PatchTag(f, 296, 0, 0, 65000); }, 0},
      {"cut in the directory", false, [](std::string& f) { f.resize(f.size() - 20); }, 429},
      {"header only", false, [](std::string& f) { f.resize(8); }, 429},
  };
  for (const TCase& c : cases) {
    std::string file = c.Fax ? faxFile : greyFile;
    c.Change(file);
    TMemoryStream s;
    s.WriteBuffer(file.data(), int32_t(file.size()));
    s.SetPosition(0);
    TTIFFGraphic g;
    int32_t result = 0;
    ASSERT_NO_THROW(result = g.LoadPageFromStream(&s, 1)) << c.Name;
    if (c.Result == kAny)
      EXPECT_NE(result, 0) << c.Name;
    else
      EXPECT_EQ(result, c.Result) << c.Name;
    uint32_t count = 0;
    EXPECT_NO_THROW(g.ValidateTIFF(&s, count, 1, -1)) << c.Name;
  }
  // A fatal libjpeg error reaches the caller as an exception.
  {
    TTIFFGraphic rgb;
    rgb.NewImage(32, 32, ccTrueColor, nullptr, 100, 100);
    Paint(rgb);
    rgb.SetCompression(tcJPEG);
    TMemoryStream js;
    TTIFFGraphic blank;
    blank.NewImage(4, 4, ccGray256, nullptr, 72, 72);
    blank.SaveToStream(&js);
    ASSERT_EQ(rgb.AppendToStream(&js), 0);
    void* h = TIFFOpen(&js, omRead);
    ASSERT_NE(h, nullptr);
    ASSERT_EQ(TIFFSetDirectory(h, 1), 1);
    uint64_t* offsets = nullptr;
    ASSERT_EQ(TIFFGetField(h, TIFFTAG_STRIPOFFSETS, &offsets), 1);
    const uint64_t at = offsets[0];
    TIFFClose(h);
    static_cast<uint8_t*>(js.Memory())[at] = 0x00;  // no SOI marker
    js.SetPosition(0);
    TTIFFGraphic g;
    EXPECT_THROW(g.LoadPageFromStream(&js, 2), corvane::platform::vcl::Exception);
    js.SetPosition(0);
    EXPECT_EQ(g.LoadPageFromStream(&js, 1), 0);  // the stream and libtiff are still sound
  }
  // Random damage anywhere in the files.
  std::mt19937 rng(5);
  for (int round = 0; round < 60; ++round) {
    std::string damaged = round % 2 ? greyFile : faxFile;
    for (int k = 0; k < 4; ++k) damaged[rng() % damaged.size()] = char(rng());
    TMemoryStream s;
    s.WriteBuffer(damaged.data(), int32_t(damaged.size()));
    s.SetPosition(0);
    TTIFFGraphic g;
    EXPECT_NO_THROW(g.LoadPageFromStream(&s, 1)) << round;
  }
}

namespace {
// A stream on a disk that holds Room bytes: writes beyond them store only
// what fits, as a write on a full disk does.
class FullDiskStream : public TMemoryStream {
 public:
  explicit FullDiskStream(int64_t Room) : room_(Room) {}
  int32_t Write(const void* Buffer, int32_t Count) override {
    const int64_t fits = std::max<int64_t>(0, std::min<int64_t>(Count, room_ - Position()));
    return fits > 0 ? TMemoryStream::Write(Buffer, int32_t(fits)) : 0;
  }

 private:
  int64_t room_;
};
}  // namespace

// A page that does not fit is an error (430), never a success, both for a
// new file and for a page appended; the pages before it stay readable.
TEST(TiffGraphic, WriteOnAFullDiskFailsWith430) {
  TTIFFGraphic page;
  page.NewImage(1728, 200, ccBW, nullptr, 200, 200);
  page.SetCompression(tcGroup3_2d);
  Paint(page);
  TMemoryStream whole;
  ASSERT_EQ(page.AppendToStream(&whole), 0);
  const int64_t one = whole.Size();
  for (int64_t room : {int64_t(0), int64_t(8), one / 2, one - 1}) {
    FullDiskStream s(room);
    EXPECT_EQ(page.AppendToStream(&s), 430) << room;
  }
  FullDiskStream s(one + one / 2);
  ASSERT_EQ(page.AppendToStream(&s), 0);
  EXPECT_EQ(page.AppendToStream(&s), 430);
  TTIFFGraphic back;
  int32_t count = 0;
  ASSERT_EQ(back.GetImageCount(&s, count), 0);
  EXPECT_EQ(count, 1);
  s.SetPosition(0);
  ASSERT_EQ(back.LoadPageFromStream(&s, 1), 0);
  EXPECT_EQ(back.GetHeight(), 200);
}

// On a real full disk the number is -51, and SaveToFile leaves an existing
// file as it was.
TEST(TiffGraphic, FullDiskGivesMinus51AndSaveToFileKeepsTheOldFile) {
  corvane::test::SmallDisk disk(64 * 1024);
  if (!disk.Mounted()) GTEST_SKIP() << disk.Reason();
  TTIFFGraphic page;
  page.NewImage(1728, 1000, ccGray256, nullptr, 200, 200);
  page.SetCompression(tcNone);
  Paint(page);
  corvane::test::WriteFileBytes(disk.File("page.tif"), "the old page");
  page.SaveToFile(disk.File("page.tif"));
  EXPECT_EQ(page.LastError, -51);
  EXPECT_EQ(corvane::test::ReadFileBytes(disk.File("page.tif")), "the old page");
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(disk.Path()), {}), 1);

  int32_t error = 0;
  {
    corvane::common::TZtFileStream out(disk.File("append.tif"), 0xFFFF, error);
    ASSERT_EQ(error, 0);
    EXPECT_EQ(page.AppendToStream(&out), -51);
  }
  // A page that fits replaces the file.
  TTIFFGraphic small;
  small.NewImage(1728, 100, ccBW, nullptr, 200, 200);
  Paint(small);
  std::filesystem::remove(disk.File("append.tif"));
  small.SaveToFile(disk.File("page.tif"));
  ASSERT_EQ(small.LastError, 0);
  TTIFFGraphic back;
  corvane::common::TZtFileStream in(disk.File("page.tif"), 0, error);
  ASSERT_EQ(back.LoadPageFromStream(&in, 1), 0);
  EXPECT_EQ(back.GetHeight(), 100);
}
