// The TIFF access layer: opening over streams, page counting and the fax
// page check, silence of libtiff and libjpeg's fatal errors as exceptions.
#include <corvane/platform/vcl/Exception.h>
#include <corvane/tiff/UnitZtFaxC.h>

#include <gtest/gtest.h>

#include "TestSupport.h"
#include "TiffFixtures.h"

#include <tiffio.h>

namespace zt = corvane::tiff;
using corvane::platform::vcl::TMemoryStream;
using corvane::test::TFixturePage;
using corvane::test::WriteFixtureTiff;

namespace {

struct TCountCase {
  const char* Name;
  std::vector<TFixturePage> Pages;
  bool NoCheck;
  uint32_t First;
  int32_t Last;
  int32_t Result;
  uint32_t Count;
};

TFixturePage Fax() { return {}; }
TFixturePage With(TFixturePage p, void (*Change)(TFixturePage&)) {
  Change(p);
  return p;
}

}  // namespace

TEST(TiffImageCount, CountsPagesAndChecksTheRangeAgainstTheFaxFormat) {
  const TFixturePage fine = With(Fax(), [](TFixturePage& p) { p.YResolution = 200; });
  const TFixturePage narrow = With(Fax(), [](TFixturePage& p) { p.Width = 1700; });
  const TFixturePage packbits = With(Fax(), [](TFixturePage& p) { p.Compression = COMPRESSION_PACKBITS; });
  const TFixturePage offset = With(Fax(), [](TFixturePage& p) { p.XResolution = 204; p.YResolution = 196; });
  const TFixturePage metric = With(Fax(), [](TFixturePage& p) { p.Unit = 3; p.XResolution = 78.74f; p.YResolution = 39.37f; });
  const TFixturePage noUnit = With(Fax(), [](TFixturePage& p) { p.Unit = 0; });
  const TFixturePage wrongY = With(Fax(), [](TFixturePage& p) { p.YResolution = 150; });
  const TFixturePage t4Standard = With(Fax(), [](TFixturePage& p) { p.XResolution = 204; p.YResolution = 98; });
  const TFixturePage wide = With(Fax(), [](TFixturePage& p) { p.XResolution = 206; p.YResolution = 196; });
  const TFixturePage photo = With(Fax(), [](TFixturePage& p) { p.XResolution = 300; p.YResolution = 300; });
  const TFixturePage group4 = With(Fax(), [](TFixturePage& p) { p.Compression = COMPRESSION_CCITTFAX4; });
  const std::vector<TCountCase> cases = {
      {"one fax page", {Fax()}, false, 1, -1, 0, 1},
      {"fine page", {fine}, false, 1, -1, 0, 1},
      {"T.4 fine, 204 x 196 dpi", {offset}, false, 1, -1, 0, 1},
      {"T.4 standard, 204 x 98 dpi", {t4Standard}, false, 1, -1, 0, 1},
      {"206 x 196 dpi", {wide}, false, 1, -1, 433, 1},
      {"300 x 300 dpi", {photo}, false, 1, -1, 433, 1},
      {"Group 4", {group4}, false, 1, -1, 0, 1},
      {"vertical 150 dpi", {wrongY}, false, 1, -1, 433, 1},
      {"centimetre unit rounds to 200 x 100", {metric}, false, 1, -1, 0, 1},
      {"missing unit is inch", {noUnit}, false, 1, -1, 0, 1},
      {"narrow page 2 outside range", {Fax(), narrow, Fax()}, false, 1, 1, 0, 3},
      {"narrow page 2 inside range", {Fax(), narrow, Fax()}, false, 1, -1, 432, 2},
      {"narrow page 2 unchecked", {Fax(), narrow, Fax()}, true, 0, -1, 0, 3},
      {"range starting after the bad page", {Fax(), narrow, Fax()}, false, 3, 3, 0, 3},
      {"negative last page checks nothing", {narrow}, false, 1, -5, 0, 1},
      {"PackBits page in range", {packbits}, false, 1, -1, 431, 1},
      {"PackBits page outside range", {Fax(), packbits}, false, 1, 1, 0, 2},
  };
  for (const TCountCase& c : cases) {
    TMemoryStream s;
    WriteFixtureTiff(s, c.Pages);
    void* h = zt::TIFFOpen(&s, zt::omRead);
    ASSERT_NE(h, nullptr) << c.Name;
    uint32_t count = 99;
    EXPECT_EQ(zt::TiffImageCount(h, count, c.NoCheck, c.First, c.Last), c.Result) << c.Name;
    EXPECT_EQ(count, c.Count) << c.Name;
    zt::TIFFClose(h);
  }
}

// What a refusal says, beside its number.
TEST(gfFaxPageProblem, SaysWhyAPageIsNoFaxPage) {
  const std::vector<std::pair<TFixturePage, std::string>> cases = {
      {Fax(), ""},
      {With(Fax(), [](TFixturePage& p) { p.Compression = COMPRESSION_PACKBITS; }),
       "compression is PackBits; a fax page is CCITT Group 3 or 4"},
      {With(Fax(), [](TFixturePage& p) { p.Width = 2480; }), "the page is 2480 pixels wide; a fax page is 1728"},
      {With(Fax(), [](TFixturePage& p) { p.XResolution = 300; p.YResolution = 300; }),
       "the page is 300 dpi across; a fax page is 200 (204) dpi across"},
      {With(Fax(), [](TFixturePage& p) { p.YResolution = 150; }),
       "the page is 200 x 150 dpi; a fax page is 200 x 200 (204 x 196) or 200 x 100 (204 x 98)"},
  };
  for (const auto& [page, why] : cases) {
    TMemoryStream s;
    WriteFixtureTiff(s, {page});
    void* h = zt::TIFFOpen(&s, zt::omRead);
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(zt::gfFaxPageProblem(h), why);
    EXPECT_EQ(zt::gfCheckFaxPage(h) == 0, why.empty());
    zt::TIFFClose(h);
  }
}

TEST(TiffImageCount, BitDepthAndMissingResolutionAreReported) {
  // libtiff will not write a Group 3 page of 8 bits nor drop a resolution
  // tag, so the tags are changed afterwards with tiffset.
  ASSERT_TRUE(corvane::test::HaveProgram("tiffset")) << "tiffset (libtiff-tools) is needed";
  corvane::test::TempDir dir;
  const std::string bits = dir.File("bits.tif"), nores = dir.File("nores.tif");
  WriteFixtureTiff(bits, {Fax()});
  WriteFixtureTiff(nores, {Fax()});
  ASSERT_EQ(corvane::test::RunCommand("tiffset -s 258 8 " + bits), 0);
  ASSERT_EQ(corvane::test::RunCommand("tiffset -u 282 " + nores + " || tiffset -s 282 0 " + nores), 0);
  for (const auto& [path, expected] : {std::pair{bits, 434}, std::pair{nores, 429}}) {
    TMemoryStream s;
    s.LoadFromFile(path);
    void* h = zt::TIFFOpen(&s, zt::omRead);
    ASSERT_NE(h, nullptr);
    uint32_t count = 0;
    EXPECT_EQ(zt::TiffImageCount(h, count, false, 1, -1), expected) << path;
    zt::TIFFClose(h);
  }
}

TEST(TIFFOpen, StreamWithoutTiffDataGivesNil) {
  TMemoryStream empty;
  EXPECT_EQ(zt::TIFFOpen(&empty, zt::omRead), nullptr);
  TMemoryStream text;
  const std::string junk = "this is not a TIFF file at all";
  text.WriteBuffer(junk.data(), static_cast<int32_t>(junk.size()));
  text.SetPosition(0);
  EXPECT_EQ(zt::TIFFOpen(&text, zt::omRead), nullptr);
  EXPECT_EQ(zt::TIFFOpen(&text, zt::omAppend), nullptr);
  EXPECT_EQ(zt::TIFFOpen(nullptr, zt::omRead), nullptr);
}

TEST(TIFFOpen, ClosingLeavesTheStreamOpenAndUsable) {
  corvane::test::TempDir dir;
  WriteFixtureTiff(dir.File("a.tif"), {Fax(), Fax()});
  corvane::platform::vcl::TFileStream file(dir.File("a.tif"), corvane::platform::core::fmOpenRead);
  void* h = zt::TIFFOpen(&file, zt::omRead);
  ASSERT_NE(h, nullptr);
  EXPECT_EQ(zt::TIFFSetDirectory(h, 1), 1);
  zt::TIFFClose(h);
  file.SetPosition(0);
  char magic[2] = {};
  ASSERT_EQ(file.Read(magic, 2), 2);
  EXPECT_EQ(std::string(magic, 2), "II");
  // And a second handle on the same stream works.
  h = zt::TIFFOpen(&file, zt::omRead);
  ASSERT_NE(h, nullptr);
  uint32_t count = 0;
  EXPECT_EQ(zt::TiffImageCount(h, count, true, 0, -1), 0);
  EXPECT_EQ(count, 2u);
  zt::TIFFClose(h);
}

TEST(TIFFOpen, FatalJpegErrorRaisesExceptionWithLibjpegText) {
  ASSERT_TRUE(corvane::test::HaveProgram("tiffcp")) << "tiffcp (libtiff-tools) is needed";
  corvane::test::TempDir dir;
  // An 8-bit grey page, then JPEG-compressed by tiffcp.
  {
    TIFF* t = ::TIFFOpen(dir.File("grey.tif").c_str(), "w");
    ASSERT_NE(t, nullptr);
    TIFFSetField(t, TIFFTAG_IMAGEWIDTH, 64);
    TIFFSetField(t, TIFFTAG_IMAGELENGTH, 16);
    TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, 8);
    TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, 1);
    TIFFSetField(t, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISBLACK);
    TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, 16);
    std::vector<uint8_t> line(64);
    for (uint32_t y = 0; y < 16; ++y) {
      for (int x = 0; x < 64; ++x) line[x] = uint8_t(x * 4 + y);
      TIFFWriteScanline(t, line.data(), y, 0);
    }
    ::TIFFClose(t);
  }
  ASSERT_EQ(corvane::test::RunCommand("tiffcp -c jpeg " + dir.File("grey.tif") + " " + dir.File("j.tif")), 0);
  TMemoryStream s;
  s.LoadFromFile(dir.File("j.tif"));
  // Spoil the start of the strip's JPEG data (its SOI marker).
  {
    void* h = zt::TIFFOpen(&s, zt::omRead);
    ASSERT_NE(h, nullptr);
    uint64_t* offsets = nullptr;
    ASSERT_EQ(zt::TIFFGetField(h, TIFFTAG_STRIPOFFSETS, &offsets), 1);
    const uint64_t at = offsets[0];
    zt::TIFFClose(h);
    auto* bytes = static_cast<uint8_t*>(s.Memory());
    bytes[at] = 0x12;
    bytes[at + 1] = 0x34;
  }
  void* h = zt::TIFFOpen(&s, zt::omRead);
  ASSERT_NE(h, nullptr);
  std::vector<uint32_t> raster(64 * 16);
  try {
    zt::TIFFReadRGBAImage(h, 64, 16, raster.data(), 1);
    ADD_FAILURE() << "no exception";
  } catch (const corvane::platform::vcl::Exception& e) {
    EXPECT_NE(std::string(e.what()).find("JPEG"), std::string::npos) << e.what();
  }
  zt::TIFFClose(h);  // the handle is still sound
}
