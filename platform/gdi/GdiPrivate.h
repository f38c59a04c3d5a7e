// Internal state of the GDI stand-in: the object table, pixel surfaces and
// device contexts. Only the gdi .cpp files include this.
#pragma once

#include "Gdi.h"

#include <QFont>
#include <QPainter>

#include <array>
#include <cstdint>
#include <memory>
#include <vector>

namespace corvane::platform::gdi::detail {

// Pixel memory with the DIB layout, owned or borrowed (a QImage's bits).
struct Surface {
  int width = 0;
  int height = 0;
  int bpp = 0;  // 1, 4, 8, 24, 32
  int stride = 0;
  bool topDown = false;
  uint8_t* bits = nullptr;
  std::vector<RGBQUAD> colors;  // colour table for bpp <= 8

  uint8_t* Row(int y) const { return bits + static_cast<intptr_t>(topDown ? y : height - 1 - y) * stride; }
  bool Paletted() const { return bpp <= 8; }
  uint32_t Mask() const { return bpp >= 24 ? 0xFFFFFFu : (1u << bpp) - 1; }
  uint32_t Get(int x, int y) const;
  void Put(int x, int y, uint32_t value) const;
  // The colour of a stored value as COLORREF.
  COLORREF ColorOf(uint32_t value) const;
  // The stored value that best shows a COLORREF (nearest entry for a
  // colour table; ties to the lower index).
  uint32_t ValueOf(COLORREF color) const;
};

int StrideOf(int width, int bpp);
uint32_t NearestIndex(const RGBQUAD* table, int count, int r, int g, int b);
// Bitwise evaluation of ternary (rop3: the operation index byte) and binary
// (rop2: R2_ code) raster operations on whole pixel values.
uint32_t ApplyRop3(uint32_t index, uint32_t p, uint32_t s, uint32_t d);
inline uint32_t ApplyRop2(int mode, uint32_t p, uint32_t d) {
  uint32_t f = static_cast<uint32_t>(mode - 1), r = 0;
  if (f & 1) r |= ~p & ~d;
  if (f & 2) r |= ~p & d;
  if (f & 4) r |= p & ~d;
  if (f & 8) r |= p & d;
  return r;
}

struct GdiObject {
  explicit GdiObject(DWORD t) : type(t) {}
  virtual ~GdiObject() = default;
  DWORD type;
  bool stock = false;
  int selected = 0;  // number of DCs it is selected into
};

struct BitmapObject : GdiObject {
  BitmapObject() : GdiObject(OBJ_BITMAP) {}
  Surface surface;
  std::unique_ptr<uint8_t[]> memory;
  bool dibSection = false;
  bool monochrome = false;  // a 1-bit device-dependent bitmap
  BITMAPINFOHEADER header;  // of a DIB section
};

struct PenObject : GdiObject {
  PenObject() : GdiObject(OBJ_PEN) {}
  LOGPEN pen;
};

struct BrushObject : GdiObject {
  BrushObject() : GdiObject(OBJ_BRUSH) {}
  LOGBRUSH brush;
};

struct FontObject : GdiObject {
  FontObject() : GdiObject(OBJ_FONT) {}
  LOGFONT font;
  // Made on first use (needs the GUI application); the bitonal form is
  // derived from it when drawing.
  bool built = false;
  QFont qfont;
};
const QFont& QFontOf(FontObject* font);

struct PaletteObject : GdiObject {
  PaletteObject() : GdiObject(OBJ_PAL) {}
  std::vector<PALETTEENTRY> entries;
};

// What a device (screen, printer, paint device) answers to GetDeviceCaps.
struct DeviceMetrics {
  int technology = DT_RASDISPLAY;
  int horzRes = 1024;
  int vertRes = 768;
  int logPixelsX = 96;
  int logPixelsY = 96;
  int bitsPixel = 32;
  int physicalWidth = 0;
  int physicalHeight = 0;
  int physicalOffsetX = 0;
  int physicalOffsetY = 0;
};

struct DCState {
  HGDIOBJ bitmap = 0, pen = 0, brush = 0, font = 0, palette = 0;
  COLORREF textColor = 0;
  COLORREF bkColor = 0xFFFFFF;
  int bkMode = OPAQUE;
  int rop2 = R2_COPYPEN;
  int stretchMode = BLACKONWHITE;
  UINT textAlign = TA_LEFT | TA_TOP;
  POINT position;
  POINT brushOrg;
  bool hasClip = false;
  RECT clip;
  int styleStep = 0;  // position in the pen's dash pattern
};

enum class DCKind { Memory, Screen, Window, Device };

struct DCObject : GdiObject {
  DCObject() : GdiObject(OBJ_MEMDC) {}
  DCKind kind = DCKind::Memory;
  DCState state;
  std::vector<DCState> saved;
  core::HWND window = 0;
  // A borrowed surface (a window bound to an RGB32 image).
  std::unique_ptr<Surface> borrowed;
  // Device DCs: the painter (owned or not) and the metrics.
  QPainter* painter = nullptr;
  std::unique_ptr<QPainter> ownPainter;
  DeviceMetrics metrics;
  bool infoOnly = false;
};

// The object table.
HGDIOBJ Register(std::unique_ptr<GdiObject> object);
GdiObject* Lookup(HGDIOBJ handle);
template <class T>
T* LookupAs(HGDIOBJ handle, DWORD type) {
  GdiObject* o = Lookup(handle);
  return o && (o->type == type || (type == OBJ_MEMDC && o->type == OBJ_DC)) ? static_cast<T*>(o) : nullptr;
}
DCObject* LookupDC(HDC dc);  // sets ERROR_INVALID_HANDLE when unknown
BitmapObject* LookupBitmap(HBITMAP bitmap);

// The surface a DC draws on (its selected bitmap, or a window's image), or nullptr.
const Surface* TargetOf(DCObject* dc);
DeviceMetrics ScreenMetrics();
// Makes a bitmap object of that format (memory zeroed); nullptr when too big.
std::unique_ptr<BitmapObject> MakeBitmap(int width, int height, int bpp, bool topDown);
// Colour table of a DIB header (count entries after it), or an empty table.
std::vector<RGBQUAD> ColorTableOf(const BITMAPINFO* info, UINT usage, HDC dc);
int ColorTableSize(const BITMAPINFOHEADER& h);
// A surface over DIB memory described by info (borrowing bits), or false
// when the header is not one we can read.
bool DibSurface(const BITMAPINFO* info, const void* bits, UINT usage, HDC dc, Surface* out);

// Clip rectangle of a DC on its surface.
RECT DrawBounds(DCObject* dc, const Surface& s);
void FillRectValue(const Surface& s, RECT r, uint32_t value, int rop2);
QImage SurfaceToImage(const Surface& s, int x, int y, int w, int h);

}  // namespace corvane::platform::gdi::detail
