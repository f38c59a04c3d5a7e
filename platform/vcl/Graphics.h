// The framework's drawing objects over the GDI stand-in: TFont, TPen, TBrush,
// TCanvas, the graphic base class TGraphic, TPicture with its registry of
// graphic classes by clipboard format, and a small TBitmap.
//
// A TCanvas is bound to a device context (SetHandle); before each drawing
// call it selects its pen, brush and font into the DC and sets the text
// colour (font colour), background colour (brush colour) and background mode
// (opaque for a solid brush, transparent for a clear one), as the framework
// does, so that the gaps of dotted pens and the box of opaque text take the
// brush colour. Colours are TColor (0x00BBGGRR, as GDI's COLORREF).
#pragma once

#include "Classes.h"
#include "Controls.h"
#include "Streams.h"
#include "Types.h"

#include <corvane/platform/gdi/GdiTypes.h>

#include <cstdint>
#include <string>

namespace corvane::platform::vcl {

enum TPenStyle : uint8_t { psSolid, psDash, psDot, psDashDot, psDashDotDot, psClear, psInsideFrame };
enum TPenMode : uint8_t {
  pmBlack,
  pmWhite,
  pmNop,
  pmNot,
  pmCopy,
  pmNotCopy,
  pmMergePenNot,
  pmMaskPenNot,
  pmMergeNotPen,
  pmMaskNotPen,
  pmMerge,
  pmNotMerge,
  pmMask,
  pmNotMask,
  pmXor,
  pmNotXor
};
enum TBrushStyle : uint8_t { bsSolid, bsClear, bsHorizontal, bsVertical, bsFDiagonal, bsBDiagonal, bsCross, bsDiagCross };
enum TFontStyle : uint8_t { fsBold, fsItalic, fsUnderline, fsStrikeOut };
using TFontStyles = TSet<TFontStyle>;
enum TFontPitch : uint8_t { fpDefault, fpVariable, fpFixed };
using TCopyMode = uint32_t;  // a ternary raster operation (cmSrcCopy ...)
constexpr TCopyMode cmSrcCopy = gdi::SRCCOPY;
constexpr TCopyMode cmSrcAnd = gdi::SRCAND;
constexpr TCopyMode cmSrcPaint = gdi::SRCPAINT;
constexpr TCopyMode cmSrcInvert = gdi::SRCINVERT;
constexpr TCopyMode cmNotSrcCopy = gdi::NOTSRCCOPY;
constexpr TCopyMode cmDstInvert = gdi::DSTINVERT;
constexpr TCopyMode cmBlackness = gdi::BLACKNESS;
constexpr TCopyMode cmWhiteness = gdi::WHITENESS;

// The GDI colour of a TColor (system colours are not used by the library).
gdi::COLORREF ColorToRGB(TColor Color);

class TGraphicsObject : public TPersistent {
 public:
  TNotifyEvent OnChange;

 protected:
  void Changed();
};

class TFont : public TGraphicsObject {
 public:
  TFont();
  ~TFont() override;
  void Assign(TPersistent* Source) override;

  const std::string& Name() const { return FName; }
  void SetName(const std::string& Value);
  // Size in points; Height in pixels (negative: character height without
  // the internal leading), tied by PixelsPerInch: Height = -Size * PPI / 72.
  int32_t Size() const;
  void SetSize(int32_t Value);
  int32_t Height() const { return FHeight; }
  void SetHeight(int32_t Value);
  int32_t PixelsPerInch() const { return FPixelsPerInch; }
  void SetPixelsPerInch(int32_t Value) { FPixelsPerInch = Value; }
  TColor Color() const { return FColor; }
  void SetColor(TColor Value);
  TFontStyles Style() const { return FStyle; }
  void SetStyle(TFontStyles Value);
  uint8_t Charset() const { return FCharset; }
  void SetCharset(uint8_t Value);
  TFontPitch Pitch() const { return FPitch; }
  void SetPitch(TFontPitch Value);
  // The GDI font of these settings (made on demand, owned by the font).
  gdi::HFONT Handle();

 private:
  void Release();
  std::string FName = "Arial";
  int32_t FHeight = -11;
  int32_t FPixelsPerInch = 96;
  TColor FColor = clBlack;
  TFontStyles FStyle;
  uint8_t FCharset = gdi::DEFAULT_CHARSET;
  TFontPitch FPitch = fpDefault;
  gdi::HFONT FHandle = 0;
};

class TPen : public TGraphicsObject {
 public:
  TPen() = default;
  ~TPen() override;
  void Assign(TPersistent* Source) override;
  TColor Color() const { return FColor; }
  void SetColor(TColor Value);
  int32_t Width() const { return FWidth; }
  void SetWidth(int32_t Value);
  TPenStyle Style() const { return FStyle; }
  void SetStyle(TPenStyle Value);
  TPenMode Mode() const { return FMode; }
  void SetMode(TPenMode Value);
  gdi::HPEN Handle();

 private:
  void Release();
  TColor FColor = clBlack;
  int32_t FWidth = 1;
  TPenStyle FStyle = psSolid;
  TPenMode FMode = pmCopy;
  gdi::HPEN FHandle = 0;
};

class TBrush : public TGraphicsObject {
 public:
  TBrush() = default;
  ~TBrush() override;
  void Assign(TPersistent* Source) override;
  TColor Color() const { return FColor; }
  void SetColor(TColor Value);
  TBrushStyle Style() const { return FStyle; }
  void SetStyle(TBrushStyle Value);
  gdi::HBRUSH Handle();

 private:
  void Release();
  TColor FColor = clWhite;
  TBrushStyle FStyle = bsSolid;
  gdi::HBRUSH FHandle = 0;
};

class TGraphic;

class TCanvas : public TPersistent {
 public:
  TCanvas();
  ~TCanvas() override;

  // The device context drawn on; the canvas does not own it.
  gdi::HDC Handle() const { return FHandle; }
  void SetHandle(gdi::HDC Value);
  bool HandleAllocated() const { return FHandle != 0; }

  TPen& Pen() { return FPen; }
  TBrush& Brush() { return FBrush; }
  TFont& Font() { return FFont; }
  void SetPen(TPen* Value) { FPen.Assign(Value); }
  void SetBrush(TBrush* Value) { FBrush.Assign(Value); }
  void SetFont(TFont* Value) { FFont.Assign(Value); }
  TCopyMode CopyMode() const { return FCopyMode; }
  void SetCopyMode(TCopyMode Value) { FCopyMode = Value; }
  TPoint PenPos() const;
  void SetPenPos(TPoint Value) { MoveTo(Value.X, Value.Y); }

  TColor Pixels(int32_t X, int32_t Y);
  void SetPixels(int32_t X, int32_t Y, TColor Value);
  void MoveTo(int32_t X, int32_t Y);
  void LineTo(int32_t X, int32_t Y);
  void Polyline(const TPoint* Points, int32_t Count);
  void Rectangle(int32_t X1, int32_t Y1, int32_t X2, int32_t Y2);
  void Rectangle(const TRect& R) { Rectangle(R.Left, R.Top, R.Right, R.Bottom); }
  void Ellipse(int32_t X1, int32_t Y1, int32_t X2, int32_t Y2);
  void FillRect(const TRect& R);
  void FrameRect(const TRect& R);
  void TextOut(int32_t X, int32_t Y, const std::string& Text);
  // Text at (X, Y) clipped to R; the box is filled with the brush unless the
  // brush is clear.
  void TextRect(const TRect& R, int32_t X, int32_t Y, const std::string& Text);
  gdi::SIZE TextExtent(const std::string& Text);
  int32_t TextWidth(const std::string& Text) { return TextExtent(Text).cx; }
  int32_t TextHeight(const std::string& Text) { return TextExtent(Text).cy; }
  // Copies Source's Src rectangle to Dest of this canvas with CopyMode.
  void CopyRect(const TRect& Dest, TCanvas* Canvas, const TRect& Source);
  // Both call the graphic's Draw: Draw at its own size, StretchDraw into R.
  void Draw(int32_t X, int32_t Y, TGraphic* Graphic);
  void StretchDraw(const TRect& R, TGraphic* Graphic);

  TNotifyEvent OnChange;
  TNotifyEvent OnChanging;

 private:
  enum TStateItem : uint8_t { csHandleValid, csFontValid, csPenValid, csBrushValid };
  void RequiredState(TSet<TStateItem> Required);
  void DeselectHandles();
  void Changing();
  void Changed();
  void ObjectChanged(TStateItem Which);

  gdi::HDC FHandle = 0;
  TPen FPen;
  TBrush FBrush;
  TFont FFont;
  TCopyMode FCopyMode = cmSrcCopy;
  TSet<TStateItem> FState;
  gdi::HGDIOBJ FOldPen = 0;
  gdi::HGDIOBJ FOldBrush = 0;
  gdi::HGDIOBJ FOldFont = 0;
};

class TGraphic;
// A graphic class as a value: its name, a maker of instances and the class
// it derives from (for InheritsFrom).
struct TGraphicClassInfo {
  const char* ClassName;
  TGraphic* (*Create)();
  const TGraphicClassInfo* Parent;
};
using TGraphicClass = const TGraphicClassInfo*;
bool InheritsFrom(TGraphicClass Class, TGraphicClass Ancestor);

// The graphic base class; virtual operations in the framework's order.
class TGraphic : public TPersistent {
 public:
  TGraphic() = default;
  ~TGraphic() override = default;

  virtual TGraphicClass ClassType() const = 0;
  virtual void Changed(TObject* Sender);
  // Paints the graphic into Rect of ACanvas (TCanvas::Draw/StretchDraw call it).
  virtual void Draw(TCanvas* ACanvas, const TRect& Rect) = 0;
  virtual bool Equals(TGraphic* Graphic);
  virtual bool GetEmpty() = 0;
  virtual int32_t GetHeight() = 0;
  virtual gdi::HPALETTE GetPalette() { return 0; }
  virtual bool GetTransparent() { return FTransparent; }
  virtual int32_t GetWidth() = 0;
  virtual void ReadData(TStream* Stream) { LoadFromStream(Stream); }
  virtual void SetHeight(int32_t Value) = 0;
  virtual void SetPalette(gdi::HPALETTE) {}
  virtual void SetTransparent(bool Value);
  virtual void SetWidth(int32_t Value) = 0;
  virtual void WriteData(TStream* Stream) { SaveToStream(Stream); }
  virtual void LoadFromFile(const std::string& FileName);
  virtual void SaveToFile(const std::string& FileName);
  virtual void LoadFromStream(TStream* Stream) = 0;
  virtual void SaveToStream(TStream* Stream) = 0;
  virtual void LoadFromClipboardFormat(uint16_t AFormat, core::HANDLE AData, gdi::HPALETTE APalette) = 0;
  virtual void SaveToClipboardFormat(uint16_t& AFormat, core::HANDLE& AData, gdi::HPALETTE& APalette) = 0;

  bool Empty() { return GetEmpty(); }
  int32_t Width() { return GetWidth(); }
  int32_t Height() { return GetHeight(); }
  bool Modified() const { return FModified; }
  void SetModified(bool Value);

  TNotifyEvent OnChange;

 private:
  bool FModified = false;
  bool FTransparent = false;
};

// A device-dependent or DIB bitmap graphic (what the framework's TBitmap is
// to the library: a bitmap handle with a size and a canvas).
enum TBitmapHandleType : uint8_t { bmDIB, bmDDB };

class TBitmap : public TGraphic {
 public:
  static const TGraphicClassInfo Class;
  TBitmap();
  ~TBitmap() override;
  TGraphicClass ClassType() const override { return &Class; }
  void Assign(TPersistent* Source) override;
  void Draw(TCanvas* ACanvas, const TRect& Rect) override;
  bool GetEmpty() override { return FHandle == 0; }
  int32_t GetHeight() override { return FHeight; }
  int32_t GetWidth() override { return FWidth; }
  void SetHeight(int32_t Value) override { SetSize(FWidth, Value); }
  void SetWidth(int32_t Value) override { SetSize(Value, FHeight); }
  gdi::HPALETTE GetPalette() override { return FPalette; }
  void SetPalette(gdi::HPALETTE Value) override { FPalette = Value; }
  void LoadFromStream(TStream* Stream) override;
  void SaveToStream(TStream* Stream) override;
  void LoadFromClipboardFormat(uint16_t AFormat, core::HANDLE AData, gdi::HPALETTE APalette) override;
  void SaveToClipboardFormat(uint16_t& AFormat, core::HANDLE& AData, gdi::HPALETTE& APalette) override;

  // A screen-compatible bitmap of that size (monochrome when Monochrome).
  void SetSize(int32_t Width, int32_t Height);
  bool Monochrome() const { return FMonochrome; }
  void SetMonochrome(bool Value);
  TBitmapHandleType HandleType() const { return FHandleType; }
  void SetHandleType(TBitmapHandleType Value) { FHandleType = Value; }
  // The bitmap; the TBitmap owns it. SetHandle takes ownership of Value.
  gdi::HBITMAP Handle() const { return FHandle; }
  void SetHandle(gdi::HBITMAP Value);
  // Gives up ownership of the bitmap and returns it.
  gdi::HBITMAP ReleaseHandle();
  TCanvas& Canvas();

 private:
  void FreeContext();
  gdi::HBITMAP FHandle = 0;
  gdi::HPALETTE FPalette = 0;
  int32_t FWidth = 0;
  int32_t FHeight = 0;
  bool FMonochrome = false;
  TBitmapHandleType FHandleType = bmDIB;
  gdi::HDC FDC = 0;
  gdi::HGDIOBJ FOldBitmap = 0;
  TCanvas* FCanvas = nullptr;
};

// Holds one graphic of any registered class.
class TPicture : public TPersistent {
 public:
  TPicture() = default;
  ~TPicture() override;
  TPicture(const TPicture&) = delete;
  TPicture& operator=(const TPicture&) = delete;

  // The graphic held (owned by the picture), or nullptr.
  TGraphic* Graphic() const { return FGraphic; }
  // Stores a copy of Value: a new instance of its class assigned from it.
  void SetGraphic(TGraphic* Value);
  // Takes ownership of Value (nullptr empties the picture).
  void AdoptGraphic(TGraphic* Value);
  void Assign(TPersistent* Source) override;
  int32_t Width() const;
  int32_t Height() const;
  // Makes a graphic of the class registered for AFormat and loads it from the
  // clipboard data; raises EInvalidGraphic for an unregistered format.
  void LoadFromClipboardFormat(uint16_t AFormat, core::HANDLE AData, gdi::HPALETTE APalette);
  void SaveToClipboardFormat(uint16_t& AFormat, core::HANDLE& AData, gdi::HPALETTE& APalette);

  static void RegisterClipboardFormat(uint16_t AFormat, TGraphicClass AGraphicClass);
  static void UnregisterGraphicClass(TGraphicClass AClass);
  static bool SupportsClipboardFormat(uint16_t AFormat);
  // The class registered for AFormat (the latest registration), or nullptr.
  static TGraphicClass ClipboardFormatClass(uint16_t AFormat);

  TNotifyEvent OnChange;

 private:
  void Changed(TObject* Sender);
  TGraphic* FGraphic = nullptr;
};

class EInvalidGraphic : public Exception { using Exception::Exception; };
class EInvalidGraphicOperation : public Exception { using Exception::Exception; };

}  // namespace corvane::platform::vcl
