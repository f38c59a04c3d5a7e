// The GDI stand-in: the drawing semantics that images and the editor rely on,
// checked pixel by pixel on DIB sections.
#include <corvane/platform/core/Messages.h>
#include <corvane/platform/gdi/Gdi.h>

#include <gtest/gtest.h>

#include <cstring>

#include <QFont>
#include <QFontInfo>
#include <QImage>

#include <algorithm>
#include <string>
#include <vector>

namespace gdi = corvane::platform::gdi;
using namespace corvane::platform::gdi;
namespace core = corvane::platform::core;

namespace {

// A memory DC on a DIB section; 8-bit sections get a grey ramp as their
// colour table, so a pixel's index is its grey level.
class Surface {
 public:
  Surface(int w, int h, int bpp) : w_(w), h_(h), bpp_(bpp) {
    struct {
      BITMAPINFOHEADER h;
      RGBQUAD c[256];
    } info{};
    info.h.biSize = 40;
    info.h.biWidth = w;
    info.h.biHeight = h;
    info.h.biPlanes = 1;
    info.h.biBitCount = static_cast<WORD>(bpp);
    if (bpp == 1) {
      info.c[1] = RGBQUAD{255, 255, 255, 0};
    } else if (bpp == 8) {
      for (int i = 0; i < 256; ++i) info.c[i] = RGBQUAD{BYTE(i), BYTE(i), BYTE(i), 0};
    }
    dc_ = CreateCompatibleDC(0);
    bitmap_ = CreateDIBSection(dc_, reinterpret_cast<BITMAPINFO*>(&info), DIB_RGB_COLORS, &bits_, 0, 0);
    old_ = SelectObject(dc_, bitmap_);
    stride_ = ((w * bpp + 31) & ~31) / 8;
    Fill(bpp == 24 ? 0xFFFFFF : (bpp == 1 ? 1 : 255));
  }
  ~Surface() {
    SelectObject(dc_, old_);
    DeleteObject(bitmap_);
    DeleteDC(dc_);
  }
  HDC dc() const { return dc_; }
  uint8_t* Row(int y) const { return static_cast<uint8_t*>(bits_) + (h_ - 1 - y) * stride_; }
  uint32_t At(int x, int y) const {
    uint8_t* r = Row(y);
    if (bpp_ == 1) return (r[x / 8] >> (7 - x % 8)) & 1;
    if (bpp_ == 8) return r[x];
    return r[3 * x] | (r[3 * x + 1] << 8) | (r[3 * x + 2] << 16);
  }
  void Fill(uint32_t v) {
    for (int y = 0; y < h_; ++y)
      for (int x = 0; x < w_; ++x) Put(x, y, v);
  }
  void Put(int x, int y, uint32_t v) {
    uint8_t* r = Row(y);
    if (bpp_ == 1) {
      r[x / 8] = static_cast<uint8_t>(v ? r[x / 8] | (0x80 >> (x % 8)) : r[x / 8] & ~(0x80 >> (x % 8)));
    } else if (bpp_ == 8) {
      r[x] = static_cast<uint8_t>(v);
    } else {
      r[3 * x] = static_cast<uint8_t>(v), r[3 * x + 1] = static_cast<uint8_t>(v >> 8), r[3 * x + 2] = static_cast<uint8_t>(v >> 16);
    }
  }
  // The row as a string: '#' for value `on`, '.' for the background.
  std::string Line(int y, uint32_t on = 0) const {
    std::string s;
    for (int x = 0; x < w_; ++x) s += At(x, y) == on ? '#' : '.';
    return s;
  }
  int w() const { return w_; }
  int h() const { return h_; }

 private:
  int w_, h_, bpp_, stride_ = 0;
  HDC dc_ = 0;
  HBITMAP bitmap_ = 0;
  HGDIOBJ old_ = 0;
  void* bits_ = nullptr;
};

void UsePen(HDC dc, int style, COLORREF color, int width = 1) {
  HGDIOBJ old = SelectObject(dc, CreatePen(style, width, color));
  if (old != GetStockObject(BLACK_PEN)) DeleteObject(old);
}

}  // namespace

TEST(Gdi, LineToLeavesOutTheEndPoint) {
  Surface s(10, 10, 8);
  UsePen(s.dc(), PS_SOLID, RGB(0, 0, 0));
  MoveToEx(s.dc(), 2, 1, nullptr);
  LineTo(s.dc(), 7, 1);   // horizontal
  LineTo(s.dc(), 7, 5);   // vertical, continuing from (7, 1)
  MoveToEx(s.dc(), 0, 6, nullptr);
  LineTo(s.dc(), 3, 9);   // diagonal
  EXPECT_EQ(s.Line(1), "..######..");  // x 2..6, then the vertical line's first pixel
  EXPECT_EQ(s.Line(2), ".......#..");
  EXPECT_EQ(s.Line(4), ".......#..");
  EXPECT_EQ(s.Line(5), "..........");
  EXPECT_EQ(s.Line(6), "#.........");
  EXPECT_EQ(s.Line(8), "..#.......");
  EXPECT_EQ(s.Line(9), "..........");
  POINT p;
  GetCurrentPositionEx(s.dc(), &p);
  EXPECT_EQ(p.x, 3);
  EXPECT_EQ(p.y, 9);
}

TEST(Gdi, RectangleOutlinesWithPenFillsWithBrushAndExcludesRightAndBottom) {
  Surface s(8, 7, 8);
  UsePen(s.dc(), PS_SOLID, RGB(0, 0, 0));
  HBRUSH brush = CreateSolidBrush(RGB(100, 100, 100));
  SelectObject(s.dc(), brush);
  Rectangle(s.dc(), 1, 1, 6, 5);
  std::vector<std::string> rows;
  for (int y = 0; y < 7; ++y) {
    std::string r;
    for (int x = 0; x < 8; ++x) r += s.At(x, y) == 0 ? '#' : s.At(x, y) == 100 ? 'o' : '.';
    rows.push_back(r);
  }
  EXPECT_EQ(rows, (std::vector<std::string>{"........", ".#####..", ".#ooo#..", ".#ooo#..", ".#####..", "........",
                                            "........"}));
  // Without a pen the filled area loses its last column and row as well.
  s.Fill(255);
  SelectObject(s.dc(), GetStockObject(NULL_PEN));
  Rectangle(s.dc(), 1, 1, 6, 5);
  EXPECT_EQ(s.Line(0, 100), "........");
  EXPECT_EQ(s.Line(1, 100), ".####...");
  EXPECT_EQ(s.Line(3, 100), ".####...");
  EXPECT_EQ(s.Line(4, 100), "........");
  SelectObject(s.dc(), GetStockObject(WHITE_BRUSH));
  DeleteObject(brush);
}

TEST(Gdi, PenStylesFollowTheirDashPatterns) {
  struct Case {
    int style;
    std::string pattern;  // one period, from the line's first pixel
  };
  const Case cases[] = {
      {PS_SOLID, "#"},
      {PS_DASH, std::string(18, '#') + std::string(6, '.')},
      {PS_DOT, "###..."},
      {PS_DASHDOT, std::string(9, '#') + std::string(6, '.') + "###" + std::string(6, '.')},
      {PS_DASHDOTDOT, std::string(9, '#') + "...###...###..."},
  };
  for (const Case& c : cases) {
    Surface s(60, 3, 8);
    UsePen(s.dc(), c.style, RGB(0, 0, 0));
    SetBkMode(s.dc(), TRANSPARENT);
    MoveToEx(s.dc(), 0, 1, nullptr);
    LineTo(s.dc(), 60, 1);
    std::string expected;
    while (expected.size() < 60) expected += c.pattern;
    EXPECT_EQ(s.Line(1), expected.substr(0, 60)) << "style " << c.style;
  }
}

TEST(Gdi, GapsOfStyledPensTakeTheBackgroundColourWhenOpaque) {
  Surface s(12, 2, 8);
  UsePen(s.dc(), PS_DOT, RGB(0, 0, 0));
  SetBkColor(s.dc(), RGB(50, 50, 50));
  SetBkMode(s.dc(), OPAQUE);
  MoveToEx(s.dc(), 0, 0, nullptr);
  LineTo(s.dc(), 12, 0);
  EXPECT_EQ(s.Line(0, 0), "###...###...");
  EXPECT_EQ(s.Line(0, 50), "...###...###");
  // A null pen draws nothing at all.
  UsePen(s.dc(), PS_NULL, RGB(0, 0, 0));
  MoveToEx(s.dc(), 0, 1, nullptr);
  LineTo(s.dc(), 12, 1);
  EXPECT_EQ(s.Line(1, 255), "############");
}

TEST(Gdi, ColoursGoToTheNearestEntryWithTiesToTheLowerIndex) {
  Surface s(2, 1, 1);
  // Grey 127 is nearer to black, 128 nearer to white; on a grey ramp 100.5
  // cannot occur, so check the tie on a palette instead.
  EXPECT_EQ(SetPixel(s.dc(), 0, 0, RGB(127, 127, 127)), RGB(0, 0, 0));
  EXPECT_EQ(SetPixel(s.dc(), 1, 0, RGB(128, 128, 128)), RGB(255, 255, 255));
  EXPECT_EQ(s.At(0, 0), 0u);
  EXPECT_EQ(s.At(1, 0), 1u);
  LOGPALETTE* lp = reinterpret_cast<LOGPALETTE*>(new uint8_t[4 + 3 * 4]);
  lp->palVersion = 0x300;
  lp->palNumEntries = 3;
  lp->palPalEntry[0] = PALETTEENTRY{10, 0, 0, 0};
  PALETTEENTRY* e = lp->palPalEntry;
  e[1] = PALETTEENTRY{30, 0, 0, 0};
  e[2] = PALETTEENTRY{20, 0, 0, 0};
  HPALETTE pal = CreatePalette(lp);
  EXPECT_EQ(GetNearestPaletteIndex(pal, RGB(25, 0, 0)), 1u);  // 30 and 20 tie: 1 is the lower index
  EXPECT_EQ(GetNearestPaletteIndex(pal, RGB(15, 0, 0)), 0u);  // 10 and 20 tie
  EXPECT_EQ(GetNearestPaletteIndex(pal, RGB(21, 0, 0)), 2u);
  DeleteObject(pal);
  delete[] reinterpret_cast<uint8_t*>(lp);
  EXPECT_EQ(GetPixel(s.dc(), 5, 0), CLR_INVALID);
}

TEST(Gdi, OpaqueClippedTextFillsTheBoxAndDrawsOnlyInsideIt) {
  Surface s(120, 40, 8);
  LOGFONT lf;
  lf.lfHeight = -24;
  std::strcpy(lf.lfFaceName, "Arial");
  HFONT font = CreateFontIndirect(&lf);
  HGDIOBJ oldFont = SelectObject(s.dc(), font);
  SetBkColor(s.dc(), RGB(200, 200, 200));
  SetTextColor(s.dc(), RGB(0, 0, 0));
  RECT box{10, 8, 50, 30};
  ExtTextOut(s.dc(), 12, 6, ETO_OPAQUE | ETO_CLIPPED, &box, "WWWWWW", 6, nullptr);
  int inside = 0, background = 0;
  for (int y = 0; y < s.h(); ++y)
    for (int x = 0; x < s.w(); ++x) {
      bool in = x >= box.left && x < box.right && y >= box.top && y < box.bottom;
      uint32_t v = s.At(x, y);
      if (!in) {
        ASSERT_EQ(v, 255u) << "pixel outside the clip box at " << x << "," << y;
        continue;
      }
      if (v == 200) ++background;
      if (v < 100) ++inside;
    }
  EXPECT_GT(inside, 40);      // glyph strokes reach into the box
  EXPECT_GT(background, 200); // the rest of the box has the background colour
  // The text is wider than the box: without clipping it reaches past it.
  s.Fill(255);
  SetBkMode(s.dc(), TRANSPARENT);
  TextOut(s.dc(), 12, 6, "WWWWWW", 6);
  int beyond = 0;
  for (int y = 0; y < s.h(); ++y)
    for (int x = 50; x < s.w(); ++x) beyond += s.At(x, y) < 100;
  EXPECT_GT(beyond, 40);
  SelectObject(s.dc(), oldFont);
  DeleteObject(font);
}

TEST(Gdi, TextOnBitonalTargetsIsNotAntialiasedAndFontsAreTheLiberationFamilies) {
  Surface s(200, 40, 1);
  LOGFONT lf;
  lf.lfHeight = -20;
  std::strcpy(lf.lfFaceName, "Courier New");
  HFONT mono = CreateFontIndirect(&lf);
  std::strcpy(lf.lfFaceName, "Times New Roman");
  HFONT serif = CreateFontIndirect(&lf);
  HGDIOBJ old = SelectObject(s.dc(), mono);
  SIZE narrow, wide;
  GetTextExtentPoint32(s.dc(), "iiii", 4, &narrow);
  GetTextExtentPoint32(s.dc(), "MMMM", 4, &wide);
  EXPECT_EQ(narrow.cx, wide.cx);  // a fixed-pitch face stands in for Courier New
  SelectObject(s.dc(), serif);
  GetTextExtentPoint32(s.dc(), "iiii", 4, &narrow);
  GetTextExtentPoint32(s.dc(), "MMMM", 4, &wide);
  EXPECT_LT(narrow.cx, wide.cx);
  EXPECT_EQ(std::string(SubstituteFaceName("Arial")), "Liberation Sans");
  EXPECT_EQ(QFontInfo(QFont("Liberation Serif")).family(), "Liberation Serif");  // the fonts are installed
  SetTextColor(s.dc(), RGB(0, 0, 0));
  SetBkMode(s.dc(), TRANSPARENT);
  SelectObject(s.dc(), serif);
  SIZE cell;
  GetTextExtentPoint32(s.dc(), "Typgjq", 6, &cell);
  TextOut(s.dc(), 2, 2, "Typgjq", 6);
  // The ink lies inside the measured cell at (2, 2): ascenders and descenders included.
  int black = 0, top = s.h(), bottom = -1, left = s.w(), right = -1;
  for (int y = 0; y < s.h(); ++y)
    for (int x = 0; x < s.w(); ++x)
      if (s.At(x, y) == 0) {
        ++black;
        top = std::min(top, y), bottom = std::max(bottom, y);
        left = std::min(left, x), right = std::max(right, x);
      }
  EXPECT_GT(black, 60);
  EXPECT_GE(top, 2);
  EXPECT_LT(bottom, 2 + cell.cy);
  EXPECT_GT(bottom, 2 + cell.cy * 2 / 3);  // the descenders of g, j, q
  EXPECT_GE(left, 2);
  EXPECT_LE(right, 2 + cell.cx);
  SelectObject(s.dc(), old);
  DeleteObject(mono);
  DeleteObject(serif);
}

TEST(Gdi, StretchDIBitsModes) {
  // Source: 4 x 2 grey pixels 0, 255, 0, 255 / 255, 0, 255, 0 (top row first).
  Surface src(4, 2, 8);
  const uint8_t px[2][4] = {{0, 255, 0, 255}, {255, 0, 255, 0}};
  for (int y = 0; y < 2; ++y)
    for (int x = 0; x < 4; ++x) src.Put(x, y, px[y][x]);
  struct {
    BITMAPINFOHEADER h;
    RGBQUAD c[256];
  } info{};
  info.h = BITMAPINFOHEADER{40, 4, 2, 1, 8, BI_RGB, 0, 0, 0, 256, 0};
  for (int i = 0; i < 256; ++i) info.c[i] = RGBQUAD{BYTE(i), BYTE(i), BYTE(i), 0};
  const void* bits = src.Row(1);  // bottom row first in memory
  auto* bi = reinterpret_cast<BITMAPINFO*>(&info);

  Surface big(8, 4, 8);
  SetStretchBltMode(big.dc(), COLORONCOLOR);
  EXPECT_EQ(StretchDIBits(big.dc(), 0, 0, 8, 4, 0, 0, 4, 2, bits, bi, DIB_RGB_COLORS, SRCCOPY), 2);
  EXPECT_EQ(big.Line(0), "##..##..");  // every pixel repeated twice
  EXPECT_EQ(big.Line(1), "##..##..");
  EXPECT_EQ(big.Line(2), "..##..##");

  Surface half(2, 1, 8);
  SetStretchBltMode(half.dc(), COLORONCOLOR);
  StretchDIBits(half.dc(), 0, 0, 2, 1, 0, 0, 4, 2, bits, bi, DIB_RGB_COLORS, SRCCOPY);
  EXPECT_TRUE(half.At(0, 0) == 0 || half.At(0, 0) == 255);  // whole pixels, no blending
  SetStretchBltMode(half.dc(), HALFTONE);
  StretchDIBits(half.dc(), 0, 0, 2, 1, 0, 0, 4, 2, bits, bi, DIB_RGB_COLORS, SRCCOPY);
  EXPECT_EQ(half.At(0, 0), 128u);  // (0 + 255 + 255 + 0) / 4, rounded
  EXPECT_EQ(half.At(1, 0), 128u);

  // A bottom-up source rectangle is counted from the bottom row.
  Surface one(4, 1, 8);
  SetStretchBltMode(one.dc(), COLORONCOLOR);
  StretchDIBits(one.dc(), 0, 0, 4, 1, 0, 0, 4, 1, bits, bi, DIB_RGB_COLORS, SRCCOPY);
  EXPECT_EQ(one.Line(0), ".#.#");  // the bottom row 255, 0, 255, 0
  // Negative destination width mirrors.
  StretchDIBits(one.dc(), 3, 0, -4, 1, 0, 1, 4, 1, bits, bi, DIB_RGB_COLORS, SRCCOPY);
  EXPECT_EQ(one.Line(0), ".#.#");  // the top row 0, 255, 0, 255 reversed
}

TEST(Gdi, HalftoneToOneBitKeepsTheAverageDarkness) {
  const int w = 64, h = 64;
  for (int grey : {0, 40, 128, 200, 255}) {
    std::vector<uint8_t> bits(w * h, static_cast<uint8_t>(grey));
    struct {
      BITMAPINFOHEADER h;
      RGBQUAD c[256];
    } info{};
    info.h = BITMAPINFOHEADER{40, w, h, 1, 8, BI_RGB, 0, 0, 0, 256, 0};
    for (int i = 0; i < 256; ++i) info.c[i] = RGBQUAD{BYTE(i), BYTE(i), BYTE(i), 0};
    Surface page(w, h, 1);
    SetStretchBltMode(page.dc(), HALFTONE);
    SetBrushOrgEx(page.dc(), 0, 0, nullptr);
    StretchDIBits(page.dc(), 0, 0, w, h, 0, 0, w, h, bits.data(), reinterpret_cast<BITMAPINFO*>(&info), DIB_RGB_COLORS,
                  SRCCOPY);
    int white = 0;
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) white += page.At(x, y);
    EXPECT_NEAR(white / double(w * h), grey / 255.0, 1.0 / 64) << "grey " << grey;
  }
}

TEST(Gdi, MonochromeBitmapsBlitWithTextAndBackgroundColours) {
  HBITMAP mono = CreateBitmap(8, 1, 1, 1, nullptr);
  HDC mdc = CreateCompatibleDC(0);
  HGDIOBJ old = SelectObject(mdc, mono);
  PatBlt(mdc, 0, 0, 4, 1, WHITENESS);  // left half white (bit 1), right half black
  PatBlt(mdc, 4, 0, 4, 1, BLACKNESS);
  Surface colour(8, 1, 24);
  SetTextColor(colour.dc(), RGB(255, 0, 0));
  SetBkColor(colour.dc(), RGB(0, 0, 255));
  BitBlt(colour.dc(), 0, 0, 8, 1, mdc, 0, 0, SRCCOPY);
  EXPECT_EQ(colour.At(0, 0), 0x0000FFu);  // 1 bits take the background colour (blue)
  EXPECT_EQ(colour.At(7, 0), 0xFF0000u);  // 0 bits the text colour (red)
  SelectObject(mdc, old);
  DeleteObject(mono);
  DeleteDC(mdc);
}

TEST(Gdi, DeviceCapsAndObjects) {
  HDC screen = GetDC(0);
  EXPECT_EQ(GetDeviceCaps(screen, LOGPIXELSX), 96);  // the offscreen test platform has no real screen
  EXPECT_EQ(GetDeviceCaps(screen, LOGPIXELSY), 96);
  EXPECT_EQ(GetDeviceCaps(screen, RASTERCAPS) & RC_PALETTE, 0);
  // A fresh memory DC holds a 1 x 1 monochrome bitmap, so a "compatible"
  // bitmap of it is monochrome; one compatible with the screen is not.
  HDC mem = CreateCompatibleDC(0);
  BITMAP bm;
  HBITMAP a = CreateCompatibleBitmap(mem, 10, 10), b = CreateCompatibleBitmap(screen, 10, 10);
  ASSERT_EQ(GetObject(a, sizeof bm, &bm), static_cast<int>(sizeof(BITMAP)));
  EXPECT_EQ(bm.bmBitsPixel, 1);
  GetObject(b, sizeof bm, &bm);
  EXPECT_EQ(bm.bmBitsPixel, 32);
  // A selected bitmap cannot be deleted; a second DC cannot select it.
  HGDIOBJ old = SelectObject(mem, a);
  EXPECT_FALSE(DeleteObject(a));
  HDC other = CreateCompatibleDC(0);
  EXPECT_EQ(SelectObject(other, a), 0u);
  SelectObject(mem, old);
  EXPECT_TRUE(DeleteObject(a));
  EXPECT_TRUE(DeleteObject(b));
  DeleteDC(other);
  DeleteDC(mem);
  ReleaseDC(0, screen);
}

TEST(Gdi, WindowDCsDrawOnTheAttachedImage) {
  QImage image(16, 4, QImage::Format_RGB32);
  image.fill(Qt::white);
  core::HWND window = core::AllocateHWnd([](core::TMessage&) {});
  AttachPaintDevice(window, &image);
  HDC dc = GetDC(window);
  UsePen(dc, PS_DOT, RGB(0, 0, 255));
  SetBkMode(dc, TRANSPARENT);
  MoveToEx(dc, 0, 1, nullptr);
  LineTo(dc, 16, 1);
  EXPECT_EQ(GetPixel(dc, 2, 1), RGB(0, 0, 255));
  ReleaseDC(window, dc);
  std::string row;
  for (int x = 0; x < 16; ++x) row += image.pixel(x, 1) == qRgb(0, 0, 255) ? '#' : '.';
  EXPECT_EQ(row, "###...###...###.");
  EXPECT_EQ(image.pixel(0, 0), qRgb(255, 255, 255));
  AttachPaintDevice(window, nullptr);
  core::DeallocateHWnd(window);
}

TEST(Gdi, DeviceDCsPaintThroughTheirPainter) {
  QImage image(20, 10, QImage::Format_ARGB32);
  image.fill(Qt::white);
  HDC dc = CreateDeviceDC(&image, 0);
  ASSERT_NE(dc, 0u);
  EXPECT_NE(GetDCPainter(dc), nullptr);
  uint8_t bits[4] = {0x00, 0, 0, 0};  // one 1-bit row of 8 black pixels
  struct {
    BITMAPINFOHEADER h;
    RGBQUAD c[2];
  } info{{40, 8, 1, 1, 1, BI_RGB, 0, 0, 0, 2, 0}, {{0, 0, 0, 0}, {255, 255, 255, 0}}};
  StretchDIBits(dc, 2, 2, 8, 4, 0, 0, 8, 1, bits, reinterpret_cast<BITMAPINFO*>(&info), DIB_RGB_COLORS, SRCCOPY);
  DeleteDC(dc);  // ends the painting
  EXPECT_EQ(image.pixel(2, 2), qRgb(0, 0, 0));
  EXPECT_EQ(image.pixel(9, 5), qRgb(0, 0, 0));
  EXPECT_EQ(image.pixel(10, 5), qRgb(255, 255, 255));
  EXPECT_EQ(image.pixel(5, 6), qRgb(255, 255, 255));
}

TEST(Gdi, EllipseFillsInsideItsBoundsSymmetrically) {
  Surface s(12, 10, 8);
  UsePen(s.dc(), PS_SOLID, RGB(0, 0, 0));
  HBRUSH brush = CreateSolidBrush(RGB(100, 100, 100));
  SelectObject(s.dc(), brush);
  Ellipse(s.dc(), 1, 1, 11, 9);  // covers x 1..10, y 1..8
  for (int y = 0; y < 10; ++y)
    for (int x = 0; x < 12; ++x) {
      bool inside = x >= 1 && x <= 10 && y >= 1 && y <= 8;
      if (!inside) EXPECT_EQ(s.At(x, y), 255u) << x << "," << y;
      EXPECT_EQ(s.At(x, y), s.At(11 - x, y)) << x << "," << y;  // mirror about x = 5.5
      EXPECT_EQ(s.At(x, y), s.At(x, 9 - y)) << x << "," << y;   // mirror about y = 4.5
    }
  EXPECT_EQ(s.At(5, 4), 100u);   // the centre has the brush
  EXPECT_EQ(s.At(1, 4), 0u);     // the leftmost point the pen
  EXPECT_EQ(s.At(1, 1), 255u);   // corners of the bounds stay untouched
  SelectObject(s.dc(), GetStockObject(WHITE_BRUSH));
  DeleteObject(brush);
}
