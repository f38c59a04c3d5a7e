// TZtGraphic: creation, pixels, palettes, resolution, drawing and resizing.
#include "unitZtGraphic.h"

#include <corvane/common/UnitZtCommon.h>
#include <corvane/platform/core/WinTypes.h>
#include <corvane/platform/gdi/Gdi.h>
#include <corvane/platform/vcl/Clipbrd.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstring>
#include <memory>

namespace corvane::graphics {

namespace {

constexpr double kInchesPerMetre = 39.37007874015748;

TZtGraphic* NewZtGraphic() { return new TZtGraphic(); }
vcl::TGraphic* NewZtGraphicVcl() { return new TZtGraphic(); }

// ---- pixel routines by depth ----
uint32_t Get1(const uint8_t* line, int32_t x) { return (line[x >> 3] >> (7 - (x & 7))) & 1; }
void Set1(uint8_t* line, int32_t x, uint32_t v) {
  uint8_t bit = static_cast<uint8_t>(0x80 >> (x & 7));
  if (v > 0)
    line[x >> 3] |= bit;
  else
    line[x >> 3] &= static_cast<uint8_t>(~bit);
}
uint32_t Get4(const uint8_t* line, int32_t x) { return x & 1 ? line[x >> 1] & 0x0F : line[x >> 1] >> 4; }
void Set4(uint8_t* line, int32_t x, uint32_t v) {
  uint8_t& b = line[x >> 1];
  b = x & 1 ? static_cast<uint8_t>((b & 0xF0) | (v & 0x0F)) : static_cast<uint8_t>((b & 0x0F) | ((v & 0x0F) << 4));
}
uint32_t Get8(const uint8_t* line, int32_t x) { return line[x]; }
void Set8(uint8_t* line, int32_t x, uint32_t v) { line[x] = static_cast<uint8_t>(v); }
uint32_t Get24(const uint8_t* line, int32_t x) {
  const uint8_t* p = line + 3 * x;
  return p[0] | (p[1] << 8) | (uint32_t(p[2]) << 16);
}
void Set24(uint8_t* line, int32_t x, uint32_t v) {
  uint8_t* p = line + 3 * x;
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
  p[2] = static_cast<uint8_t>(v >> 16);
}

const TMaxLogPalette* StandardPalette(TColorCount cc) {
  switch (cc) {
    case ccBW:
      return pBlackWhitePalette;
    case ccGray16:
      return pGray16Palette;
    case ccGray256:
      return pGray256Palette;
    case ccColor16:
      return pColor16Palette;
    case ccColor256:
      return pColor256Palette;
    default:
      return nullptr;
  }
}

int32_t WindowsError() {
  int32_t error = static_cast<int32_t>(core::GetLastError());
  common::gfWindowsErrorTreat(error);
  return error;
}

// Unit start and end: the standard palettes and the picture registration.
struct UnitLife {
  UnitLife() {
    SetBWPalette(pBlackWhitePalette);
    SetGray16Palette(pGray16Palette);
    SetGray256Palette(pGray256Palette);
    SetColor16Palette(pColor16Palette);
    SetColor256Palette(pColor256Palette);
    GraphicClassList();
    vcl::TPicture::RegisterClipboardFormat(gdi::CF_BITMAP, &TZtGraphic::VclClass);
  }
  ~UnitLife() { vcl::TPicture::UnregisterGraphicClass(&TZtGraphic::VclClass); }
};

}  // namespace

const TZtGraphicClassInfo TZtGraphic::Class{"TZtGraphic", &NewZtGraphic, nullptr};
const vcl::TGraphicClassInfo TZtGraphic::VclClass{"TZtGraphic", &NewZtGraphicVcl, nullptr};

namespace {
const UnitLife gUnitLife;
}  // namespace

bool InheritsFrom(TZtGraphicClass Class, TZtGraphicClass Ancestor) {
  for (; Class; Class = Class->Parent)
    if (Class == Ancestor) return true;
  return false;
}

TZtGraphic::TZtGraphic() = default;

TZtGraphic::~TZtGraphic() { Clear(); }

void TZtGraphic::Clear() {
  delete Canvas;
  Canvas = nullptr;
  if (DC && SavedBitmap) gdi::SelectObject(DC, SavedBitmap);
  SavedBitmap = 0;
  delete Converter;
  Converter = nullptr;
  if (PaletteHandle) gdi::DeleteObject(PaletteHandle);
  PaletteHandle = 0;
  if (DIBHandle) gdi::DeleteObject(DIBHandle);
  DIBHandle = 0;
  if (DC) gdi::DeleteDC(DC);
  DC = 0;
  Bits = nullptr;
  BitmapInfo = TBitmapInfo256{};
  BytesPerLine = 0;
  PixelGetter = nullptr;
  PixelSetter = nullptr;
}

int32_t TZtGraphic::GetBitDepth(TColorCount AColorCount) {
  static constexpr int32_t depth[] = {1, 4, 8, 4, 8, 24};
  return AColorCount <= ccTrueColor ? depth[AColorCount] : 0;
}

namespace {

// Header and colour table of a new image as NewImage sets them.
int32_t FillHeader(TBitmapInfo256& info, int32_t Width, int32_t Height, int32_t depth, const TMaxLogPalette* Palette) {
  gdi::BITMAPINFOHEADER& h = info.bmiHeader;
  h.biSize = 40;
  h.biWidth = Width;
  h.biHeight = Height;
  h.biPlanes = 1;
  h.biBitCount = static_cast<uint16_t>(depth);
  h.biCompression = gdi::BI_RGB;
  int32_t bytesPerLine = static_cast<int32_t>(((static_cast<int64_t>(Width) * depth + 31) & ~int64_t(31)) / 8);
  h.biSizeImage = static_cast<uint32_t>(std::max(0, Height)) * static_cast<uint32_t>(std::max(0, bytesPerLine));
  h.biClrImportant = 0;
  h.biClrUsed = 0;
  if (Palette) {
    int entries = std::min<int>(Palette->palNumEntries, 256);
    h.biClrUsed = static_cast<uint32_t>(entries);
    for (int i = 0; i < entries; ++i) {
      const gdi::PALETTEENTRY& e = Palette->palPalEntry[i];
      info.bmiColors[i] = gdi::RGBQUAD{e.peBlue, e.peGreen, e.peRed, 0};
    }
  }
  return bytesPerLine;
}

}  // namespace

void TZtGraphic::NewImage(int32_t Width, int32_t Height, TColorCount AColorCount, const TMaxLogPalette* Palette,
                          uint16_t XDpi, uint16_t YDpi) {
  // Palette may be this image's own LogPalette, which is rebuilt below.
  TMaxLogPalette palette;
  if (Palette) palette = *Palette;
  LastError = 0;
  Clear();
  DC = gdi::CreateCompatibleDC(0);
  if (!DC) {
    LastError = WindowsError();
    return;
  }
  try {
    if (AColorCount > ccTrueColor) {
      Clear();
      LastError = errFailed;
      return;
    }
    ColorCount = AColorCount;
    const TMaxLogPalette* use = ColorCount == ccTrueColor ? nullptr : Palette ? &palette : StandardPalette(ColorCount);
    BytesPerLine = FillHeader(BitmapInfo, Width, Height, GetBitDepth(ColorCount), use);
    SetXDotsPerInch(XDpi > 0 ? XDpi : static_cast<uint16_t>(gdi::GetDeviceCaps(DC, gdi::LOGPIXELSX)));
    SetYDotsPerInch(YDpi > 0 ? YDpi : static_cast<uint16_t>(gdi::GetDeviceCaps(DC, gdi::LOGPIXELSY)));
    void* bits = nullptr;
    DIBHandle = gdi::CreateDIBSection(DC, BitmapInfo.Info(), gdi::DIB_RGB_COLORS, &bits, 0, 0);
    if (!DIBHandle) {
      LastError = WindowsError();
      Clear();
      return;
    }
    Bits = static_cast<uint8_t*>(bits);
    static constexpr TPixelGetter getters[] = {Get1, Get4, Get8, Get4, Get8, Get24};
    static constexpr TPixelSetter setters[] = {Set1, Set4, Set8, Set4, Set8, Set24};
    PixelGetter = getters[ColorCount];
    PixelSetter = setters[ColorCount];
    SavedBitmap = gdi::SelectObject(DC, DIBHandle);
    // The image's own palette copy; the converter searches it.
    LogPalette = TMaxLogPalette{};
    if (use) {
      LogPalette.palVersion = 0x300;
      LogPalette.palNumEntries = static_cast<uint16_t>(BitmapInfo.bmiHeader.biClrUsed);
      std::memcpy(LogPalette.palPalEntry, use->palPalEntry, sizeof(gdi::PALETTEENTRY) * LogPalette.palNumEntries);
      Converter = new TRgbToPaletteConverter(LogPalette);
    }
    Canvas = new vcl::TCanvas();
    Canvas->SetHandle(DC);
  } catch (...) {
    Clear();
    LastError = errFailed;
  }
}

// ---- resolution ----

uint16_t TZtGraphic::GetXDotsPerInch() const {
  return static_cast<uint16_t>(std::nearbyint(BitmapInfo.bmiHeader.biXPelsPerMeter / kInchesPerMetre));
}
uint16_t TZtGraphic::GetYDotsPerInch() const {
  return static_cast<uint16_t>(std::nearbyint(BitmapInfo.bmiHeader.biYPelsPerMeter / kInchesPerMetre));
}
void TZtGraphic::SetXDotsPerInch(uint16_t Value) {
  BitmapInfo.bmiHeader.biXPelsPerMeter = static_cast<int32_t>(std::nearbyint(Value * kInchesPerMetre));
}
void TZtGraphic::SetYDotsPerInch(uint16_t Value) {
  BitmapInfo.bmiHeader.biYPelsPerMeter = static_cast<int32_t>(std::nearbyint(Value * kInchesPerMetre));
}

// ---- pixels ----

void TZtGraphic::cfCheckPalette() const {
  if (ColorCount == ccTrueColor) throw vcl::Exception("Ilegal function call. This image does not have pallet.");
}

namespace {
bool Inside(const TZtGraphic& g, int32_t X, int32_t Y) {
  return g.Bits && X >= 0 && Y >= 0 && X < g.BitmapInfo.bmiHeader.biWidth && Y < g.BitmapInfo.bmiHeader.biHeight;
}
}  // namespace

TRgb TZtGraphic::GetRGB(int32_t X, int32_t Y) {
  if (ColorCount == ccTrueColor) return Inside(*this, X, Y) ? TRgb(PixelGetter(GetScanLine(Y), X)) : TRgb(0u);
  const gdi::PALETTEENTRY& e = LogPalette.palPalEntry[GetPaletteIndex(X, Y)];
  return TRgb(e.peRed, e.peGreen, e.peBlue);
}

void TZtGraphic::SetRGB(int32_t X, int32_t Y, TRgb Rgb) {
  if (ColorCount == ccTrueColor) {
    if (Inside(*this, X, Y)) PixelSetter(GetScanLine(Y), X, Rgb.Value() & 0xFFFFFF);
    return;
  }
  if (Converter) SetPaletteIndex(X, Y, static_cast<uint8_t>(Converter->GetIndex(Rgb)));
}

uint8_t TZtGraphic::GetPaletteIndex(int32_t X, int32_t Y) {
  cfCheckPalette();
  return Inside(*this, X, Y) ? static_cast<uint8_t>(PixelGetter(GetScanLine(Y), X)) : 0;
}

void TZtGraphic::SetPaletteIndex(int32_t X, int32_t Y, uint8_t Index) {
  cfCheckPalette();
  if (Inside(*this, X, Y)) PixelSetter(GetScanLine(Y), X, Index);
}

gdi::HPALETTE TZtGraphic::GetPaletteHandle() {
  if (ColorCount == ccTrueColor) return 0;
  if (!PaletteHandle && LogPalette.palNumEntries > 0)
    PaletteHandle = gdi::CreatePalette(reinterpret_cast<const gdi::LOGPALETTE*>(&LogPalette));
  return PaletteHandle;
}

// ---- virtual operations of the base ----

void TZtGraphic::AssignTo(vcl::TPersistent*) { throw vcl::Exception("0-Ilegal function call."); }

void TZtGraphic::LoadFromStream(vcl::TStream*) { throw vcl::Exception("2-Ilegal abstract function call."); }

void TZtGraphic::SaveToStream(vcl::TStream*) { throw vcl::Exception("3-Ilegal abstract function call."); }

void TZtGraphic::SaveToFile(const std::string& FileName) {
  int32_t error = 0;
  common::TZtReplaceStream out(FileName, error);
  if (error != 0) throw vcl::EFCreateError("Cannot create file \"" + FileName + "\"");
  SaveToStream(&out);
  if (LastError == 0) LastError = out.Commit();
}

int32_t TZtGraphic::LoadPageFromStream(vcl::TStream*, int32_t) {
  throw vcl::Exception("1-Ilegal abstract function call.");
}

int32_t TZtGraphic::GetImageCount(vcl::TStream*, int32_t& Count) {
  Count = 1;
  return 0;
}

int32_t TZtGraphic::AppendToStream(vcl::TStream*) { return errFailed; }

void TZtGraphic::Draw(vcl::TCanvas* ACanvas, const vcl::TRect& Rect) {
  if (!ACanvas || !ACanvas->Handle() || IsEmpty()) return;
  gdi::HDC dc = ACanvas->Handle();
  if (ColorCount == ccTrueColor) {
    gdi::SetStretchBltMode(dc, gdi::COLORONCOLOR);
  } else {
    gdi::SetStretchBltMode(dc, gdi::HALFTONE);
    gdi::SetBrushOrgEx(dc, 0, 0, nullptr);
  }
  gdi::HPALETTE halftone = 0, previous = 0;
  if (gdi::GetDeviceCaps(dc, gdi::RASTERCAPS) & gdi::RC_PALETTE) {
    halftone = gdi::CreateHalftonePalette(dc);
    previous = gdi::SelectPalette(dc, halftone, gdi::FALSE);
    gdi::RealizePalette(dc);
  }
  int32_t w = GetWidth(), h = GetHeight();
  if (Rect.Right == w && Rect.Bottom == h)
    gdi::SetDIBitsToDevice(dc, Rect.Left, Rect.Top, static_cast<uint32_t>(Rect.Right - Rect.Left),
                           static_cast<uint32_t>(Rect.Bottom - Rect.Top), 0, 0, 0, static_cast<uint32_t>(h), Bits,
                           BitmapInfo.Info(), gdi::DIB_RGB_COLORS);
  else
    gdi::StretchDIBits(dc, Rect.Left, Rect.Top, Rect.Width(), Rect.Height(), 0, 0, w, h, Bits, BitmapInfo.Info(),
                       gdi::DIB_RGB_COLORS, gdi::SRCCOPY);
  if (halftone) {
    gdi::SelectPalette(dc, previous, gdi::FALSE);
    gdi::DeleteObject(halftone);
  }
  if (OnDraw) OnDraw(this);
}

// ---- Assign ----

void TZtGraphic::cfAssignFromZtGraphic(TZtGraphic* Source) {
  Clear();
  if (!Source || Source->GetWidth() <= 0 || Source->GetHeight() <= 0) return;
  NewImage(Source->GetWidth(), Source->GetHeight(), Source->ColorCount,
           Source->ColorCount == ccTrueColor ? nullptr : &Source->LogPalette, Source->GetXDotsPerInch(),
           Source->GetYDotsPerInch());
  if (LastError != 0) return;
  BitmapInfo.bmiHeader.biXPelsPerMeter = Source->BitmapInfo.bmiHeader.biXPelsPerMeter;
  BitmapInfo.bmiHeader.biYPelsPerMeter = Source->BitmapInfo.bmiHeader.biYPelsPerMeter;
  std::memcpy(Bits, Source->Bits, static_cast<size_t>(Source->GetHeight()) * static_cast<size_t>(Source->BytesPerLine));
}

void TZtGraphic::cfAssignFromOtherGraphic(vcl::TGraphic* Source) {
  NewImage(Source->Width(), Source->Height(), ccTrueColor, nullptr, 0, 0);
  if (LastError != 0) return;
  std::memset(Bits, 0, BitmapInfo.bmiHeader.biSizeImage);
  Source->Draw(Canvas, vcl::Rect(0, 0, GetWidth(), GetHeight()));
}

void TZtGraphic::Assign(vcl::TPersistent* Source) {
  LastError = 0;
  if (!Source) {
    cfAssignFromZtGraphic(nullptr);
  } else if (auto* zt = dynamic_cast<TZtGraphic*>(Source)) {
    if (zt != this) cfAssignFromZtGraphic(zt);
  } else if (auto* clipboard = dynamic_cast<vcl::TClipboard*>(Source)) {
    clipboard->Open();
    try {
      LoadFromClipboardFormat(gdi::CF_BITMAP, clipboard->GetAsHandle(gdi::CF_BITMAP),
                              static_cast<gdi::HPALETTE>(clipboard->GetAsHandle(gdi::CF_PALETTE)));
    } catch (...) {
      clipboard->Close();
      throw;
    }
    clipboard->Close();
  } else if (auto* bitmap = dynamic_cast<vcl::TBitmap*>(Source)) {
    bitmap->SetHandleType(vcl::bmDDB);
    AssignFromBitmapHandle(bitmap->Handle());
  } else if (auto* graphic = dynamic_cast<vcl::TGraphic*>(Source)) {
    cfAssignFromOtherGraphic(graphic);
  } else {
    vcl::TGraphic::Assign(Source);
  }
}

// ---- bitmap handles and the clipboard ----

int32_t TZtGraphic::GetBitmapHeader(gdi::HBITMAP Bitmap, gdi::BITMAPINFOHEADER& Header) {
  gdi::DIBSECTION ds;
  int got = Bitmap ? gdi::GetObject(Bitmap, sizeof ds, &ds) : 0;
  if (got == 0) return errBmpFormat;
  if (got >= static_cast<int>(sizeof(gdi::DIBSECTION)) && ds.dsBmih.biSize >= 40) {
    Header = ds.dsBmih;
  } else {
    Header = gdi::BITMAPINFOHEADER{};
    Header.biSize = 40;
    Header.biWidth = ds.dsBm.bmWidth;
    Header.biHeight = ds.dsBm.bmHeight;
  }
  Header.biSize = 40;
  Header.biBitCount = static_cast<uint16_t>(ds.dsBm.bmPlanes * ds.dsBm.bmBitsPixel);
  if (Header.biBitCount == 16 || Header.biBitCount == 32) {
    Header.biBitCount = 24;
    Header.biCompression = gdi::BI_RGB;
  }
  Header.biPlanes = 1;
  // Rows are always fetched bottom-up, as this image holds them.
  if (Header.biHeight < 0) Header.biHeight = -Header.biHeight;
  if (Header.biSizeImage == 0 || Header.biCompression == gdi::BI_RGB)
    Header.biSizeImage = static_cast<uint32_t>(((static_cast<int64_t>(Header.biWidth) * Header.biBitCount + 31) & ~31) / 8) *
                         static_cast<uint32_t>(Header.biHeight);
  return 0;
}

int32_t TZtGraphic::cfGetDIBSizes(gdi::HBITMAP Bitmap, int32_t& InfoSize, int32_t& ImageSize) {
  gdi::BITMAPINFOHEADER h;
  int32_t err = GetBitmapHeader(Bitmap, h);
  if (err != 0) return err;
  if (h.biBitCount <= 8)
    InfoSize = 40 + 4 * (1 << h.biBitCount);
  else
    InfoSize = 40 + ((h.biCompression & 3) ? 12 : 0);
  ImageSize = static_cast<int32_t>(h.biSizeImage);
  return 0;
}

bool TZtGraphic::GetDIB(gdi::HBITMAP Bitmap, gdi::BITMAPINFO* Info, void* PixelBits) {
  gdi::BITMAPINFOHEADER h;
  if (GetBitmapHeader(Bitmap, h) != 0 || !Info || !PixelBits) return false;
  Info->bmiHeader = h;
  gdi::HDC dc = gdi::CreateCompatibleDC(0);
  int lines = gdi::GetDIBits(dc, Bitmap, 0, static_cast<uint32_t>(h.biHeight), PixelBits, Info, gdi::DIB_RGB_COLORS);
  gdi::DeleteDC(dc);
  // The header keeps what was asked for; GetDIBits only filled the rows and colours.
  uint32_t used = h.biClrUsed;
  Info->bmiHeader = h;
  Info->bmiHeader.biClrUsed = used;
  return lines > 0;
}

namespace {

// The palette of a DIB's colour table when it names its colours (biClrUsed
// 1 .. 256), else nullptr: the image then takes the standard palette. A count
// beyond the table's room would read past it, so it is kept to 2^depth.
const TMaxLogPalette* PaletteOfTable(const gdi::BITMAPINFO& bi, TMaxLogPalette& palette) {
  int depth = bi.bmiHeader.biBitCount;
  uint32_t used = std::min<uint32_t>(bi.bmiHeader.biClrUsed, depth <= 8 ? (1u << depth) : 0u);
  if (used < 1 || used > 256) return nullptr;
  palette.palVersion = 0x300;
  palette.palNumEntries = static_cast<uint16_t>(used);
  for (uint32_t i = 0; i < used; ++i) {
    const gdi::RGBQUAD& q = bi.bmiColors[i];
    palette.palPalEntry[i] = gdi::PALETTEENTRY{q.rgbRed, q.rgbGreen, q.rgbBlue, 0};
  }
  return &palette;
}

// Dots per inch of a pels-per-metre value; 0 when it has none or too many.
uint16_t DpiOfPels(int32_t pels) {
  if (pels <= 0) return 0;
  double d = std::nearbyint(pels / kInchesPerMetre);
  return d > 65535 ? 0 : static_cast<uint16_t>(d);
}

bool ColorCountOfDepth(int depth, TColorCount& cc) {
  switch (depth) {
    case 1: cc = ccBW; return true;
    case 4: cc = ccColor16; return true;
    case 8: cc = ccColor256; return true;
    case 24: cc = ccTrueColor; return true;
    default: return false;
  }
}

}  // namespace

void TZtGraphic::AssignFromBitmapHandle(gdi::HBITMAP Bitmap) {
  LastError = 0;
  gdi::BITMAPINFOHEADER h;
  int32_t infoSize = 0, imageSize = 0;
  if (GetBitmapHeader(Bitmap, h) != 0 || cfGetDIBSizes(Bitmap, infoSize, imageSize) != 0) {
    LastError = errBmpFormat;
    return;
  }
  std::unique_ptr<uint8_t[]> info(new (std::nothrow) uint8_t[static_cast<size_t>(infoSize)]());
  std::unique_ptr<uint8_t[]> pixels(new (std::nothrow) uint8_t[static_cast<size_t>(imageSize)]);
  if (!info || !pixels) {
    LastError = errFailed;
    return;
  }
  auto* bi = reinterpret_cast<gdi::BITMAPINFO*>(info.get());
  if (!GetDIB(Bitmap, bi, pixels.get())) {
    LastError = errFailed;
    return;
  }
  if (bi->bmiHeader.biCompression != gdi::BI_RGB) {
    LastError = errImageCompression;
    return;
  }
  TColorCount cc;
  if (!ColorCountOfDepth(bi->bmiHeader.biBitCount, cc)) {
    LastError = errFailed;
    return;
  }
  TMaxLogPalette palette;
  const TMaxLogPalette* usePalette = PaletteOfTable(*bi, palette);
  NewImage(bi->bmiHeader.biWidth, bi->bmiHeader.biHeight, cc, usePalette, DpiOfPels(bi->bmiHeader.biXPelsPerMeter),
           DpiOfPels(bi->bmiHeader.biYPelsPerMeter));
  if (LastError != 0) {
    LastError = errFailed;
    return;
  }
  std::memcpy(Bits, pixels.get(), std::min<size_t>(static_cast<size_t>(imageSize), BitmapInfo.bmiHeader.biSizeImage));
}

void TZtGraphic::LoadFromClipboardFormat(uint16_t AFormat, core::HANDLE AData, gdi::HPALETTE APalette) {
  LastError = 0;
  if (AFormat != gdi::CF_BITMAP || AData == 0) {
    LastError = errEditorClipboardFormat;
    return;
  }
  gdi::HDC screen = gdi::GetDC(0);
  bool paletteDevice = gdi::GetDeviceCaps(screen, gdi::RASTERCAPS) & gdi::RC_PALETTE;
  gdi::ReleaseDC(0, screen);
  if (!paletteDevice) {
    AssignFromBitmapHandle(static_cast<gdi::HBITMAP>(AData));
    return;
  }
  vcl::TBitmap bitmap;
  bitmap.LoadFromClipboardFormat(AFormat, AData, APalette);
  NewImage(bitmap.Width(), bitmap.Height(), ccTrueColor, nullptr, 0, 0);
  if (LastError == 0) Canvas->Draw(0, 0, &bitmap);
}

void TZtGraphic::SaveToClipboardFormat(uint16_t& AFormat, core::HANDLE& AData, gdi::HPALETTE&) {
  AFormat = gdi::CF_BITMAP;
  int32_t w = GetWidth(), h = GetHeight();
  gdi::HBITMAP copy = 0;
  if (ColorCount == ccBW) {
    copy = gdi::CreateBitmap(w, h, 1, 1, nullptr);
  } else {
    gdi::HDC screen = gdi::GetDC(0);
    copy = gdi::CreateCompatibleBitmap(screen, w, h);
    gdi::ReleaseDC(0, screen);
  }
  if (!copy) throw vcl::Exception("CopyBitmap: CreateBitmap failed");
  gdi::HDC dc = gdi::CreateCompatibleDC(DC);
  gdi::HGDIOBJ old = gdi::SelectObject(dc, copy);
  gdi::BitBlt(dc, 0, 0, w, h, DC, 0, 0, gdi::SRCCOPY);
  gdi::SelectObject(dc, old);
  gdi::DeleteDC(dc);
  AData = static_cast<core::HANDLE>(copy);
}

// ---- resizing ----

int32_t TZtGraphic::PictureResize(int32_t NewWidth, int32_t NewHeight, bool Stretch) {
  auto copy = std::make_unique<TZtGraphic>();
  copy->Assign(this);
  if (copy->LastError != 0) return copy->LastError;
  NewImage(NewWidth, NewHeight, ColorCount, ColorCount == ccTrueColor ? nullptr : &copy->LogPalette,
           copy->GetXDotsPerInch(), copy->GetYDotsPerInch());
  if (LastError != 0) return LastError;
  if (Stretch)
    copy->Draw(Canvas, vcl::Rect(0, 0, NewWidth, NewHeight));
  else
    Canvas->Draw(0, 0, copy.get());
  return 0;
}

// ---- the class registry ----

TGraphicClassList& GraphicClassList() {
  static TGraphicClassList list;
  return list;
}

namespace {
std::string Upper(std::string s) {
  for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}
}  // namespace

void RegisterDibGraphic(const std::string& Extension, const std::string&, TZtGraphicClass GraphicClass) {
  GraphicClassList().push_back(TGraphicClassEntry{Upper(Extension), GraphicClass});
}

TZtGraphicClass gfCreateClass(const std::string& FileName) {
  // The extension is what follows the last dot of the last path component.
  size_t slash = FileName.find_last_of("/\\:");
  size_t dot = FileName.rfind('.');
  std::string key = dot != std::string::npos && (slash == std::string::npos || dot > slash) ? FileName.substr(dot + 1)
                                                                                           : FileName;
  key = Upper(key);
  for (const TGraphicClassEntry& e : GraphicClassList())
    if (e.Key == key) return e.GraphicClass;
  return nullptr;
}

void SwapRBOnScanLine(void* Buffer, int32_t Length) {
  auto* p = static_cast<uint8_t*>(Buffer);
  for (int32_t i = 0; i + 2 < Length; i += 3) std::swap(p[i], p[i + 2]);
}

}  // namespace corvane::graphics
