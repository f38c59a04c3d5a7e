// The library's raster image: TZtGraphic, a device-independent bitmap held
// as a DIB section selected into a memory DC of its own, with a canvas on that
// DC (GDI text and lines land directly in the pixels), a palette for
// paletted images and a resolution in dots per inch. Every image of the
// library is one: TIFF pages, fax pages, BMP pictures, the editor's page.
//
// Also here: the colour counts, the five standard palettes, the cached
// nearest-colour converter and the registry of graphic classes by file
// extension.
//
// Scan lines are stored bottom-up and padded to 4 bytes: row R of the picture
// (0 = top) starts at Bits + (Height - 1 - R) * BytesPerLine. At 1 bit the
// leftmost pixel is the most significant bit; at 4 bits the even pixel is the
// high nibble; at 24 bits a pixel is blue, green, red.
#pragma once

#include <corvane/platform/gdi/GdiTypes.h>
#include <corvane/platform/vcl/Graphics.h>

#include <cstdint>
#include <string>
#include <vector>

namespace corvane::graphics {

namespace vcl = corvane::platform::vcl;
namespace gdi = corvane::platform::gdi;
namespace core = corvane::platform::core;

using gdi::TMaxLogPalette;

enum TColorCount : uint8_t { ccBW, ccGray16, ccGray256, ccColor16, ccColor256, ccTrueColor };

// A colour laid out as a Windows RGBQUAD: byte 0 blue, 1 green, 2 red, 3 zero.
// As a number red is bits 16-23, green 8-15, blue 0-7.
struct TRgb {
  uint8_t Blue = 0;
  uint8_t Green = 0;
  uint8_t Red = 0;
  uint8_t Zero = 0;
  constexpr TRgb() = default;
  constexpr TRgb(uint32_t Value)  // NOLINT: a TRgb is its number
      : Blue(Value & 0xFF), Green((Value >> 8) & 0xFF), Red((Value >> 16) & 0xFF), Zero((Value >> 24) & 0xFF) {}
  constexpr TRgb(uint8_t R, uint8_t G, uint8_t B) : Blue(B), Green(G), Red(R), Zero(0) {}
  constexpr uint32_t Value() const {
    return Blue | (uint32_t(Green) << 8) | (uint32_t(Red) << 16) | (uint32_t(Zero) << 24);
  }
  constexpr operator uint32_t() const { return Value(); }
};
static_assert(sizeof(TRgb) == 4);

constexpr uint32_t CWhiteRgb = 0xFFFFFF;
constexpr uint32_t CBlackRgb = 0;

// The five standard palettes, built at start-up.
extern TMaxLogPalette* pBlackWhitePalette;
extern TMaxLogPalette* pGray16Palette;
extern TMaxLogPalette* pGray256Palette;
extern TMaxLogPalette* pColor16Palette;
extern TMaxLogPalette* pColor256Palette;
// Fill a palette record (palVersion $300, entry count, flags 0).
void SetBWPalette(TMaxLogPalette* Palette);
void SetGray16Palette(TMaxLogPalette* Palette);
void SetGray256Palette(TMaxLogPalette* Palette);
void SetColor16Palette(TMaxLogPalette* Palette);
void SetColor256Palette(TMaxLogPalette* Palette);

// Nearest palette entry of a colour, with a direct-mapped cache of 1020
// colours; the squared RGB distance decides, ties go to the lower index.
class TRgbToPaletteConverter : public vcl::TObject {
 public:
  static constexpr int CCacheSize = 1020;
  explicit TRgbToPaletteConverter(const TMaxLogPalette& Palette);
  int32_t GetIndex(TRgb Rgb);

 private:
  struct TCacheEntry {
    uint32_t Color = 0;
    int16_t Index = -1;
  };
  const TMaxLogPalette& FPalette;
  std::vector<TCacheEntry> FCache;
};

// Pixel routines of one colour count: read or write pixel X of a scan line.
using TPixelGetter = uint32_t (*)(const uint8_t* ScanLine, int32_t X);
using TPixelSetter = void (*)(uint8_t* ScanLine, int32_t X, uint32_t Value);

// A header and a full colour table, as a DIB section is described.
struct TBitmapInfo256 {
  gdi::BITMAPINFOHEADER bmiHeader;
  gdi::RGBQUAD bmiColors[256];
  gdi::BITMAPINFO* Info() { return reinterpret_cast<gdi::BITMAPINFO*>(this); }
  const gdi::BITMAPINFO* Info() const { return reinterpret_cast<const gdi::BITMAPINFO*>(this); }
};

class TZtGraphic;
// A graphic class as a value: gfCreateClass answers one, Create makes an
// instance of it.
struct TZtGraphicClassInfo {
  const char* ClassName;
  TZtGraphic* (*Create)();
  const TZtGraphicClassInfo* Parent;
};
using TZtGraphicClass = const TZtGraphicClassInfo*;
bool InheritsFrom(TZtGraphicClass Class, TZtGraphicClass Ancestor);

class TZtGraphic : public vcl::TGraphic {
 public:
  static const TZtGraphicClassInfo Class;
  static const vcl::TGraphicClassInfo VclClass;

  // ---- fields ----
  TColorCount ColorCount = ccBW;
  gdi::HBITMAP DIBHandle = 0;
  gdi::HDC DC = 0;
  uint8_t* Bits = nullptr;
  gdi::HPALETTE PaletteHandle = 0;
  TBitmapInfo256 BitmapInfo{};
  TMaxLogPalette LogPalette{};
  int32_t BytesPerLine = 0;
  vcl::TCanvas* Canvas = nullptr;
  TPixelGetter PixelGetter = nullptr;
  TPixelSetter PixelSetter = nullptr;
  vcl::TNotifyEvent OnDraw;
  TRgbToPaletteConverter* Converter = nullptr;
  gdi::HGDIOBJ SavedBitmap = 0;
  int32_t LastError = 0;

  // All handles, pointers and LastError 0, LogPalette zeroed: an empty image.
  TZtGraphic();
  ~TZtGraphic() override;
  TZtGraphic(const TZtGraphic&) = delete;
  TZtGraphic& operator=(const TZtGraphic&) = delete;

  // The class of this instance; a descendant declares its own Class and
  // VclClass records and answers them from both functions.
  virtual TZtGraphicClass ZtClassType() const { return &Class; }
  vcl::TGraphicClass ClassType() const override { return &VclClass; }

  // ---- virtual operations, in the framework's slot order ----
  // Raises Exception "0-Ilegal function call.".
  void AssignTo(vcl::TPersistent* Dest) override;
  // From nil or a TZtGraphic (a copy), the clipboard, a TBitmap or any
  // other graphic (drawn onto a true-colour image); result in LastError.
  void Assign(vcl::TPersistent* Source) override;
  // Paints the whole image into Rect: SetDIBitsToDevice when Rect's right
  // and bottom are the image size, else StretchDIBits (HALFTONE for
  // paletted images, COLORONCOLOR for true colour); then OnDraw.
  void Draw(vcl::TCanvas* ACanvas, const vcl::TRect& Rect) override;
  bool GetEmpty() override { return DIBHandle == 0; }
  int32_t GetHeight() override { return BitmapInfo.bmiHeader.biHeight; }
  int32_t GetWidth() override { return BitmapInfo.bmiHeader.biWidth; }
  // The size changes only through NewImage or PictureResize: these do nothing.
  void SetHeight(int32_t) override {}
  void SetWidth(int32_t) override {}
  // Raises Exception "2-Ilegal abstract function call."; images are loaded
  // with LoadPageFromStream.
  void LoadFromStream(vcl::TStream* Stream) override;
  // Raises Exception "3-Ilegal abstract function call.".
  void SaveToStream(vcl::TStream* Stream) override;
  // The framework's, with the file replaced whole: the new file takes the
  // old one's place only when SaveToStream leaves LastError 0 (then the
  // result of putting it in place: -51 on a full disk), so a failed or
  // raising save leaves the old file as it was. Raises EFCreateError when
  // the file cannot be created.
  void SaveToFile(const std::string& FileName) override;
  // Format CF_BITMAP with a bitmap handle; anything else gives LastError 411.
  void LoadFromClipboardFormat(uint16_t AFormat, core::HANDLE AData, gdi::HPALETTE APalette) override;
  // Makes a new device-dependent bitmap (monochrome for ccBW) owned by the
  // caller; raises Exception "CopyBitmap: CreateBitmap failed".
  void SaveToClipboardFormat(uint16_t& AFormat, core::HANDLE& AData, gdi::HPALETTE& APalette) override;
  // Makes a new image; Palette nullptr takes the standard palette of the
  // colour count; a resolution of 0 takes the screen's. The pixel memory is
  // not initialised. Result in LastError.
  virtual void NewImage(int32_t Width, int32_t Height, TColorCount AColorCount, const TMaxLogPalette* Palette,
                        uint16_t XDpi, uint16_t YDpi);
  // Count := 1; returns 0.
  virtual int32_t GetImageCount(vcl::TStream* Stream, int32_t& Count);
  // Pages count from 1. Raises Exception "1-Ilegal abstract function call.".
  virtual int32_t LoadPageFromStream(vcl::TStream* Stream, int32_t PageNumber);
  // Returns -1.
  virtual int32_t AppendToStream(vcl::TStream* Stream);

  // ---- non-virtual operations ----
  // Frees canvas, converter, palette, DIB section and DC: the image is empty.
  // ColorCount, LogPalette and LastError stay.
  void Clear();
  bool IsEmpty() const { return DIBHandle == 0; }
  uint8_t* GetScanLine(int32_t Row) const {
    return Bits + static_cast<intptr_t>(BitmapInfo.bmiHeader.biHeight - 1 - Row) * BytesPerLine;
  }
  TRgb GetRGB(int32_t X, int32_t Y);
  void SetRGB(int32_t X, int32_t Y, TRgb Rgb);
  // Raise Exception "Ilegal function call. This image does not have pallet."
  // on a true-colour image.
  uint8_t GetPaletteIndex(int32_t X, int32_t Y);
  void SetPaletteIndex(int32_t X, int32_t Y, uint8_t Index);
  uint16_t GetXDotsPerInch() const;
  uint16_t GetYDotsPerInch() const;
  void SetXDotsPerInch(uint16_t Value);
  void SetYDotsPerInch(uint16_t Value);
  uint16_t XDotsPerInch() const { return GetXDotsPerInch(); }
  uint16_t YDotsPerInch() const { return GetYDotsPerInch(); }
  // 0 for true colour; else made from LogPalette on the first call.
  gdi::HPALETTE GetPaletteHandle();
  TMaxLogPalette* GetPalettePtr() { return &LogPalette; }
  // Makes the image NewWidth x NewHeight; Stretch scales the picture
  // (through Draw), otherwise it is kept unscaled at the top left.
  int32_t PictureResize(int32_t NewWidth, int32_t NewHeight, bool Stretch);
  // Loads from a GDI bitmap; result in LastError.
  void AssignFromBitmapHandle(gdi::HBITMAP Bitmap);

  // ---- supporting operations ----
  static int32_t GetBitDepth(TColorCount AColorCount);
  int32_t GetBitmapHeader(gdi::HBITMAP Bitmap, gdi::BITMAPINFOHEADER& Header);
  int32_t cfGetDIBSizes(gdi::HBITMAP Bitmap, int32_t& InfoSize, int32_t& ImageSize);
  // BitmapInfo must have room for the colour table; Bits for the pixels.
  bool GetDIB(gdi::HBITMAP Bitmap, gdi::BITMAPINFO* BitmapInfo, void* Bits);

 private:
  void cfAssignFromZtGraphic(TZtGraphic* Source);
  void cfAssignFromOtherGraphic(vcl::TGraphic* Source);
  void cfCheckPalette() const;
};

// ---- the graphic-class registry by file extension ----
struct TGraphicClassEntry {
  std::string Key;  // extension without its dot, upper-cased
  TZtGraphicClass GraphicClass;
};
using TGraphicClassList = std::vector<TGraphicClassEntry>;
// The registry (unsorted; the first matching key answers a lookup).
TGraphicClassList& GraphicClassList();
// Appends (upper-cased Extension, GraphicClass); Description is not kept.
void RegisterDibGraphic(const std::string& Extension, const std::string& Description, TZtGraphicClass GraphicClass);
// The class registered for the file name's extension, or nullptr; a name
// without an extension is taken as the key itself.
TZtGraphicClass gfCreateClass(const std::string& FileName);

// Exchanges the first and third byte of each whole 3-byte group.
void SwapRBOnScanLine(void* Buffer, int32_t Length);

// Makes an instance of class T (the Create of a TZtGraphicClassInfo).
template <class T>
TZtGraphic* CreateGraphicInstance() {
  return new T();
}

}  // namespace corvane::graphics
