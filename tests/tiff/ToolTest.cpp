// corvane tiff info|validate, run as a user runs it.
#include <gtest/gtest.h>

#include "TestSupport.h"
#include "TiffFixtures.h"

using namespace corvane::test;

namespace {

const std::string kTool = std::string(CORVANE_BINARY_DIR) + "/tools/corvane/corvane";

// With stderr, which must hold nothing of libtiff's own; gives the exit status.
int RunTool(const std::string& Args, std::string* Out) {
  return RunCommand(kTool + " tiff " + Args + " 2>&1", Out);
}

}  // namespace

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
            "FAX transmission. The valid width value is 1728 pixels (A4 size).\n");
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
      {"validate " + dir.File("m.tif") + " --last 1", 0, "3 pages, fax format ok\n"},
      {"validate " + dir.File("m.tif") + " --first 3", 0, "3 pages, fax format ok\n"},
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
