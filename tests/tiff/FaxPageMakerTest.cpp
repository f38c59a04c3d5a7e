// Pictures into fax pages: what arrives on the page, in which size, and
// which inputs are refused and how.
#include <corvane/common/UnitZtCommon.h>
#include <corvane/tiff/FaxPageMaker.h>
#include <corvane/tiff/TiffPage.h>
#include <corvane/platform/vcl/Streams.h>

#include <gtest/gtest.h>

#include "TestSupport.h"

#include <QImage>
#include <QPageSize>
#include <QPainter>
#include <QPdfWriter>

using namespace corvane::test;
namespace zt = corvane::tiff;
namespace vcl = corvane::platform::vcl;
namespace core = corvane::platform::core;

namespace {

const std::string kTool = std::string(CORVANE_BINARY_DIR) + "/tools/corvane/corvane";

// 400 x 300 at 100 dpi: the left half black, the right half the grey given.
QImage HalfBlack(int Grey = 255) {
  QImage image(400, 300, QImage::Format_RGB32);
  image.fill(QColor(Grey, Grey, Grey));
  QPainter(&image).fillRect(0, 0, 200, 300, Qt::black);
  image.setDotsPerMeterX(3937);
  image.setDotsPerMeterY(3937);
  return image;
}

struct Page {
  int32_t Width = 0, Height = 0, XDpi = 0, YDpi = 0;
  double BlackLeft = 0, BlackRight = 0;  // share of black pixels in each half
};

// The pages of a file as the TIFF reader sees them.
std::vector<Page> PagesOf(const std::string& Path) {
  std::vector<Page> pages;
  vcl::TFileStream s(Path, core::fmOpenRead | core::fmShareDenyNone);
  uint32_t count = 0;
  EXPECT_EQ(zt::gfValidateTiffStream(&s, count, 1, -1), 0) << Path;
  for (uint32_t i = 1; i <= count; ++i) {
    zt::TTIFFGraphic g;
    s.SetPosition(0);
    EXPECT_EQ(g.LoadPageFromStream(&s, int32_t(i)), 0);
    Page p{g.Width(), g.Height(), g.GetXDotsPerInch(), g.GetYDotsPerInch()};
    int64_t left = 0, right = 0;
    for (int y = 0; y < g.Height(); y += 3)
      for (int x = 0; x < g.Width(); x += 3) (x < g.Width() / 2 ? left : right) += (g.GetRGB(x, y).Value() & 0xFFFFFF) == 0;
    const double half = double((g.Height() + 2) / 3) * ((g.Width() / 2 + 2) / 3);
    p.BlackLeft = left / half;
    p.BlackRight = right / half;
    pages.push_back(p);
  }
  return pages;
}

int32_t Make(const std::vector<std::string>& In, const std::string& Out, zt::TFaxPageOptions Options,
             std::string* Why = nullptr, std::string* Failed = nullptr) {
  std::string failed, why;
  int32_t pages = 0;
  int32_t e = zt::gfMakeFaxFile(In, Out, Options, failed, why, pages);
  if (Why) *Why = why;
  if (Failed) *Failed = failed;
  return e;
}

}  // namespace

// Every kind of input becomes a valid fax page 1728 wide with the picture
// on it: PNG and JPEG (Qt's readers), a BMP as ImageMagick writes it, a
// colour TIFF at 300 dpi, a Group 4 page.
TEST(gfMakeFaxFile, PicturesOfEveryKindBecomeFaxPages) {
  TempDir dir;
  ASSERT_TRUE(HalfBlack().save(QString::fromStdString(dir.File("a.png"))));
  ASSERT_TRUE(HalfBlack().save(QString::fromStdString(dir.File("a.jpg")), "JPEG", 95));
  ASSERT_EQ(RunCommand("convert " + dir.File("a.png") + " " + dir.File("a.bmp")), 0);
  ASSERT_EQ(RunCommand("convert " + dir.File("a.png") + " -density 300 -units PixelsPerInch -resize 300% -compress lzw " +
                       dir.File("colour.tif")),
            0);
  ASSERT_EQ(RunCommand("convert " + dir.File("a.png") + " -monochrome -density 100 -units PixelsPerInch -compress Group4 " +
                       dir.File("g4.tif")),
            0);
  const std::string out = dir.File("out.tif");
  ASSERT_EQ(Make({dir.File("a.png"), dir.File("a.jpg"), dir.File("a.bmp"), dir.File("colour.tif"), dir.File("g4.tif")},
                 out, {}),
            0);
  std::vector<Page> pages = PagesOf(out);
  ASSERT_EQ(pages.size(), 5u);
  for (const Page& p : pages) {
    SCOPED_TRACE(&p - pages.data());
    EXPECT_EQ(p.Width, 1728);
    EXPECT_EQ(p.Height, 1296);  // 4 x 3 inches, fine
    EXPECT_EQ(p.XDpi, 200);
    EXPECT_EQ(p.YDpi, 200);
    EXPECT_GT(p.BlackLeft, 0.99);
    EXPECT_LT(p.BlackRight, 0.01);
  }
  std::string info;
  EXPECT_EQ(RunCommand("tiffinfo " + out + " 2>&1", &info), 0);
  EXPECT_NE(info.find("CCITT Group 3"), std::string::npos) << info;
}

// A PDF of two A4 pages (written by Qt's PDF writer) gives two pages at
// A4's own size, drawn by poppler: the left half black.
TEST(gfMakeFaxFile, PdfPagesBecomeFaxPages) {
  TempDir dir;
  {
    QPdfWriter pdf(QString::fromStdString(dir.File("doc.pdf")));
    pdf.setPageSize(QPageSize(QPageSize::A4));
    pdf.setPageMargins(QMarginsF(0, 0, 0, 0));
    pdf.setResolution(72);
    QPainter p(&pdf);
    for (int page = 0; page < 2; ++page) {
      if (page) pdf.newPage();
      p.fillRect(QRectF(0, 0, 595.0 / 2, 842), Qt::black);
    }
  }
  ASSERT_EQ(Make({dir.File("doc.pdf")}, dir.File("o.tif"), {}), 0);
  std::vector<Page> pages = PagesOf(dir.File("o.tif"));
  ASSERT_EQ(pages.size(), 2u);
  for (const Page& p : pages) {
    EXPECT_EQ(p.Width, 1728);
    EXPECT_EQ(p.Height, 2338);  // A4 is longer than it is wide at 1728 dots: it keeps its own width
    EXPECT_GT(p.BlackLeft, 0.9);
    EXPECT_LT(p.BlackRight, 0.02);
  }
}

// Standard resolution halves the lines; grey is thresholded at mid-grey
// unless halftoned, when about its share of dots is black.
TEST(gfMakeFaxFile, ResolutionThresholdAndHalftone) {
  TempDir dir;
  struct Case {
    int grey;
    bool fine, halftone;
    int32_t height;
    double low, high;  // black share of the right half
  } cases[] = {
      {255, false, false, 648, 0, 0.01},  {160, true, false, 1296, 0, 0.01},   {96, true, false, 1296, 0.99, 1},
      {128, true, true, 1296, 0.40, 0.60}, {192, false, true, 648, 0.15, 0.35},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.grey);
    const std::string in = dir.File("g" + std::to_string(c.grey) + ".png"), out = dir.File("o.tif");
    ASSERT_TRUE(HalfBlack(c.grey).save(QString::fromStdString(in)));
    ASSERT_EQ(Make({in}, out, {c.fine, c.halftone}), 0);
    std::vector<Page> pages = PagesOf(out);
    ASSERT_EQ(pages.size(), 1u);
    EXPECT_EQ(pages[0].Height, c.height);
    EXPECT_EQ(pages[0].YDpi, c.fine ? 200 : 100);
    EXPECT_GE(pages[0].BlackRight, c.low);
    EXPECT_LE(pages[0].BlackRight, c.high);
  }
}

// A picture longer than A4 is made smaller to fit it and lies in the middle.
TEST(gfMakeFaxFile, LongPictureFitsAnA4Page) {
  TempDir dir;
  QImage tall(100, 1000, QImage::Format_RGB32);
  tall.fill(Qt::black);
  ASSERT_TRUE(tall.save(QString::fromStdString(dir.File("tall.png"))));
  ASSERT_EQ(Make({dir.File("tall.png")}, dir.File("o.tif"), {}), 0);
  vcl::TFileStream s(dir.File("o.tif"), core::fmOpenRead);
  zt::TTIFFGraphic g;
  ASSERT_EQ(g.LoadPageFromStream(&s, 1), 0);
  EXPECT_EQ(g.Width(), 1728);
  EXPECT_EQ(g.Height(), 2338);  // 297 mm at 200 lines an inch
  const int black = 234;        // 2338 / 10 dots wide, in the middle
  EXPECT_EQ(g.GetRGB(0, 100).Value() & 0xFFFFFF, 0xFFFFFFu);
  EXPECT_EQ(g.GetRGB(1728 / 2 - black / 2 - 3, 100).Value() & 0xFFFFFF, 0xFFFFFFu);
  EXPECT_EQ(g.GetRGB(1728 / 2, 100).Value() & 0xFFFFFF, 0u);
  EXPECT_EQ(g.GetRGB(1728 / 2 + black / 2 + 3, 100).Value() & 0xFFFFFF, 0xFFFFFFu);
}

// What cannot be read is refused with its number, the input named and why;
// the output file is left as it was.
TEST(gfMakeFaxFile, UnreadableInputsAreRefusedAndTheOutputKept) {
  TempDir dir;
  ASSERT_TRUE(HalfBlack().save(QString::fromStdString(dir.File("a.png"))));
  WriteFileBytes(dir.File("doc.pdf"), "%PDF-1.4\n%nothing here\n");
  WriteFileBytes(dir.File("notes.txt"), "just words, no picture\n");
  WriteFileBytes(dir.File("cut.bmp"), std::string("BM\x36\0\0\0\0\0\0\0\x36\0\0\0", 14));
  const std::string out = dir.File("out.tif");
  WriteFileBytes(out, "old");
  struct Case {
    std::string input;
    int32_t error;
    std::string why;
  } cases[] = {
      {dir.File("missing.png"), -97, ""},
      {dir.File("doc.pdf"), 400, "a PDF file that cannot be read"},
      {dir.File("notes.txt"), 400, "not a picture"},
      {dir.File("cut.bmp"), 420, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.input);
    std::string why, failed;
    EXPECT_EQ(Make({dir.File("a.png"), c.input}, out, {}, &why, &failed), c.error);
    EXPECT_EQ(failed, c.input);
    EXPECT_EQ(why.substr(0, c.why.size()), c.why);
    EXPECT_EQ(ReadFileBytes(out), "old");
  }
}

// The tool: pages made, an existing file kept without -f, errors in the
// tool's one format.
TEST(ToolTiffMake, MakesPagesAndKeepsAnExistingFileWithoutForce) {
  TempDir dir;
  ASSERT_TRUE(HalfBlack().save(QString::fromStdString(dir.File("a.png"))));
  const std::string out = dir.File("fax.tif");
  std::string text;
  ASSERT_EQ(RunCommand(kTool + " tiff make " + dir.File("a.png") + " " + dir.File("a.png") + " -o " + out +
                           " --standard --halftone 2>&1",
                       &text),
            0)
      << text;
  EXPECT_EQ(text, out + ": 2 pages, 1728 wide, 200 x 100 dpi (standard)\n");
  EXPECT_EQ(PagesOf(out).size(), 2u);
  EXPECT_EQ(RunCommand(kTool + " tiff make " + dir.File("a.png") + " -o " + out + " 2>&1", &text), 1);
  EXPECT_EQ(text, "corvane tiff make: " + out + ": already there (-f replaces it)\n");
  EXPECT_EQ(PagesOf(out).size(), 2u);
  // fax make is the same command under the name a faxing user looks for.
  EXPECT_EQ(RunCommand(kTool + " fax make -q " + dir.File("a.png") + " -o " + out + " -f 2>&1", &text), 0);
  EXPECT_EQ(text, "");
  EXPECT_EQ(PagesOf(out).size(), 1u);
  EXPECT_EQ(RunCommand(kTool + " tiff make " + dir.File("nope.png") + " -o " + out + " -f 2>&1", &text), 1);
  EXPECT_EQ(text, "corvane tiff make: " + dir.File("nope.png") +
                      ": error -97: The filename, directory name or volume label was not found.\n");
  // fax send, given a picture that is no fax page, says why and what makes one.
  ASSERT_EQ(RunCommand("convert " + dir.File("a.png") + " -compress lzw " + dir.File("lzw.tif")), 0);
  EXPECT_EQ(RunCommand(kTool + " fax send " + dir.File("lzw.tif") + " --to 100 2>&1 >/dev/null", &text), 1);
  EXPECT_EQ(text, "corvane fax send: " + dir.File("lzw.tif") + ": error 432: " + corvane::common::gfGetErrorMsg(432) +
                      " (page 1: the page is 400 pixels wide; a fax page is 1728; 'corvane fax make " +
                      dir.File("lzw.tif") + " -o FAX.tif' makes fax pages of it)\n");
}
