// The framework stand-ins over GDI: canvas text and fonts, the picture's
// registry of graphic classes by clipboard format, and the clipboard's
// packed-DIB and palette formats.
#include <corvane/graphics/unitZtGraphic.h>
#include <corvane/platform/gdi/Clipboard.h>
#include <corvane/platform/gdi/Gdi.h>
#include <corvane/platform/vcl/Clipbrd.h>
#include <corvane/platform/vcl/Graphics.h>

#include <gtest/gtest.h>

#include <cstring>

using namespace corvane::graphics;
namespace gdi = corvane::platform::gdi;
namespace vcl = corvane::platform::vcl;
namespace core = corvane::platform::core;

TEST(TCanvas, TextRectFillsTheBoxWithTheBrushAndClipsTheText) {
  TZtGraphic g;
  g.NewImage(200, 60, ccGray256, nullptr, 0, 0);
  std::memset(g.Bits, 255, g.BitmapInfo.bmiHeader.biSizeImage);
  vcl::TCanvas& c = *g.Canvas;
  c.Font().SetName("Arial");
  c.Font().SetSize(18);
  EXPECT_EQ(c.Font().Height(), -24);  // 18 points at 96 pixels per inch
  c.Brush().SetColor(0x808080);
  vcl::TRect box = vcl::Rect(20, 10, 80, 40);
  c.TextRect(box, 22, 12, "Wide text that does not fit");
  for (int y = 0; y < 60; ++y)
    for (int x = 0; x < 200; ++x) {
      bool in = x >= box.Left && x < box.Right && y >= box.Top && y < box.Bottom;
      if (!in) ASSERT_EQ(g.GetPaletteIndex(x, y), 255) << x << "," << y;
    }
  EXPECT_EQ(g.GetPaletteIndex(20, 10), 0x80);  // box corner: brush colour
  int dark = 0;
  for (int y = box.Top; y < box.Bottom; ++y)
    for (int x = box.Left; x < box.Right; ++x) dark += g.GetPaletteIndex(x, y) < 0x40;
  EXPECT_GT(dark, 50);
  // The text extent follows the font: larger fonts measure larger.
  int small = c.TextWidth("Typgjq");
  c.Font().SetSize(36);
  EXPECT_GT(c.TextWidth("Typgjq"), small * 3 / 2);
  EXPECT_GT(c.TextHeight("Typgjq"), 40);
}

TEST(TPicture, ClipboardBitmapsBecomeTZtGraphics) {
  // TZtGraphic registered itself for CF_BITMAP after the framework's bitmap.
  EXPECT_EQ(vcl::TPicture::ClipboardFormatClass(gdi::CF_BITMAP), &TZtGraphic::VclClass);
  TZtGraphic g;
  g.NewImage(10, 4, ccBW, nullptr, 0, 0);
  for (int x = 0; x < 10; ++x) g.SetPaletteIndex(x, 1, x % 2);
  vcl::Clipboard()->Assign(&g);
  vcl::TPicture picture;
  picture.Assign(vcl::Clipboard());
  auto* held = dynamic_cast<TZtGraphic*>(picture.Graphic());
  ASSERT_NE(held, nullptr);
  EXPECT_EQ(held->GetWidth(), 10);
  EXPECT_EQ(held->GetPaletteIndex(3, 1), 1);
  EXPECT_EQ(held->GetPaletteIndex(4, 1), 0);
  // A copy of a graphic keeps its class.
  vcl::TPicture copy;
  copy.SetGraphic(held);
  EXPECT_EQ(copy.Graphic()->ClassType(), &TZtGraphic::VclClass);
  EXPECT_EQ(copy.Width(), 10);
}

TEST(Clipboard, PackedDibsAndPalettes) {
  // A 2 x 2 8-bit packed DIB with a 3-entry table.
  size_t size = 40 + 3 * 4 + 2 * 4;
  gdi::HGLOBAL dib = gdi::GlobalAlloc(gdi::GHND, size);
  auto* bytes = static_cast<uint8_t*>(gdi::GlobalLock(dib));
  auto* h = reinterpret_cast<gdi::BITMAPINFOHEADER*>(bytes);
  *h = gdi::BITMAPINFOHEADER{40, 2, 2, 1, 8, gdi::BI_RGB, 8, 0, 0, 3, 0};
  auto* table = reinterpret_cast<gdi::RGBQUAD*>(bytes + 40);
  table[0] = {0, 0, 255, 0};  // red
  table[1] = {0, 255, 0, 0};  // green
  table[2] = {255, 0, 0, 0};  // blue
  uint8_t rows[8] = {0, 1, 0, 0, 2, 2, 0, 0};  // bottom row red, green; top row blue, blue
  std::memcpy(bytes + 52, rows, 8);
  gdi::GlobalUnlock(dib);
  ASSERT_TRUE(gdi::OpenClipboard(0));
  gdi::EmptyClipboard();
  EXPECT_EQ(gdi::SetClipboardData(gdi::CF_DIB, dib), dib);
  TMaxLogPalette lp;
  lp.palVersion = 0x300;
  lp.palNumEntries = 1;
  gdi::HPALETTE pal = gdi::CreatePalette(reinterpret_cast<gdi::LOGPALETTE*>(&lp));
  gdi::SetClipboardData(gdi::CF_PALETTE, pal);
  gdi::CloseClipboard();
  EXPECT_TRUE(gdi::IsClipboardFormatAvailable(gdi::CF_BITMAP));
  EXPECT_TRUE(gdi::IsClipboardFormatAvailable(gdi::CF_PALETTE));
  TZtGraphic g;
  g.Assign(vcl::Clipboard());  // through CF_BITMAP, as the editor pastes
  ASSERT_EQ(g.LastError, 0);
  EXPECT_EQ(g.GetRGB(0, 1).Value(), 0xFF0000u);
  EXPECT_EQ(g.GetRGB(1, 1).Value(), 0x00FF00u);
  EXPECT_EQ(g.GetRGB(0, 0).Value(), 0x0000FFu);
  // Reading it back as a packed DIB.
  ASSERT_TRUE(gdi::OpenClipboard(0));
  gdi::HGLOBAL back = gdi::GetClipboardData(gdi::CF_DIB);
  ASSERT_NE(back, 0u);
  EXPECT_EQ(gdi::GetClipboardData(gdi::CF_PALETTE), pal);
  auto* info = static_cast<gdi::BITMAPINFO*>(gdi::GlobalLock(back));
  EXPECT_EQ(info->bmiHeader.biWidth, 2);
  EXPECT_EQ(info->bmiHeader.biHeight, 2);
  gdi::GlobalUnlock(back);
  gdi::CloseClipboard();
}

// Packed DIBs whose header does not hold together are refused, and the
// clipboard keeps what it had.
TEST(Clipboard, PackedDibsThatDoNotFitTheirBlockAreRefused) {
  struct Case {
    const char* what;
    int32_t width, height;
    uint16_t bits;
    uint32_t colours;
  } cases[] = {
      {"the smallest height", 2, INT32_MIN, 8, 0},
      {"rows beyond the block", 2, 1000, 8, 0},
      {"a colour table beyond the block", 2, 2, 8, 0x7FFFFFFF},
      {"a width beyond any bitmap", 0x7FFFFFFF, 1, 32, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    gdi::HGLOBAL dib = gdi::GlobalAlloc(gdi::GHND, 40 + 16);
    auto* h = static_cast<gdi::BITMAPINFOHEADER*>(gdi::GlobalLock(dib));
    *h = gdi::BITMAPINFOHEADER{40, c.width, c.height, 1, c.bits, gdi::BI_RGB, 0, 0, 0, c.colours, 0};
    gdi::GlobalUnlock(dib);
    ASSERT_TRUE(gdi::OpenClipboard(0));
    EXPECT_EQ(gdi::SetClipboardData(gdi::CF_DIB, dib), 0u);
    gdi::CloseClipboard();
    gdi::GlobalFree(dib);
  }
}

TEST(TZtGraphic, ImpossibleSizesGiveATranslatedWindowsError) {
  TZtGraphic g;
  g.NewImage(0, 10, ccBW, nullptr, 0, 0);
  EXPECT_EQ(g.LastError, -1);  // ERROR_INVALID_PARAMETER has no number of its own
  EXPECT_TRUE(g.IsEmpty());
  g.NewImage(200000, 200000, ccTrueColor, nullptr, 0, 0);
  EXPECT_EQ(g.LastError, -50);  // "Unable to allocate memory."
  EXPECT_TRUE(g.IsEmpty());
}
