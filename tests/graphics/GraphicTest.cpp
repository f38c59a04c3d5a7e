// TZtGraphic: scan-line layout, pixels, palettes, nearest colours,
// resolution, assignment, resizing, drawing and the clipboard.
#include <corvane/graphics/UnitZtBmp.h>
#include <corvane/graphics/unitZtGraphic.h>
#include <corvane/platform/core/Messages.h>
#include <corvane/platform/gdi/Clipboard.h>
#include <corvane/platform/gdi/Gdi.h>
#include <corvane/platform/vcl/Clipbrd.h>

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

using namespace corvane::graphics;
namespace gdi = corvane::platform::gdi;
namespace vcl = corvane::platform::vcl;
namespace core = corvane::platform::core;

namespace {

std::string Message(const std::function<void()>& f) {
  try {
    f();
  } catch (const vcl::Exception& e) {
    return e.what();
  }
  return "(no exception)";
}

// Every pixel value of an image, row by row from the top.
std::vector<uint32_t> Pixels(TZtGraphic& g) {
  std::vector<uint32_t> v;
  for (int y = 0; y < g.GetHeight(); ++y)
    for (int x = 0; x < g.GetWidth(); ++x) v.push_back(g.GetRGB(x, y).Value());
  return v;
}

void FillPattern(TZtGraphic& g) {
  for (int y = 0; y < g.GetHeight(); ++y)
    for (int x = 0; x < g.GetWidth(); ++x)
      g.SetRGB(x, y, g.ColorCount == ccBW ? TRgb((x * 7 + y * 3) % 5 < 2 ? CWhiteRgb : CBlackRgb)
                                          : TRgb(uint8_t(x * 37), uint8_t(y * 53), uint8_t((x + y) * 11)));
}

}  // namespace

TEST(TZtGraphic, BytesPerLineIsPaddedToFourBytes) {
  struct Case {
    TColorCount cc;
    int width;
    int bytes;
    int bitCount;
  };
  const Case cases[] = {{ccBW, 1, 4, 1},        {ccBW, 33, 8, 1},       {ccBW, 1728, 216, 1}, {ccGray16, 9, 8, 4},
                        {ccColor16, 8, 4, 4},    {ccGray256, 5, 8, 8},   {ccColor256, 4, 4, 8}, {ccTrueColor, 3, 12, 24},
                        {ccTrueColor, 4, 12, 24}};
  for (const Case& c : cases) {
    TZtGraphic g;
    g.NewImage(c.width, 3, c.cc, nullptr, 200, 200);
    ASSERT_EQ(g.LastError, 0);
    EXPECT_EQ(g.BytesPerLine, c.bytes) << "width " << c.width << " colour count " << int(c.cc);
    const auto& h = g.BitmapInfo.bmiHeader;
    EXPECT_EQ(h.biBitCount, c.bitCount);
    EXPECT_EQ(h.biSizeImage, uint32_t(3 * c.bytes));
    EXPECT_EQ(h.biSize, 40u);
    EXPECT_EQ(h.biHeight, 3);
    EXPECT_EQ(h.biClrUsed, c.cc == ccTrueColor ? 0u : c.cc == ccBW ? 2u : c.bitCount == 4 ? 16u : 256u);
  }
}

TEST(TZtGraphic, RowsAreStoredBottomUpWithTheDibBitLayout) {
  TZtGraphic g;
  g.NewImage(16, 4, ccBW, nullptr, 0, 0);
  ASSERT_EQ(g.LastError, 0);
  std::memset(g.Bits, 0, 4 * g.BytesPerLine);
  EXPECT_EQ(g.GetScanLine(3), g.Bits);
  EXPECT_EQ(g.GetScanLine(0), g.Bits + 3 * g.BytesPerLine);
  g.SetRGB(0, 0, CWhiteRgb);    // top-left pixel: most significant bit of the last row in memory
  g.SetPaletteIndex(9, 3, 7);   // any value above 0 sets the bit
  EXPECT_EQ(g.Bits[3 * g.BytesPerLine], 0x80);
  EXPECT_EQ(g.Bits[1], 0x40);
  EXPECT_EQ(g.GetPaletteIndex(9, 3), 1);
  EXPECT_EQ(g.GetRGB(0, 0).Value(), CWhiteRgb);
  g.SetRGB(0, 0, CBlackRgb);
  EXPECT_EQ(g.Bits[3 * g.BytesPerLine], 0x00);

  TZtGraphic n;
  n.NewImage(3, 1, ccGray16, nullptr, 0, 0);
  std::memset(n.Bits, 0, 4);
  n.SetPaletteIndex(0, 0, 0xA);
  n.SetPaletteIndex(1, 0, 0x5);
  n.SetPaletteIndex(2, 0, 0xF);
  EXPECT_EQ(n.Bits[0], 0xA5);  // even pixel in the high nibble
  EXPECT_EQ(n.Bits[1], 0xF0);
  EXPECT_EQ(n.GetRGB(0, 0).Value(), 0xAAAAAAu);  // grey 10 * 17

  TZtGraphic t;
  t.NewImage(2, 1, ccTrueColor, nullptr, 0, 0);
  t.SetRGB(1, 0, 0x123456);  // red 0x12, green 0x34, blue 0x56
  EXPECT_EQ(t.Bits[3], 0x56);
  EXPECT_EQ(t.Bits[4], 0x34);
  EXPECT_EQ(t.Bits[5], 0x12);
  EXPECT_EQ(t.GetRGB(1, 0).Red, 0x12);
  EXPECT_EQ(t.PixelGetter(t.GetScanLine(0), 1), 0x123456u);
}

TEST(TZtGraphic, StandardPalettes) {
  struct Entry {
    const TMaxLogPalette* palette;
    int count;
    int index;
    uint8_t r, g, b;
  };
  const Entry entries[] = {
      {pBlackWhitePalette, 2, 0, 0, 0, 0},        {pBlackWhitePalette, 2, 1, 255, 255, 255},
      {pGray16Palette, 16, 3, 51, 51, 51},        {pGray16Palette, 16, 15, 255, 255, 255},
      {pGray256Palette, 256, 77, 77, 77, 77},     {pColor16Palette, 16, 6, 170, 85, 0},
      {pColor16Palette, 16, 9, 85, 85, 255},      {pColor256Palette, 256, 6, 170, 85, 0},
      {pColor256Palette, 256, 16, 0, 0, 0},       {pColor256Palette, 256, 29, 203, 203, 203},
      {pColor256Palette, 256, 30, 227, 179, 179}, {pColor256Palette, 256, 31, 255, 255, 255},
      {pColor256Palette, 256, 32, 0, 0, 255},     {pColor256Palette, 256, 36, 255, 0, 255},
      {pColor256Palette, 256, 55, 0, 65, 255},    {pColor256Palette, 256, 85, 223, 182, 235},
      {pColor256Palette, 256, 96, 182, 223, 182}, {pColor256Palette, 256, 97, 182, 255, 199},
      {pColor256Palette, 256, 104, 0, 0, 113},    {pColor256Palette, 256, 247, 44, 48, 65},
      {pColor256Palette, 256, 248, 0, 0, 0},      {pColor256Palette, 256, 255, 0, 0, 0},
  };
  for (const Entry& e : entries) {
    EXPECT_EQ(e.palette->palVersion, 0x300);
    EXPECT_EQ(e.palette->palNumEntries, e.count);
    const gdi::PALETTEENTRY& p = e.palette->palPalEntry[e.index];
    EXPECT_EQ((std::vector<int>{p.peRed, p.peGreen, p.peBlue, p.peFlags}), (std::vector<int>{e.r, e.g, e.b, 0}))
        << "entry " << e.index << " of a palette of " << e.count;
  }
}

TEST(TZtGraphic, NearestColourTiesGoToTheLowerIndexAndTheCacheIsCheckedByColour) {
  TMaxLogPalette p;
  p.palVersion = 0x300;
  p.palNumEntries = 3;
  p.palPalEntry[0] = {0, 0, 0, 0};
  p.palPalEntry[1] = {100, 0, 0, 0};
  p.palPalEntry[2] = {0, 0, 100, 0};
  TRgbToPaletteConverter c(p);
  EXPECT_EQ(c.GetIndex(TRgb(50, 0, 0)), 0);   // equally far from 0 and 1
  EXPECT_EQ(c.GetIndex(TRgb(51, 0, 0)), 1);
  EXPECT_EQ(c.GetIndex(TRgb(100, 0, 100)), 1);  // 1 and 2 tie
  // Colours 1020 apart share a cache slot: each is still answered for itself.
  TRgb a(0, 0, 100), b(100, 0, 0);
  ASSERT_EQ(a.Value() % 1020, b.Value() % 1020);
  EXPECT_EQ(c.GetIndex(a), 2);
  EXPECT_EQ(c.GetIndex(b), 1);
  EXPECT_EQ(c.GetIndex(a), 2);

  TZtGraphic g;
  g.NewImage(2, 1, ccColor16, nullptr, 0, 0);
  g.SetRGB(0, 0, TRgb(160, 80, 10));  // nearest of the 16 colours: brown (170, 85, 0)
  EXPECT_EQ(g.GetPaletteIndex(0, 0), 6);
  EXPECT_EQ(g.GetRGB(0, 0).Value(), TRgb(170, 85, 0).Value());
}

TEST(TZtGraphic, ResolutionIsStoredInPelsPerMetre) {
  TZtGraphic g;
  g.NewImage(10, 10, ccBW, nullptr, 200, 100);
  EXPECT_EQ(g.BitmapInfo.bmiHeader.biXPelsPerMeter, 7874);
  EXPECT_EQ(g.BitmapInfo.bmiHeader.biYPelsPerMeter, 3937);
  EXPECT_EQ(g.XDotsPerInch(), 200);
  EXPECT_EQ(g.YDotsPerInch(), 100);
  g.NewImage(10, 10, ccBW, nullptr, 0, 0);  // none given: the screen's
  EXPECT_EQ(g.XDotsPerInch(), 96);
  EXPECT_EQ(g.YDotsPerInch(), 96);
  g.SetXDotsPerInch(300);
  EXPECT_EQ(g.BitmapInfo.bmiHeader.biXPelsPerMeter, 11811);
  EXPECT_EQ(g.GetXDotsPerInch(), 300);
}

TEST(TZtGraphic, InvalidUseRaisesTheFixedTexts) {
  TZtGraphic g;
  vcl::TMemoryStream s;
  EXPECT_EQ(Message([&] { g.LoadFromStream(&s); }), "2-Ilegal abstract function call.");
  EXPECT_EQ(Message([&] { g.LoadPageFromStream(&s, 1); }), "1-Ilegal abstract function call.");
  EXPECT_EQ(Message([&] { g.SaveToStream(&s); }), "3-Ilegal abstract function call.");
  TBitmapGraphic b;
  EXPECT_EQ(Message([&] { b.LoadFromStream(&s); }), "2-Ilegal abstract function call.");
  vcl::TBitmap bitmap;
  EXPECT_EQ(Message([&] { bitmap.Assign(&g); }), "0-Ilegal function call.");
  g.NewImage(2, 2, ccTrueColor, nullptr, 0, 0);
  EXPECT_EQ(Message([&] { g.GetPaletteIndex(0, 0); }), "Ilegal function call. This image does not have pallet.");
  EXPECT_EQ(Message([&] { g.SetPaletteIndex(0, 0, 1); }), "Ilegal function call. This image does not have pallet.");
  int32_t count = 0;
  EXPECT_EQ(g.GetImageCount(&s, count), 0);
  EXPECT_EQ(count, 1);
  EXPECT_EQ(b.GetImageCount(&s, count), 0);
  EXPECT_EQ(count, 1);
  EXPECT_EQ(g.AppendToStream(&s), -1);
  EXPECT_EQ(g.GetPaletteHandle(), 0u);
}

TEST(TZtGraphic, NewImageStatesAndClear) {
  TZtGraphic g;
  EXPECT_TRUE(g.IsEmpty());
  EXPECT_TRUE(g.GetEmpty());
  g.NewImage(5, 4, ccColor256, nullptr, 0, 0);
  EXPECT_FALSE(g.IsEmpty());
  EXPECT_NE(g.DC, 0u);
  EXPECT_NE(g.Canvas, nullptr);
  EXPECT_NE(g.Converter, nullptr);
  EXPECT_EQ(g.LogPalette.palNumEntries, 256);
  EXPECT_EQ(std::memcmp(g.LogPalette.palPalEntry, pColor256Palette->palPalEntry, 256 * 4), 0);
  gdi::HPALETTE h = g.GetPaletteHandle();
  ASSERT_NE(h, 0u);
  EXPECT_EQ(g.GetPaletteHandle(), h);
  gdi::PALETTEENTRY e[256];
  EXPECT_EQ(gdi::GetPaletteEntries(h, 0, 256, e), 256u);
  EXPECT_EQ(e[30].peRed, 227);
  g.Clear();
  EXPECT_TRUE(g.IsEmpty());
  EXPECT_EQ(g.DC, 0u);
  EXPECT_EQ(g.Canvas, nullptr);
  EXPECT_EQ(g.Bits, nullptr);
  EXPECT_EQ(g.BitmapInfo.bmiHeader.biWidth, 0);
  EXPECT_EQ(g.LogPalette.palNumEntries, 256);  // left as it was
  EXPECT_EQ(gdi::GetObjectType(h), 0u);        // the palette was deleted
  // Made again with its own palette record, the image keeps that palette.
  TMaxLogPalette greys;
  SetGray16Palette(&greys);
  g.NewImage(3, 3, ccColor16, &greys, 0, 0);
  g.NewImage(4, 4, ccColor16, g.GetPalettePtr(), 0, 0);
  EXPECT_EQ(g.LogPalette.palNumEntries, 16);
  EXPECT_EQ(g.LogPalette.palPalEntry[1].peRed, 17);
  g.SetPaletteIndex(0, 0, 2);
  EXPECT_EQ(g.GetRGB(0, 0).Value(), 0x222222u);
  g.NewImage(5, 4, static_cast<TColorCount>(7), nullptr, 0, 0);
  EXPECT_EQ(g.LastError, -1);
  EXPECT_TRUE(g.IsEmpty());
}

TEST(TZtGraphic, AssignCopiesPixelsPaletteAndResolution) {
  TZtGraphic src;
  src.NewImage(37, 11, ccColor16, nullptr, 204, 98);
  FillPattern(src);
  TZtGraphic dst;
  dst.NewImage(3, 3, ccTrueColor, nullptr, 0, 0);
  dst.Assign(&src);
  EXPECT_EQ(dst.LastError, 0);
  EXPECT_EQ(dst.ColorCount, ccColor16);
  EXPECT_EQ(dst.GetWidth(), 37);
  EXPECT_EQ(dst.XDotsPerInch(), 204);
  EXPECT_EQ(dst.YDotsPerInch(), 98);
  EXPECT_EQ(std::memcmp(dst.LogPalette.palPalEntry, src.LogPalette.palPalEntry, 16 * 4), 0);
  EXPECT_EQ(Pixels(dst), Pixels(src));
  // nil or an empty image empties it, with LastError 0.
  dst.Assign(nullptr);
  EXPECT_TRUE(dst.IsEmpty());
  EXPECT_EQ(dst.LastError, 0);
  dst.Assign(&src);
  TZtGraphic empty;
  dst.Assign(&empty);
  EXPECT_TRUE(dst.IsEmpty());
  EXPECT_EQ(dst.LastError, 0);
}

TEST(TZtGraphic, AssignFromFrameworkBitmaps) {
  vcl::TBitmap bitmap;
  bitmap.SetSize(6, 2);
  bitmap.Canvas().Pixels(0, 0);
  bitmap.Canvas().SetPixels(1, 0, vcl::clRed);
  TZtGraphic g;
  g.Assign(&bitmap);
  ASSERT_EQ(g.LastError, 0);
  EXPECT_EQ(g.ColorCount, ccTrueColor);  // a 32-bit screen bitmap comes in as 24 bits
  EXPECT_EQ(g.GetRGB(1, 0).Value(), 0xFF0000u);
  EXPECT_EQ(g.GetRGB(0, 1).Value(), 0xFFFFFFu);
  // A DIB section brings its colour table and resolution along.
  TZtGraphic src;
  src.NewImage(13, 5, ccColor16, pGray16Palette, 150, 75);
  FillPattern(src);
  TZtGraphic fromDib;
  fromDib.AssignFromBitmapHandle(src.DIBHandle);
  ASSERT_EQ(fromDib.LastError, 0);
  EXPECT_EQ(fromDib.ColorCount, ccColor16);
  EXPECT_EQ(fromDib.XDotsPerInch(), 150);
  EXPECT_EQ(fromDib.YDotsPerInch(), 75);
  EXPECT_EQ(fromDib.LogPalette.palPalEntry[5].peRed, 85);
  EXPECT_EQ(Pixels(fromDib), Pixels(src));
  // Bad handles leave the image as it was.
  g.AssignFromBitmapHandle(0);
  EXPECT_EQ(g.LastError, 420);
  EXPECT_EQ(g.GetWidth(), 6);
  g.LoadFromClipboardFormat(gdi::CF_DIB, 1, 0);
  EXPECT_EQ(g.LastError, 411);
  EXPECT_EQ(g.GetWidth(), 6);
}

// A framework graphic that is not a bitmap: it paints a red square.
class RedSquare : public vcl::TGraphic {
 public:
  static const vcl::TGraphicClassInfo Class;
  vcl::TGraphicClass ClassType() const override { return &Class; }
  void Draw(vcl::TCanvas* c, const vcl::TRect& r) override {
    c->Brush().SetColor(vcl::clRed);
    c->FillRect(vcl::Rect(r.Left + 1, r.Top + 1, r.Right - 1, r.Bottom - 1));
  }
  bool GetEmpty() override { return false; }
  int32_t GetHeight() override { return 4; }
  int32_t GetWidth() override { return 4; }
  void SetHeight(int32_t) override {}
  void SetWidth(int32_t) override {}
  void LoadFromStream(vcl::TStream*) override {}
  void SaveToStream(vcl::TStream*) override {}
  void LoadFromClipboardFormat(uint16_t, core::HANDLE, gdi::HPALETTE) override {}
  void SaveToClipboardFormat(uint16_t&, core::HANDLE&, gdi::HPALETTE&) override {}
};
const vcl::TGraphicClassInfo RedSquare::Class{"RedSquare", nullptr, nullptr};

TEST(TZtGraphic, AssignFromAnyOtherGraphicDrawsItOnBlack) {
  RedSquare square;
  TZtGraphic g;
  g.Assign(&square);
  ASSERT_EQ(g.LastError, 0);
  EXPECT_EQ(g.ColorCount, ccTrueColor);
  EXPECT_EQ(g.XDotsPerInch(), 96);
  EXPECT_EQ(g.GetRGB(0, 0).Value(), 0u);  // zeroed first
  EXPECT_EQ(g.GetRGB(1, 1).Value(), 0xFF0000u);
  EXPECT_EQ(g.GetRGB(2, 2).Value(), 0xFF0000u);
  EXPECT_EQ(g.GetRGB(3, 3).Value(), 0u);
}

TEST(TZtGraphic, PictureResize) {
  TZtGraphic g;
  g.NewImage(8, 6, ccTrueColor, nullptr, 150, 75);
  FillPattern(g);
  TZtGraphic before;
  before.Assign(&g);
  // Smaller without stretching keeps the top-left part.
  ASSERT_EQ(g.PictureResize(5, 3, false), 0);
  EXPECT_EQ(g.GetWidth(), 5);
  EXPECT_EQ(g.GetHeight(), 3);
  EXPECT_EQ(g.XDotsPerInch(), 150);
  for (int y = 0; y < 3; ++y)
    for (int x = 0; x < 5; ++x) EXPECT_EQ(g.GetRGB(x, y).Value(), before.GetRGB(x, y).Value()) << x << "," << y;
  // Larger with stretching scales the picture (true colour: whole pixels).
  g.Assign(&before);
  ASSERT_EQ(g.PictureResize(16, 12, true), 0);
  for (int y = 0; y < 12; ++y)
    for (int x = 0; x < 16; ++x) EXPECT_EQ(g.GetRGB(x, y).Value(), before.GetRGB(x / 2, y / 2).Value()) << x << "," << y;
  // A bitonal page halved with stretching averages into halftone dots.
  TZtGraphic page;
  page.NewImage(64, 64, ccBW, nullptr, 200, 200);
  for (int y = 0; y < 64; ++y)
    for (int x = 0; x < 64; ++x) page.SetPaletteIndex(x, y, (x + y) % 2);  // 50 % grey checkerboard
  ASSERT_EQ(page.PictureResize(32, 32, true), 0);
  int white = 0;
  for (int y = 0; y < 32; ++y)
    for (int x = 0; x < 32; ++x) white += page.GetPaletteIndex(x, y);
  EXPECT_NEAR(white, 512, 16);
}

TEST(TZtGraphic, DrawRaisesOnDrawAndStretchesIntoTheCanvas) {
  TZtGraphic src;
  src.NewImage(4, 4, ccBW, nullptr, 0, 0);
  for (int y = 0; y < 4; ++y)
    for (int x = 0; x < 4; ++x) src.SetRGB(x, y, x < 2 ? CBlackRgb : CWhiteRgb);
  std::vector<vcl::TObject*> senders;
  src.OnDraw = [&](vcl::TObject* s) { senders.push_back(s); };
  TZtGraphic view;
  view.NewImage(8, 2, ccTrueColor, nullptr, 0, 0);
  view.Canvas->StretchDraw(vcl::Rect(0, 0, 8, 2), &src);
  EXPECT_EQ(senders, std::vector<vcl::TObject*>{&src});
  EXPECT_EQ(view.GetRGB(3, 0).Value(), 0u);
  EXPECT_EQ(view.GetRGB(4, 1).Value(), 0xFFFFFFu);
  // Drawn at its own size at the origin: copied unscaled.
  TZtGraphic copy;
  copy.NewImage(4, 4, ccBW, nullptr, 0, 0);
  copy.Canvas->Draw(0, 0, &src);
  EXPECT_EQ(Pixels(copy), Pixels(src));
  EXPECT_EQ(senders.size(), 2u);
}

TEST(TZtGraphic, CanvasDrawsIntoThePixels) {
  TZtGraphic g;
  g.NewImage(20, 10, ccBW, nullptr, 200, 200);
  g.Canvas->Brush().SetColor(vcl::clWhite);
  g.Canvas->Pen().SetColor(vcl::clWhite);
  g.Canvas->Rectangle(0, 0, 20, 10);
  g.Canvas->Pen().SetColor(vcl::clBlack);
  g.Canvas->MoveTo(2, 5);
  g.Canvas->LineTo(10, 5);
  EXPECT_EQ(g.GetRGB(2, 5).Value(), CBlackRgb);
  EXPECT_EQ(g.GetRGB(9, 5).Value(), CBlackRgb);
  EXPECT_EQ(g.GetRGB(10, 5).Value(), CWhiteRgb);
  EXPECT_EQ(g.Canvas->Pixels(9, 5), vcl::clBlack);
  EXPECT_EQ(g.GetRGB(19, 9).Value(), CWhiteRgb);
}

TEST(TZtGraphic, ClipboardRoundTrip) {
  struct Case {
    TColorCount cc;
    TColorCount back;
  };
  for (Case c : {Case{ccBW, ccBW}, Case{ccTrueColor, ccTrueColor}, Case{ccColor256, ccTrueColor}}) {
    TZtGraphic g;
    g.NewImage(45, 17, c.cc, nullptr, 200, 200);
    FillPattern(g);
    vcl::Clipboard()->Assign(&g);
    EXPECT_TRUE(vcl::Clipboard()->HasFormat(gdi::CF_BITMAP));
    TZtGraphic back;
    back.Assign(vcl::Clipboard());
    ASSERT_EQ(back.LastError, 0);
    EXPECT_EQ(back.ColorCount, c.back);
    EXPECT_EQ(Pixels(back), Pixels(g)) << "colour count " << int(c.cc);
  }
  uint16_t format = 0;
  core::HANDLE data = 0;
  gdi::HPALETTE palette = 0;
  TZtGraphic page;
  page.NewImage(16, 2, ccBW, nullptr, 0, 0);
  page.SaveToClipboardFormat(format, data, palette);
  EXPECT_EQ(format, gdi::CF_BITMAP);
  gdi::BITMAP bm;
  ASSERT_EQ(gdi::GetObject(static_cast<gdi::HBITMAP>(data), sizeof bm, &bm), int(sizeof bm));
  EXPECT_EQ(bm.bmBitsPixel, 1);  // a monochrome bitmap for a bitonal image
  gdi::DeleteObject(static_cast<gdi::HBITMAP>(data));
}

TEST(TZtGraphic, ClipboardViewersAreToldInChainOrder) {
  std::vector<std::string> events;
  core::HWND a = 0, b = 0, nextOfB = 0;
  a = core::AllocateHWnd([&](core::TMessage& m) {
    if (m.Msg == core::WM_DRAWCLIPBOARD) events.push_back("A draw");
    if (m.Msg == core::WM_CHANGECBCHAIN) events.push_back("A change");
  });
  b = core::AllocateHWnd([&](core::TMessage& m) {
    if (m.Msg == core::WM_DRAWCLIPBOARD) {
      events.push_back("B draw");
      if (nextOfB) core::SendMessage(nextOfB, m.Msg, 0, 0);
    }
    if (m.Msg == core::WM_CHANGECBCHAIN) {
      events.push_back("B change " + std::string(m.WParam == a ? "A" : "?"));
      if (static_cast<core::HWND>(m.WParam) == nextOfB) nextOfB = static_cast<core::HWND>(m.LParam);
    }
  });
  core::HWND before = gdi::GetClipboardViewer();
  core::HWND firstNext = gdi::SetClipboardViewer(a);
  nextOfB = gdi::SetClipboardViewer(b);
  EXPECT_EQ(nextOfB, a);
  events.push_back("copy");
  TZtGraphic g;
  g.NewImage(3, 3, ccBW, nullptr, 0, 0);
  vcl::Clipboard()->Assign(&g);
  gdi::ChangeClipboardChain(a, firstNext);
  EXPECT_EQ(nextOfB, firstNext);
  gdi::ChangeClipboardChain(b, nextOfB);
  EXPECT_EQ(gdi::GetClipboardViewer(), before);
  // Joining the chain sends WM_DRAWCLIPBOARD to the new first viewer at once
  // (before it knows its successor, as on Windows); a change goes down the chain.
  EXPECT_EQ(events, (std::vector<std::string>{"A draw", "B draw", "copy", "B draw", "A draw", "B change A"}));
  core::DeallocateHWnd(a);
  core::DeallocateHWnd(b);
}

TEST(TZtGraphic, GraphicClassRegistryByExtension) {
  RegisterDibGraphic("Zt1", "first", &TBitmapGraphic::Class);
  RegisterDibGraphic("ZT1", "again", &TZtGraphic::Class);  // the first entry keeps answering
  RegisterDibGraphic("ztlong", "long", &TZtGraphic::Class);
  EXPECT_EQ(gfCreateClass("page.zt1"), &TBitmapGraphic::Class);
  EXPECT_EQ(gfCreateClass("/some.dir/PAGE.ZTLONG"), &TZtGraphic::Class);
  EXPECT_EQ(gfCreateClass("zt1"), &TBitmapGraphic::Class);  // no extension: the name is the key
  EXPECT_EQ(gfCreateClass("page.png"), nullptr);
  EXPECT_EQ(gfCreateClass("dir.zt1/page"), nullptr);
  TZtGraphic* made = gfCreateClass("x.zt1")->Create();
  EXPECT_EQ(made->ZtClassType(), &TBitmapGraphic::Class);
  EXPECT_TRUE(InheritsFrom(made->ZtClassType(), &TZtGraphic::Class));
  delete made;
}

TEST(TZtGraphic, SwapRBOnScanLine) {
  uint8_t line[8] = {1, 2, 3, 4, 5, 6, 7, 8};
  SwapRBOnScanLine(line, 8);
  EXPECT_EQ(std::vector<uint8_t>(line, line + 8), (std::vector<uint8_t>{3, 2, 1, 6, 5, 4, 7, 8}));
}
