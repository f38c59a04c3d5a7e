// Printing pictures to PDF, measured on the page rendered by pdftoppm.
#include "PeerImages.h"
#include "TestSupport.h"

#include <corvane/graphics/UnitZtBmp.h>
#include <corvane/graphics/unitZtPrint.h>
#include <corvane/platform/gdi/Gdi.h>
#include <corvane/platform/vcl/Printers.h>
#include <corvane/platform/vcl/Streams.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <string>

using namespace corvane::graphics;
using namespace corvane::test;
namespace gdi = corvane::platform::gdi;
namespace vcl = corvane::platform::vcl;

namespace {

constexpr int kRenderDpi = 100;

struct Box {
  int left = -1, top = -1, right = -1, bottom = -1;  // right and bottom exclusive
  int Width() const { return right - left; }
  int Height() const { return bottom - top; }
};

// A white picture with a black frame 8 pixels wide, so that the dark
// pixels of the rendered page outline exactly where the picture went.
void FramedPicture(TZtGraphic& g, int w, int h, uint16_t xdpi, uint16_t ydpi) {
  g.NewImage(w, h, ccBW, nullptr, xdpi, ydpi);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) g.SetPaletteIndex(x, y, x < 8 || y < 8 || x >= w - 8 || y >= h - 8 ? 0 : 1);
}

class PrintToPdf : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(HaveProgram("pdftoppm")) << "pdftoppm is needed (package poppler-utils)";
    pdf_ = tmp_.File("page.pdf");
    setenv("CORVANE_PRINT_TO_PDF", pdf_.c_str(), 1);
    vcl::ResetPrinter();
    gdi::HDC dc = vcl::Printer()->Handle();
    hr_ = gdi::GetDeviceCaps(dc, gdi::HORZRES);
    vr_ = gdi::GetDeviceCaps(dc, gdi::VERTRES);
    ppi_ = gdi::GetDeviceCaps(dc, gdi::LOGPIXELSX);
    gdi::POINT off;
    ASSERT_GT(gdi::Escape(dc, gdi::GETPRINTINGOFFSET, 0, nullptr, &off), 0);
    offX_ = off.x;
    offY_ = off.y;
  }
  void TearDown() override {
    unsetenv("CORVANE_PRINT_TO_PDF");
    vcl::ResetPrinter();
  }
  // Prints and returns the box of dark pixels on the rendered page.
  Box PrintAndMeasure(TZtGraphicPrinter& printer, TZtGraphic& g) {
    EXPECT_EQ(printer.Print(&g), 0);
    PeerImage page = PnmFromCommand("pdftoppm -r " + std::to_string(kRenderDpi) + " -gray -singlefile " + Quote(pdf_));
    EXPECT_EQ(page.error, "");
    Box b;
    for (int y = 0; y < page.height; ++y)
      for (int x = 0; x < page.width; ++x)
        if ((page.rgb[size_t(y) * page.width + x] & 0xFF) < 128) {
          if (b.left < 0 || x < b.left) b.left = x;
          if (b.top < 0) b.top = y;
          b.right = std::max(b.right, x + 1);
          b.bottom = y + 1;
        }
    return b;
  }
  // Printer pixels of the printable area to rendered pixels of the paper.
  double ToPageX(double printerX) const { return (offX_ + printerX) * kRenderDpi / ppi_; }
  double ToPageY(double printerY) const { return (offY_ + printerY) * kRenderDpi / ppi_; }

  TempDir tmp_;
  std::string pdf_;
  int hr_ = 0, vr_ = 0, ppi_ = 0, offX_ = 0, offY_ = 0;
};

}  // namespace

TEST_F(PrintToPdf, OriginalSizeIsThePhysicalSizeAtTheMargins) {
  ASSERT_EQ(ppi_, 600);
  TZtGraphic g;
  FramedPicture(g, 400, 150, 200, 100);  // 2 x 1.5 inches at the standard fax resolution
  TZtGraphicPrinter printer;
  printer.SetPrintMode(pmOriginalSize);
  printer.MarginLeft = 1.0;
  printer.MarginTop = 1.5;
  Box b = PrintAndMeasure(printer, g);
  EXPECT_NEAR(b.left, 1.0 * kRenderDpi, 2);  // from the paper's edge
  EXPECT_NEAR(b.top, 1.5 * kRenderDpi, 2);
  EXPECT_NEAR(b.Width(), 2.0 * kRenderDpi, 2);
  EXPECT_NEAR(b.Height(), 1.5 * kRenderDpi, 2);
  // Margins inside the unprintable strip clamp to the printable corner.
  printer.MarginLeft = printer.MarginTop = 0;
  b = PrintAndMeasure(printer, g);
  EXPECT_NEAR(b.left, ToPageX(0), 2);
  EXPECT_NEAR(b.top, ToPageY(0), 2);
}

TEST_F(PrintToPdf, OriginalSizeOfAFullFaxPageShrinksToThePrintableArea) {
  TZtGraphic g;
  FramedPicture(g, 1728, 2200, 200, 200);  // 8.64 x 11 inches: 5184 x 6600 printer pixels
  TZtGraphicPrinter printer;
  printer.SetPrintMode(pmOriginalSize);
  Box b = PrintAndMeasure(printer, g);
  double right = 1728.0 * ppi_ / 200, bottom = 2200.0 * ppi_ / 200;
  double f = std::min({1.0, hr_ / right, vr_ / bottom});
  EXPECT_NEAR(b.Width(), int(right * f) * double(kRenderDpi) / ppi_, 2);
  EXPECT_NEAR(b.Height(), int(bottom * f) * double(kRenderDpi) / ppi_, 2);
  EXPECT_NEAR(double(b.Width()) / b.Height(), 1728.0 / 2200, 0.01);  // proportions kept
}

TEST_F(PrintToPdf, FullPageFitsWidthOrHeightKeepingProportions) {
  TZtGraphicPrinter printer;  // pmFullPage is the default
  printer.Title = "Corvane page";
  TZtGraphic wide;
  FramedPicture(wide, 2000, 500, 200, 200);
  Box b = PrintAndMeasure(printer, wide);
  EXPECT_NEAR(b.left, ToPageX(0), 2);
  EXPECT_NEAR(b.top, ToPageY(0), 2);
  EXPECT_NEAR(b.Width(), hr_ * double(kRenderDpi) / ppi_, 2);
  EXPECT_NEAR(b.Height(), int(500.0 * hr_ / 2000) * double(kRenderDpi) / ppi_, 2);
  std::string info;
  RunCommand("pdfinfo " + Quote(pdf_), &info);
  EXPECT_NE(info.find("Corvane page"), std::string::npos) << info;
  TZtGraphic tall;
  FramedPicture(tall, 500, 3000, 200, 200);
  b = PrintAndMeasure(printer, tall);
  EXPECT_NEAR(b.Height(), vr_ * double(kRenderDpi) / ppi_, 2);
  EXPECT_NEAR(b.Width(), int(500.0 * vr_ / 3000) * double(kRenderDpi) / ppi_, 2);
}

TEST_F(PrintToPdf, StretchToPageFillsThePrintableArea) {
  TZtGraphic g;
  FramedPicture(g, 300, 300, 200, 200);
  TZtGraphicPrinter printer;
  printer.SetPrintMode(pmStretchToPage);
  Box b = PrintAndMeasure(printer, g);
  EXPECT_NEAR(b.left, ToPageX(0), 2);
  EXPECT_NEAR(b.top, ToPageY(0), 2);
  EXPECT_NEAR(b.right, ToPageX(hr_ - 1), 2);
  EXPECT_NEAR(b.bottom, ToPageY(vr_ - 1), 2);
}

TEST_F(PrintToPdf, BusyPrinterGives440WithoutTouchingIt) {
  vcl::Printer()->BeginDoc();
  TZtGraphic g;
  FramedPicture(g, 100, 100, 200, 200);
  TZtGraphicPrinter printer;
  EXPECT_EQ(printer.Print(&g), 440);
  EXPECT_TRUE(vcl::Printer()->Printing());
  vcl::Printer()->EndDoc();
  EXPECT_EQ(printer.Print(&g), 0);
}

TEST_F(PrintToPdf, TheNextDocumentFollowsAChangedEnvironment) {
  TZtGraphic g;
  FramedPicture(g, 100, 100, 200, 200);
  TZtGraphicPrinter printer;
  ASSERT_EQ(printer.Print(&g), 0);
  std::string second = tmp_.File("second.pdf");
  setenv("CORVANE_PRINT_TO_PDF", second.c_str(), 1);
  ASSERT_EQ(printer.Print(&g), 0);
  EXPECT_EQ(vcl::Printer()->PrinterName(), second);
  EXPECT_EQ(ReadFileBytes(pdf_).substr(0, 5), "%PDF-");
  EXPECT_EQ(ReadFileBytes(second).substr(0, 5), "%PDF-");
}

TEST_F(PrintToPdf, ToolPrintsABmpAtItsPhysicalSize) {
  TBitmapGraphic g;
  FramedPicture(g, 300, 200, 100, 100);  // 3 x 2 inches
  std::string bmp = tmp_.File("page.bmp");
  {
    vcl::TFileStream s(bmp, corvane::platform::core::fmCreate);
    g.SaveToStream(&s);
  }
  // The same picture as ImageMagick writes it by default (V5 header, 32 bits
  // with an alpha field) prints the same.
  std::string v5 = tmp_.File("page-v5.bmp");
  ASSERT_EQ(RunCommand("convert " + Quote(bmp) + " -alpha set " + Quote(v5)), 0);
  std::string tool = std::string(CORVANE_BINARY_DIR) + "/tools/corvane/corvane";
  std::string out;
  for (const std::string& file : {bmp, v5}) {
    SCOPED_TRACE(file);
    ASSERT_EQ(RunCommand(Quote(tool) + " print " + Quote(file) + " --mode original --margins 1,1 --title Sheet --pdf " +
                             Quote(pdf_) + " 2>&1",
                         &out),
              0)
        << out;
    EXPECT_NE(out.find("printed"), std::string::npos) << out;
    PeerImage page = PnmFromCommand("pdftoppm -r 100 -gray -singlefile " + Quote(pdf_));
    ASSERT_EQ(page.error, "");
    int left = page.width, top = page.height, right = 0, bottom = 0;
    for (int y = 0; y < page.height; ++y)
      for (int x = 0; x < page.width; ++x)
        if ((page.rgb[size_t(y) * page.width + x] & 0xFF) < 128)
          left = std::min(left, x), top = std::min(top, y), right = std::max(right, x + 1), bottom = std::max(bottom, y + 1);
    EXPECT_NEAR(left, 100, 2);
    EXPECT_NEAR(top, 100, 2);
    EXPECT_NEAR(right - left, 300, 2);
    EXPECT_NEAR(bottom - top, 200, 2);
  }
  std::string info;
  RunCommand("pdfinfo " + Quote(pdf_), &info);
  EXPECT_NE(info.find("Sheet"), std::string::npos) << info;
  // A file we cannot read: its error number and text, exit status 1.
  EXPECT_EQ(RunCommand(Quote(tool) + " print " + Quote(tmp_.File("missing.bmp")) + " --pdf " + Quote(pdf_) + " 2>&1", &out), 1);
  EXPECT_NE(out.find("-97"), std::string::npos) << out;
}
