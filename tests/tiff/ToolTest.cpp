// corvane tiff info|validate, run as a user runs it.
#include <gtest/gtest.h>

#include "TestSupport.h"
#include "TiffFixtures.h"

#include <tiffio.h>

#include <cstring>

using namespace corvane::test;

namespace {

const std::string kTool = std::string(CORVANE_BINARY_DIR) + "/tools/corvane/corvane";

// With stderr, which must hold nothing of libtiff's own; gives the exit status.
int RunTool(const std::string& Args, std::string* Out) {
  return RunCommand(kTool + " tiff " + Args + " 2>&1", Out);
}

// Fax pages (1728 wide, Group 3, 200 x 100 dpi) whose strips hold the
// given bytes as they are, coded or not.
void WriteRawFaxPages(const std::string& Path, const std::vector<std::string>& Strips) {
  TIFF* t = ::TIFFOpen(Path.c_str(), "w");
  ASSERT_NE(t, nullptr);
  for (const std::string& strip : Strips) {
    ::TIFFSetField(t, TIFFTAG_IMAGEWIDTH, 1728);
    ::TIFFSetField(t, TIFFTAG_IMAGELENGTH, 8);
    ::TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, 1);
    ::TIFFSetField(t, TIFFTAG_COMPRESSION, COMPRESSION_CCITTFAX3);
    ::TIFFSetField(t, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISWHITE);
    ::TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, 8);
    ::TIFFSetField(t, TIFFTAG_RESOLUTIONUNIT, RESUNIT_INCH);
    ::TIFFSetField(t, TIFFTAG_XRESOLUTION, 200.0);
    ::TIFFSetField(t, TIFFTAG_YRESOLUTION, 100.0);
    ::TIFFWriteRawStrip(t, 0, const_cast<char*>(strip.data()), tmsize_t(strip.size()));
    ::TIFFWriteDirectory(t);
  }
  ::TIFFClose(t);
}

// A TIFF file (little-endian) with the first strip offset of its first
// directory moved to Offset.
std::string WithStripOffset(std::string Bytes, uint32_t Offset) {
  auto u16 = [&](size_t at) { return uint32_t(uint8_t(Bytes[at])) | uint32_t(uint8_t(Bytes[at + 1])) << 8; };
  auto u32 = [&](size_t at) { return u16(at) | u16(at + 2) << 16; };
  const uint32_t ifd = u32(4);
  for (uint32_t i = 0, n = u16(ifd); i < n; ++i) {
    const size_t entry = ifd + 2 + 12 * i;
    if (u16(entry) == TIFFTAG_STRIPOFFSETS) std::memcpy(&Bytes[entry + 8], &Offset, 4);
  }
  return Bytes;
}

}  // namespace

TEST(ToolTiff, ValidateReadsEachPagesData) {
  TempDir dir;
  WriteFixtureTiff(dir.File("good.tif"), {TFixturePage{}, TFixturePage{}});
  const std::string good = ReadFileBytes(dir.File("good.tif"));
  WriteFileBytes(dir.File("past.tif"), WithStripOffset(good, uint32_t(good.size()) + 100));
  WriteRawFaxPages(dir.File("garbled.tif"), {std::string(200, '\xFF')});
  struct TCase {
    std::string Args;
    int Exit;
    std::string Out;
  } cases[] = {
      {"validate " + dir.File("good.tif"), 0, "2 pages, fax format ok, page data ok\n"},
      {"validate " + dir.File("past.tif"), 1, "429 Error has occurred while reading the TIFF file.\npage 1\n"},
      {"validate " + dir.File("past.tif") + " --first 2", 0, "2 pages, fax format ok, page data ok\n"},
      {"validate " + dir.File("garbled.tif"), 1, "-1 Operation failed to complete successfully.\npage 1\n"},
      {"validate " + dir.File("missing.tif"), 1,
       "-97 The filename, directory name or volume label was not found.\n"},
      {"info " + dir.File("missing.tif"), 1, "-97 The filename, directory name or volume label was not found.\n"},
  };
  for (const TCase& c : cases) {
    std::string out;
    EXPECT_EQ(RunTool(c.Args, &out), c.Exit) << c.Args;
    EXPECT_EQ(out.substr(0, c.Out.size()), c.Out) << c.Args;
  }
}

TEST(ToolTiff, InfoPrintsOneLinePerPageWithTheFaxCheck) {
  TempDir dir;
  TFixturePage narrow;
  narrow.Width = 1700;
  narrow.Height = 20;
  WriteFixtureTiff(dir.File("m.tif"), {TFixturePage{}, narrow});
  std::string out;
  EXPECT_EQ(RunTool("info " + dir.File("m.tif"), &out), 0);
  EXPECT_EQ(out,
            "page 1: 1728 x 8, 1 bit x 1, CCITT Group 3, 200 x 100 dpi, fax: ok\n"
            "page 2: 1700 x 20, 1 bit x 1, CCITT Group 3, 200 x 100 dpi, fax: 432 TIFF file width is invalid for "
            "FAX transmission. The valid width value is 1728 pixels (A4 size). (the page is 1700 pixels wide; a fax "
            "page is 1728)\n");
}

// The fax TIFFs of the established programs: fax2tiff's 204 x 196 (its
// default) and 204 x 98 (-s), a Group 4 copy made by tiffcp, pass; a page
// that is no fax page says why.
TEST(ToolTiff, FaxTiffsOfThePeersPassAndRefusalsSayWhy) {
  ASSERT_TRUE(HaveProgram("fax2tiff") && HaveProgram("tiffcp")) << "libtiff-tools is needed";
  TempDir dir;
  // Raw Group 3 pages as a fax modem delivers them: our own fixture page,
  // its strip taken out with tiffcp.
  WriteFixtureTiff(dir.File("src.tif"), {TFixturePage{}});
  ASSERT_EQ(RunCommand("tiffcp -c g3 " + dir.File("src.tif") + " " + dir.File("g3.tif")), 0);
  std::string tif = ReadFileBytes(dir.File("g3.tif"));
  TIFF* t = ::TIFFOpen(dir.File("g3.tif").c_str(), "r");
  ASSERT_NE(t, nullptr);
  std::string raw(size_t(::TIFFRawStripSize(t, 0)), '\0');
  ASSERT_GT(::TIFFReadRawStrip(t, 0, raw.data(), tmsize_t(raw.size())), 0);
  ::TIFFClose(t);
  WriteFileBytes(dir.File("page.g3"), raw);
  ASSERT_EQ(RunCommand("fax2tiff -o " + dir.File("fine.tif") + " " + dir.File("page.g3") + " 2>/dev/null"), 0);
  ASSERT_EQ(RunCommand("fax2tiff -s -o " + dir.File("std.tif") + " " + dir.File("page.g3") + " 2>/dev/null"), 0);
  ASSERT_EQ(RunCommand("tiffcp -c g4 " + dir.File("fine.tif") + " " + dir.File("g4.tif")), 0);
  ASSERT_EQ(RunCommand("tiffcp -c lzw " + dir.File("fine.tif") + " " + dir.File("lzw.tif")), 0);
  std::string out;
  for (const char* name : {"fine.tif", "std.tif", "g4.tif"}) {
    EXPECT_EQ(RunTool("validate " + dir.File(name), &out), 0) << name << ": " << out;
    EXPECT_EQ(out, "1 page, fax format ok, page data ok\n") << name;
  }
  EXPECT_EQ(RunTool("info " + dir.File("fine.tif"), &out), 0);
  EXPECT_NE(out.find("204 x 196 dpi, fax: ok"), std::string::npos) << out;
  // "-" reads the standard input.
  std::string piped;
  EXPECT_EQ(RunCommand(kTool + " tiff info - < " + dir.File("fine.tif") + " 2>&1", &piped), 0);
  EXPECT_EQ(piped, out);
  EXPECT_EQ(RunCommand("cat " + dir.File("g4.tif") + " | " + kTool + " tiff validate - 2>&1", &piped), 0);
  EXPECT_EQ(piped, "1 page, fax format ok, page data ok\n");
  EXPECT_EQ(RunTool("validate " + dir.File("lzw.tif"), &out), 1);
  EXPECT_EQ(out, "431 Invalid TIFF format.\npage 1\ncompression is LZW; a fax page is CCITT Group 3 or 4\n");
}

TEST(ToolTiff, ValidateExitsOneWithNumberAndText) {
  TempDir dir;
  TFixturePage narrow;
  narrow.Width = 1700;
  WriteFixtureTiff(dir.File("m.tif"), {TFixturePage{}, narrow, TFixturePage{}});
  WriteFileBytes(dir.File("junk.tif"), "not a tiff");
  struct TCase {
    std::string Args;
    int Exit;
    std::string Out;
  } cases[] = {
      {"validate " + dir.File("m.tif") + " --last 1", 0, "3 pages, fax format ok, page data ok\n"},
      {"validate " + dir.File("m.tif") + " --first 3", 0, "3 pages, fax format ok, page data ok\n"},
      {"validate " + dir.File("m.tif"), 1,
       "432 TIFF file width is invalid for FAX transmission. The valid width value is 1728 pixels (A4 size).\n"
       "page 2\n"},
      {"validate " + dir.File("m.tif") + " --first 3 --last 2", 1, "-10 " },
      {"validate " + dir.File("junk.tif"), 1, "404 Error opening the file.\n"},
  };
  for (const TCase& c : cases) {
    std::string out;
    EXPECT_EQ(RunTool(c.Args, &out), c.Exit) << c.Args;
    EXPECT_EQ(out.substr(0, c.Out.size()), c.Out) << c.Args;
  }
}

TEST(ToolTiff, BrokenFileGivesErrorAndNoLibraryMessages) {
  TempDir dir;
  WriteFixtureTiff(dir.File("a.tif"), {TFixturePage{}});
  std::string bytes = ReadFileBytes(dir.File("a.tif"));
  WriteFileBytes(dir.File("cut.tif"), bytes.substr(0, bytes.size() - 40));
  std::string out;
  EXPECT_EQ(RunTool("info " + dir.File("cut.tif"), &out), 1);
  EXPECT_EQ(out.find("TIFF"), std::string::npos) << out;  // no libtiff module names
  EXPECT_EQ(out.rfind("-1 ", 0) == 0 || out.rfind("404 ", 0) == 0, true) << out;
}
