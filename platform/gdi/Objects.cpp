// The GDI object table, bitmaps, device contexts and their state.
#include "GdiPrivate.h"

#include <corvane/platform/core/WinTypes.h>

#include <QGuiApplication>
#include <QImage>
#include <QPaintDevice>
#include <QPainter>
#include <QPrinter>
#include <QScreen>

#include <algorithm>
#include <cstring>
#include <map>
#include <unordered_map>

namespace corvane::platform::gdi {

using namespace detail;
using core::SetLastError;

namespace detail {

namespace {

struct Table {
  std::unordered_map<HGDIOBJ, std::unique_ptr<GdiObject>> objects;
  HGDIOBJ next = 0x1000;
  std::map<int, HGDIOBJ> stock;
  HGDIOBJ defaultBitmap = 0;
  std::map<core::HWND, QPaintDevice*> windowDevices;
};

Table& table() {
  static Table t;
  return t;
}

}  // namespace

HGDIOBJ Register(std::unique_ptr<GdiObject> object) {
  Table& t = table();
  HGDIOBJ h = t.next;
  t.next += 4;
  t.objects.emplace(h, std::move(object));
  return h;
}

GdiObject* Lookup(HGDIOBJ handle) {
  auto& o = table().objects;
  auto it = o.find(handle);
  return it == o.end() ? nullptr : it->second.get();
}

DCObject* LookupDC(HDC dc) {
  auto* d = LookupAs<DCObject>(dc, OBJ_MEMDC);
  if (!d) SetLastError(core::ERROR_INVALID_HANDLE);
  return d;
}

BitmapObject* LookupBitmap(HBITMAP bitmap) {
  auto* b = LookupAs<BitmapObject>(bitmap, OBJ_BITMAP);
  if (!b) SetLastError(core::ERROR_INVALID_HANDLE);
  return b;
}

int StrideOf(int width, int bpp) { return static_cast<int>(((static_cast<int64_t>(width) * bpp + 31) & ~31) / 8); }

std::unique_ptr<BitmapObject> MakeBitmap(int width, int height, int bpp, bool topDown) {
  // Refuse what no fax page or picture needs: beyond 2^30 bytes of pixels.
  constexpr int64_t kMaxBytes = int64_t(1) << 30;
  if (width <= 0 || height <= 0 || width > 0x7FFFFF || height > 0x7FFFFF) return nullptr;
  int64_t stride = ((static_cast<int64_t>(width) * bpp + 31) & ~int64_t(31)) / 8;
  if (stride * height > kMaxBytes) return nullptr;
  auto b = std::make_unique<BitmapObject>();
  b->memory.reset(new (std::nothrow) uint8_t[static_cast<size_t>(stride * height)]());
  if (!b->memory) return nullptr;
  Surface& s = b->surface;
  s.width = width;
  s.height = height;
  s.bpp = bpp;
  s.stride = static_cast<int>(stride);
  s.topDown = topDown;
  s.bits = b->memory.get();
  return b;
}

int ColorTableSize(const BITMAPINFOHEADER& h) {
  if (h.biBitCount > 8) return 0;
  int full = 1 << h.biBitCount;
  return h.biClrUsed > 0 && h.biClrUsed < static_cast<DWORD>(full) ? static_cast<int>(h.biClrUsed) : full;
}

std::vector<RGBQUAD> ColorTableOf(const BITMAPINFO* info, UINT usage, HDC dc) {
  const BITMAPINFOHEADER& h = info->bmiHeader;
  int n = ColorTableSize(h);
  std::vector<RGBQUAD> colors(static_cast<size_t>(n));
  if (n == 0) return colors;
  const uint8_t* table = reinterpret_cast<const uint8_t*>(info) + h.biSize;
  if (usage == DIB_PAL_COLORS) {
    // Entries are 16-bit indexes into the palette selected into dc.
    DCObject* d = LookupAs<DCObject>(dc, OBJ_MEMDC);
    auto* pal = d ? LookupAs<PaletteObject>(d->state.palette, OBJ_PAL) : nullptr;
    for (int i = 0; i < n; ++i) {
      uint16_t idx;
      std::memcpy(&idx, table + 2 * i, 2);
      if (pal && idx < pal->entries.size()) {
        const PALETTEENTRY& e = pal->entries[idx];
        colors[static_cast<size_t>(i)] = RGBQUAD{e.peBlue, e.peGreen, e.peRed, 0};
      }
    }
  } else {
    std::memcpy(colors.data(), table, static_cast<size_t>(n) * sizeof(RGBQUAD));
    for (auto& c : colors) c.rgbReserved = 0;
  }
  return colors;
}

bool DibSurface(const BITMAPINFO* info, const void* bits, UINT usage, HDC dc, Surface* out) {
  if (!info || !bits) return false;
  const BITMAPINFOHEADER& h = info->bmiHeader;
  if (h.biSize < 40 || h.biWidth <= 0 || h.biHeight == 0 || h.biPlanes != 1) return false;
  // No bigger than a bitmap may be (MakeBitmap); this also keeps -biHeight
  // and the stride within an int.
  if (h.biWidth > 0x7FFFFF || h.biHeight > 0x7FFFFF || h.biHeight < -0x7FFFFF) return false;
  if (h.biCompression != BI_RGB) return false;
  if (h.biBitCount != 1 && h.biBitCount != 4 && h.biBitCount != 8 && h.biBitCount != 24 && h.biBitCount != 32)
    return false;
  out->width = h.biWidth;
  out->height = h.biHeight < 0 ? -h.biHeight : h.biHeight;
  out->topDown = h.biHeight < 0;
  out->bpp = h.biBitCount;
  out->stride = StrideOf(out->width, out->bpp);
  out->bits = static_cast<uint8_t*>(const_cast<void*>(bits));
  out->colors = ColorTableOf(info, usage, dc);
  return true;
}

DeviceMetrics ScreenMetrics() {
  DeviceMetrics m;
  if (auto* app = qobject_cast<QGuiApplication*>(QCoreApplication::instance())) {
    QString platform = QGuiApplication::platformName();
    QScreen* screen = QGuiApplication::primaryScreen();
    if (screen && platform != "offscreen" && platform != "minimal") {
      m.logPixelsX = static_cast<int>(screen->logicalDotsPerInchX() + 0.5);
      m.logPixelsY = static_cast<int>(screen->logicalDotsPerInchY() + 0.5);
    }
    if (screen) {
      m.horzRes = screen->geometry().width();
      m.vertRes = screen->geometry().height();
    }
    (void)app;
  }
  return m;
}

const Surface* TargetOf(DCObject* dc) {
  if (dc->borrowed) return dc->borrowed.get();
  if (dc->kind != DCKind::Memory) return nullptr;
  auto* b = LookupAs<BitmapObject>(dc->state.bitmap, OBJ_BITMAP);
  return b ? &b->surface : nullptr;
}

}  // namespace detail

namespace {

HGDIOBJ MakeStock(int index) {
  switch (index) {
    case WHITE_BRUSH:
    case LTGRAY_BRUSH:
    case GRAY_BRUSH:
    case DKGRAY_BRUSH:
    case BLACK_BRUSH:
    case NULL_BRUSH: {
      static constexpr BYTE greys[] = {255, 192, 128, 64, 0, 0};
      auto b = std::make_unique<BrushObject>();
      BYTE g = greys[index];
      b->brush = LOGBRUSH{index == NULL_BRUSH ? BS_NULL : BS_SOLID, RGB(g, g, g), 0};
      b->stock = true;
      return Register(std::move(b));
    }
    case WHITE_PEN:
    case BLACK_PEN:
    case NULL_PEN: {
      auto p = std::make_unique<PenObject>();
      p->pen.lopnStyle = index == NULL_PEN ? PS_NULL : PS_SOLID;
      p->pen.lopnWidth.x = 1;
      p->pen.lopnColor = index == WHITE_PEN ? RGB(255, 255, 255) : 0;
      p->stock = true;
      return Register(std::move(p));
    }
    case SYSTEM_FONT:
    case DEFAULT_GUI_FONT: {
      LOGFONT lf;
      lf.lfHeight = index == SYSTEM_FONT ? 16 : -11;
      lf.lfWeight = index == SYSTEM_FONT ? FW_BOLD : FW_NORMAL;
      std::strcpy(lf.lfFaceName, index == SYSTEM_FONT ? "System" : "MS Shell Dlg");
      HFONT f = CreateFontIndirect(&lf);
      Lookup(f)->stock = true;
      return f;
    }
    case DEFAULT_PALETTE: {
      // The 20 static colours of a palette device.
      static constexpr BYTE c[20][3] = {{0, 0, 0},       {128, 0, 0},     {0, 128, 0},     {128, 128, 0},
                                        {0, 0, 128},     {128, 0, 128},   {0, 128, 128},   {192, 192, 192},
                                        {192, 220, 192}, {166, 202, 240}, {255, 251, 240}, {160, 160, 164},
                                        {128, 128, 128}, {255, 0, 0},     {0, 255, 0},     {255, 255, 0},
                                        {0, 0, 255},     {255, 0, 255},   {0, 255, 255},   {255, 255, 255}};
      auto p = std::make_unique<PaletteObject>();
      for (auto& e : c) p->entries.push_back(PALETTEENTRY{e[0], e[1], e[2], 0});
      p->stock = true;
      return Register(std::move(p));
    }
    default:
      return 0;
  }
}

HBITMAP DefaultBitmap() {
  auto& t = table();
  if (!t.defaultBitmap) {
    auto b = MakeBitmap(1, 1, 1, false);
    b->monochrome = true;
    b->surface.colors = {RGBQUAD{0, 0, 0, 0}, RGBQUAD{255, 255, 255, 0}};
    b->stock = true;
    t.defaultBitmap = Register(std::move(b));
  }
  return t.defaultBitmap;
}

void InitDC(DCObject* d) {
  d->state.pen = GetStockObject(BLACK_PEN);
  d->state.brush = GetStockObject(WHITE_BRUSH);
  d->state.font = GetStockObject(SYSTEM_FONT);
  d->state.palette = GetStockObject(DEFAULT_PALETTE);
  for (HGDIOBJ h : {d->state.pen, d->state.brush, d->state.font, d->state.palette}) Lookup(h)->selected++;
  if (d->kind == DCKind::Memory) {
    d->state.bitmap = DefaultBitmap();
    Lookup(d->state.bitmap)->selected++;
  }
}

void ReleaseSelections(const DCState& s) {
  for (HGDIOBJ h : {s.bitmap, s.pen, s.brush, s.font, s.palette})
    if (GdiObject* o = Lookup(h)) o->selected--;
}

void AddSelections(const DCState& s) {
  for (HGDIOBJ h : {s.bitmap, s.pen, s.brush, s.font, s.palette})
    if (GdiObject* o = Lookup(h)) o->selected++;
}

HDC NewDC(DCKind kind) {
  auto d = std::make_unique<DCObject>();
  d->kind = kind;
  d->type = kind == DCKind::Memory ? OBJ_MEMDC : OBJ_DC;
  d->metrics = ScreenMetrics();
  DCObject* raw = d.get();
  HDC h = Register(std::move(d));
  InitDC(raw);
  return h;
}

DeviceMetrics MetricsOf(QPaintDevice* device, int logicalDpi) {
  DeviceMetrics m;
  m.horzRes = device->width();
  m.vertRes = device->height();
  m.logPixelsX = logicalDpi > 0 ? logicalDpi : device->logicalDpiX();
  m.logPixelsY = logicalDpi > 0 ? logicalDpi : device->logicalDpiY();
  m.bitsPixel = 32;
  m.physicalWidth = m.horzRes;
  m.physicalHeight = m.vertRes;
  if (device->devType() == QInternal::Printer) {
    auto* printer = static_cast<QPrinter*>(device);
    QRectF paper = printer->paperRect(QPrinter::DevicePixel);
    QRectF page = printer->pageRect(QPrinter::DevicePixel);
    m.technology = DT_RASPRINTER;
    m.logPixelsX = m.logPixelsY = printer->resolution();
    m.horzRes = static_cast<int>(page.width());
    m.vertRes = static_cast<int>(page.height());
    m.physicalWidth = static_cast<int>(paper.width());
    m.physicalHeight = static_cast<int>(paper.height());
    m.physicalOffsetX = static_cast<int>(page.left() - paper.left());
    m.physicalOffsetY = static_cast<int>(page.top() - paper.top());
  }
  return m;
}

}  // namespace

int GdiObjectCount() {
  int n = 0;
  for (auto& [h, o] : table().objects)
    if (!o->stock) ++n;
  return n;
}

HGDIOBJ GetStockObject(int index) {
  auto& s = table().stock;
  auto it = s.find(index);
  if (it != s.end()) return it->second;
  HGDIOBJ h = MakeStock(index);
  if (h) s[index] = h;
  return h;
}

DWORD GetObjectType(HGDIOBJ object) {
  GdiObject* o = Lookup(object);
  return o ? o->type : 0;
}

BOOL DeleteObject(HGDIOBJ object) {
  GdiObject* o = Lookup(object);
  if (!o || o->type == OBJ_DC || o->type == OBJ_MEMDC) {
    SetLastError(core::ERROR_INVALID_HANDLE);
    return FALSE;
  }
  if (o->stock) return TRUE;
  if (o->selected > 0) return FALSE;  // still selected into a DC
  table().objects.erase(object);
  return TRUE;
}

int GetObject(HGDIOBJ object, int size, void* buffer) {
  GdiObject* o = Lookup(object);
  if (!o) {
    SetLastError(core::ERROR_INVALID_HANDLE);
    return 0;
  }
  auto put = [&](const void* data, int n) {
    if (!buffer) return n;
    if (size < n) return 0;
    std::memcpy(buffer, data, static_cast<size_t>(n));
    return n;
  };
  switch (o->type) {
    case OBJ_BITMAP: {
      auto* b = static_cast<BitmapObject*>(o);
      DIBSECTION ds;
      ds.dsBm.bmWidth = b->surface.width;
      ds.dsBm.bmHeight = b->surface.height;
      ds.dsBm.bmPlanes = 1;
      ds.dsBm.bmBitsPixel = static_cast<WORD>(b->surface.bpp);
      if (b->dibSection) {
        ds.dsBm.bmWidthBytes = b->surface.stride;
        ds.dsBm.bmBits = b->surface.bits;
        ds.dsBmih = b->header;
        if (buffer && size >= static_cast<int>(sizeof(DIBSECTION))) return put(&ds, sizeof(DIBSECTION));
      } else {
        ds.dsBm.bmWidthBytes = ((b->surface.width * b->surface.bpp + 15) & ~15) / 8;
      }
      return put(&ds.dsBm, sizeof(BITMAP));
    }
    case OBJ_PEN:
      return put(&static_cast<PenObject*>(o)->pen, sizeof(LOGPEN));
    case OBJ_BRUSH:
      return put(&static_cast<BrushObject*>(o)->brush, sizeof(LOGBRUSH));
    case OBJ_FONT:
      return put(&static_cast<FontObject*>(o)->font, sizeof(LOGFONT));
    case OBJ_PAL: {
      WORD n = static_cast<WORD>(static_cast<PaletteObject*>(o)->entries.size());
      return put(&n, sizeof(WORD));
    }
    default:
      SetLastError(core::ERROR_INVALID_PARAMETER);
      return 0;
  }
}

// ---- bitmaps ----

HBITMAP CreateDIBSection(HDC dc, const BITMAPINFO* info, UINT usage, void** bits, core::HANDLE, DWORD) {
  if (bits) *bits = nullptr;
  if (!info) {
    SetLastError(core::ERROR_INVALID_PARAMETER);
    return 0;
  }
  const BITMAPINFOHEADER& h = info->bmiHeader;
  bool depthOk = h.biBitCount == 1 || h.biBitCount == 4 || h.biBitCount == 8 || h.biBitCount == 24 ||
                 h.biBitCount == 32;
  if (h.biSize < 40 || h.biWidth <= 0 || h.biHeight == 0 || h.biPlanes != 1 || !depthOk ||
      h.biCompression != BI_RGB) {
    SetLastError(core::ERROR_INVALID_PARAMETER);
    return 0;
  }
  int height = h.biHeight < 0 ? -h.biHeight : h.biHeight;
  auto b = MakeBitmap(h.biWidth, height, h.biBitCount, h.biHeight < 0);
  if (!b) {
    SetLastError(core::ERROR_NOT_ENOUGH_MEMORY);
    return 0;
  }
  b->dibSection = true;
  b->surface.colors = ColorTableOf(info, usage, dc);
  b->header = h;
  b->header.biSize = 40;
  b->header.biSizeImage = static_cast<DWORD>(b->surface.stride) * static_cast<DWORD>(height);
  if (bits) *bits = b->surface.bits;
  return Register(std::move(b));
}

HBITMAP CreateBitmap(int width, int height, UINT planes, UINT bitsPerPixel, const void* bits) {
  bool mono = planes * bitsPerPixel == 1;
  auto b = MakeBitmap(width, height, mono ? 1 : 32, false);
  if (!b) {
    SetLastError(width <= 0 || height <= 0 ? core::ERROR_INVALID_PARAMETER : core::ERROR_NOT_ENOUGH_MEMORY);
    return 0;
  }
  b->monochrome = mono;
  if (mono) b->surface.colors = {RGBQUAD{0, 0, 0, 0}, RGBQUAD{255, 255, 255, 0}};
  if (bits) {
    // The DDB layout: rows top-down, padded to 16 bits.
    int srcBpp = mono ? 1 : static_cast<int>(planes * bitsPerPixel);
    int srcStride = ((width * srcBpp + 15) & ~15) / 8;
    int copy = std::min(srcStride, b->surface.stride);
    if (srcBpp == b->surface.bpp)
      for (int y = 0; y < height; ++y)
        std::memcpy(b->surface.Row(y), static_cast<const uint8_t*>(bits) + static_cast<intptr_t>(y) * srcStride,
                    static_cast<size_t>(copy));
  }
  return Register(std::move(b));
}

HBITMAP CreateCompatibleBitmap(HDC dc, int width, int height) {
  DCObject* d = dc ? LookupDC(dc) : nullptr;
  if (dc && !d) return 0;
  if (d && d->kind == DCKind::Memory) {
    auto* b = LookupAs<BitmapObject>(d->state.bitmap, OBJ_BITMAP);
    if (b && b->surface.bpp == 1 && !b->dibSection) return CreateBitmap(width, height, 1, 1, nullptr);
  }
  return CreateBitmap(width, height, 1, 32, nullptr);
}

UINT GetDIBColorTable(HDC dc, UINT start, UINT entries, RGBQUAD* colors) {
  DCObject* d = LookupDC(dc);
  auto* b = d ? LookupAs<BitmapObject>(d->state.bitmap, OBJ_BITMAP) : nullptr;
  if (!b || !b->dibSection) return 0;
  UINT n = 0;
  for (UINT i = start; i < b->surface.colors.size() && n < entries; ++i) colors[n++] = b->surface.colors[i];
  return n;
}

UINT SetDIBColorTable(HDC dc, UINT start, UINT entries, const RGBQUAD* colors) {
  DCObject* d = LookupDC(dc);
  auto* b = d ? LookupAs<BitmapObject>(d->state.bitmap, OBJ_BITMAP) : nullptr;
  if (!b || !b->dibSection) return 0;
  UINT n = 0;
  for (UINT i = start; i < b->surface.colors.size() && n < entries; ++i) b->surface.colors[i] = colors[n++];
  return n;
}

bool GetBitmapBits(HBITMAP bitmap, void** bits, int* width, int* height, int* bitsPerPixel) {
  BitmapObject* b = LookupBitmap(bitmap);
  if (!b) return false;
  *bits = b->surface.bits;
  *width = b->surface.width;
  *height = b->surface.height;
  *bitsPerPixel = b->surface.bpp;
  return true;
}

// ---- device contexts ----

HDC CreateCompatibleDC(HDC dc) {
  if (dc && !LookupDC(dc)) return 0;
  return NewDC(DCKind::Memory);
}

BOOL DeleteDC(HDC dc) {
  DCObject* d = LookupDC(dc);
  if (!d) return FALSE;
  if (d->ownPainter && d->ownPainter->isActive()) d->ownPainter->end();
  ReleaseSelections(d->state);
  for (auto& s : d->saved) ReleaseSelections(s);
  table().objects.erase(dc);
  return TRUE;
}

void AttachPaintDevice(core::HWND window, QPaintDevice* device) {
  if (device)
    table().windowDevices[window] = device;
  else
    table().windowDevices.erase(window);
}

HDC GetDC(core::HWND window) {
  if (window == 0) return NewDC(DCKind::Screen);
  HDC h = NewDC(DCKind::Window);
  auto* d = LookupAs<DCObject>(h, OBJ_DC);
  d->window = window;
  auto it = table().windowDevices.find(window);
  if (it != table().windowDevices.end()) {
    QPaintDevice* dev = it->second;
    auto* image = dev->devType() == QInternal::Image ? static_cast<QImage*>(dev) : nullptr;
    if (image && (image->format() == QImage::Format_RGB32 || image->format() == QImage::Format_ARGB32)) {
      // An RGB32 image is pixel memory in the DIB 32-bit layout, top-down.
      auto s = std::make_unique<Surface>();
      s->width = image->width();
      s->height = image->height();
      s->bpp = 32;
      s->stride = static_cast<int>(image->bytesPerLine());
      s->topDown = true;
      s->bits = image->bits();
      d->borrowed = std::move(s);
    } else {
      d->ownPainter = std::make_unique<QPainter>(dev);
      d->painter = d->ownPainter.get();
      d->metrics = MetricsOf(dev, 0);
    }
  }
  return h;
}

int ReleaseDC(core::HWND, HDC dc) { return DeleteDC(dc) ? 1 : 0; }

HDC CreateDeviceDC(QPaintDevice* device, int logicalDpi) {
  if (!device) {
    SetLastError(core::ERROR_INVALID_PARAMETER);
    return 0;
  }
  HDC h = NewDC(DCKind::Device);
  auto* d = LookupAs<DCObject>(h, OBJ_DC);
  d->metrics = MetricsOf(device, logicalDpi);
  d->ownPainter = std::make_unique<QPainter>();
  if (!d->ownPainter->begin(device)) {
    DeleteDC(h);
    SetLastError(core::ERROR_OPEN_FAILED);
    return 0;
  }
  d->painter = d->ownPainter.get();
  return h;
}

HDC CreatePainterDC(QPainter* painter) {
  if (!painter || !painter->device()) {
    SetLastError(core::ERROR_INVALID_PARAMETER);
    return 0;
  }
  HDC h = NewDC(DCKind::Device);
  auto* d = LookupAs<DCObject>(h, OBJ_DC);
  d->metrics = MetricsOf(painter->device(), 0);
  d->painter = painter;
  return h;
}

HDC CreateInfoDC(QPaintDevice* device) {
  HDC h = NewDC(DCKind::Device);
  auto* d = LookupAs<DCObject>(h, OBJ_DC);
  d->metrics = MetricsOf(device, 0);
  d->infoOnly = true;
  return h;
}

QPainter* GetDCPainter(HDC dc) {
  DCObject* d = LookupDC(dc);
  return d ? d->painter : nullptr;
}

HGDIOBJ SelectObject(HDC dc, HGDIOBJ object) {
  DCObject* d = LookupDC(dc);
  GdiObject* o = Lookup(object);
  if (!d || !o) {
    SetLastError(core::ERROR_INVALID_HANDLE);
    return 0;
  }
  HGDIOBJ* slot = nullptr;
  switch (o->type) {
    case OBJ_BITMAP: {
      if (d->kind != DCKind::Memory) return 0;
      // A bitmap can be selected into one memory DC at a time.
      if (o->selected > 0 && d->state.bitmap != object && !o->stock) return 0;
      slot = &d->state.bitmap;
      break;
    }
    case OBJ_PEN:
      slot = &d->state.pen;
      break;
    case OBJ_BRUSH:
      slot = &d->state.brush;
      break;
    case OBJ_FONT:
      slot = &d->state.font;
      break;
    case OBJ_PAL:
      return SelectPalette(dc, object, FALSE);
    default:
      SetLastError(core::ERROR_INVALID_PARAMETER);
      return 0;
  }
  HGDIOBJ old = *slot;
  if (GdiObject* prev = Lookup(old)) prev->selected--;
  o->selected++;
  *slot = object;
  return old;
}

HGDIOBJ GetCurrentObject(HDC dc, UINT type) {
  DCObject* d = LookupDC(dc);
  if (!d) return 0;
  switch (type) {
    case OBJ_BITMAP:
      return d->state.bitmap;
    case OBJ_PEN:
      return d->state.pen;
    case OBJ_BRUSH:
      return d->state.brush;
    case OBJ_FONT:
      return d->state.font;
    case OBJ_PAL:
      return d->state.palette;
    default:
      return 0;
  }
}

int GetDeviceCaps(HDC dc, int index) {
  DCObject* d = LookupDC(dc);
  if (!d) return 0;
  const DeviceMetrics& m = d->metrics;
  const Surface* s = TargetOf(d);
  switch (index) {
    case DRIVERVERSION:
      return 0x4000;
    case TECHNOLOGY:
      return m.technology;
    case HORZRES:
      return s ? s->width : m.horzRes;
    case VERTRES:
      return s ? s->height : m.vertRes;
    case HORZSIZE:
      return static_cast<int>((s ? s->width : m.horzRes) * 25.4 / m.logPixelsX + 0.5);
    case VERTSIZE:
      return static_cast<int>((s ? s->height : m.vertRes) * 25.4 / m.logPixelsY + 0.5);
    case BITSPIXEL:
      return s ? s->bpp : m.bitsPixel;
    case PLANES:
      return 1;
    case NUMCOLORS:
      return s && s->Paletted() ? static_cast<int>(s->colors.size()) : -1;
    case RASTERCAPS:
      return RC_BITBLT | RC_BITMAP64 | RC_DI_BITMAP | RC_DIBTODEV | RC_STRETCHBLT | RC_STRETCHDIB;
    case LOGPIXELSX:
      return m.logPixelsX;
    case LOGPIXELSY:
      return m.logPixelsY;
    case SIZEPALETTE:
      return 0;
    case PHYSICALWIDTH:
      return m.technology == DT_RASPRINTER ? m.physicalWidth : 0;
    case PHYSICALHEIGHT:
      return m.technology == DT_RASPRINTER ? m.physicalHeight : 0;
    case PHYSICALOFFSETX:
      return m.technology == DT_RASPRINTER ? m.physicalOffsetX : 0;
    case PHYSICALOFFSETY:
      return m.technology == DT_RASPRINTER ? m.physicalOffsetY : 0;
    default:
      return 0;
  }
}

int Escape(HDC dc, int escape, int inCount, const void* in, void* out) {
  DCObject* d = LookupDC(dc);
  if (!d) return SP_ERROR;
  bool printer = d->metrics.technology == DT_RASPRINTER;
  switch (escape) {
    case QUERYESCSUPPORT: {
      if (!in || inCount < static_cast<int>(sizeof(int))) return 0;
      int asked;
      std::memcpy(&asked, in, sizeof asked);
      return printer && (asked == GETPRINTINGOFFSET || asked == GETPHYSPAGESIZE) ? 1 : 0;
    }
    case GETPRINTINGOFFSET:
    case GETPHYSPAGESIZE: {
      if (!printer) return 0;
      if (!out) return SP_ERROR;
      POINT p;
      p.x = escape == GETPRINTINGOFFSET ? d->metrics.physicalOffsetX : d->metrics.physicalWidth;
      p.y = escape == GETPRINTINGOFFSET ? d->metrics.physicalOffsetY : d->metrics.physicalHeight;
      std::memcpy(out, &p, sizeof p);
      return 1;
    }
    default:
      return 0;
  }
}

int SaveDC(HDC dc) {
  DCObject* d = LookupDC(dc);
  if (!d) return 0;
  d->saved.push_back(d->state);
  AddSelections(d->state);
  return static_cast<int>(d->saved.size());
}

BOOL RestoreDC(HDC dc, int saved) {
  DCObject* d = LookupDC(dc);
  if (!d) return FALSE;
  int n = static_cast<int>(d->saved.size());
  int level = saved < 0 ? n + saved + 1 : saved;
  if (level < 1 || level > n) return FALSE;
  ReleaseSelections(d->state);
  d->state = d->saved[static_cast<size_t>(level - 1)];
  for (int i = n - 1; i >= level; --i) ReleaseSelections(d->saved[static_cast<size_t>(i)]);
  d->saved.resize(static_cast<size_t>(level - 1));
  return TRUE;
}

#define CORVANE_DC_SETTER(Type, Name, field, Invalid)   \
  Type Set##Name(HDC dc, Type value) {                 \
    DCObject* d = LookupDC(dc);                        \
    if (!d) return Invalid;                            \
    Type old = d->state.field;                         \
    d->state.field = value;                            \
    return old;                                        \
  }                                                    \
  Type Get##Name(HDC dc) {                             \
    DCObject* d = LookupDC(dc);                        \
    return d ? d->state.field : Invalid;               \
  }

CORVANE_DC_SETTER(COLORREF, TextColor, textColor, CLR_INVALID)
CORVANE_DC_SETTER(COLORREF, BkColor, bkColor, CLR_INVALID)
CORVANE_DC_SETTER(UINT, TextAlign, textAlign, 0xFFFFFFFF)
#undef CORVANE_DC_SETTER

int SetBkMode(HDC dc, int mode) {
  DCObject* d = LookupDC(dc);
  if (!d || (mode != OPAQUE && mode != TRANSPARENT)) return 0;
  std::swap(d->state.bkMode, mode);
  return mode;
}
int GetBkMode(HDC dc) {
  DCObject* d = LookupDC(dc);
  return d ? d->state.bkMode : 0;
}
int SetROP2(HDC dc, int mode) {
  DCObject* d = LookupDC(dc);
  if (!d || mode < R2_BLACK || mode > R2_WHITE) return 0;
  std::swap(d->state.rop2, mode);
  return mode;
}
int GetROP2(HDC dc) {
  DCObject* d = LookupDC(dc);
  return d ? d->state.rop2 : 0;
}
int SetStretchBltMode(HDC dc, int mode) {
  DCObject* d = LookupDC(dc);
  if (!d || mode < BLACKONWHITE || mode > HALFTONE) {
    SetLastError(core::ERROR_INVALID_PARAMETER);
    return 0;
  }
  std::swap(d->state.stretchMode, mode);
  return mode;
}
int GetStretchBltMode(HDC dc) {
  DCObject* d = LookupDC(dc);
  return d ? d->state.stretchMode : 0;
}
BOOL SetBrushOrgEx(HDC dc, int x, int y, POINT* previous) {
  DCObject* d = LookupDC(dc);
  if (!d) return FALSE;
  if (previous) *previous = d->state.brushOrg;
  d->state.brushOrg = POINT{x, y};
  return TRUE;
}

// Clip results: NULLREGION 1, SIMPLEREGION 2, ERROR 0.
int IntersectClipRect(HDC dc, int left, int top, int right, int bottom) {
  DCObject* d = LookupDC(dc);
  if (!d) return 0;
  RECT r{left, top, right, bottom};
  if (d->state.hasClip) {
    r.left = std::max(r.left, d->state.clip.left);
    r.top = std::max(r.top, d->state.clip.top);
    r.right = std::min(r.right, d->state.clip.right);
    r.bottom = std::min(r.bottom, d->state.clip.bottom);
  }
  d->state.hasClip = true;
  d->state.clip = r;
  return r.right > r.left && r.bottom > r.top ? 2 : 1;
}

int SelectClipRect(HDC dc, const RECT* rect) {
  DCObject* d = LookupDC(dc);
  if (!d) return 0;
  d->state.hasClip = rect != nullptr;
  if (rect) d->state.clip = *rect;
  return 2;
}

int GetClipBox(HDC dc, RECT* rect) {
  DCObject* d = LookupDC(dc);
  if (!d || !rect) return 0;
  const Surface* s = TargetOf(d);
  *rect = s ? DrawBounds(d, *s) : (d->state.hasClip ? d->state.clip : RECT{0, 0, d->metrics.horzRes, d->metrics.vertRes});
  return 2;
}

// ---- pens, brushes, palettes ----

HPEN CreatePenIndirect(const LOGPEN* pen) {
  if (!pen || pen->lopnStyle > PS_INSIDEFRAME) {
    SetLastError(core::ERROR_INVALID_PARAMETER);
    return 0;
  }
  auto p = std::make_unique<PenObject>();
  p->pen = *pen;
  if (p->pen.lopnWidth.x < 1) p->pen.lopnWidth.x = 1;
  // Wide pens are solid: only PS_SOLID, PS_NULL and PS_INSIDEFRAME keep their style.
  if (p->pen.lopnWidth.x > 1 && p->pen.lopnStyle >= PS_DASH && p->pen.lopnStyle <= PS_DASHDOTDOT)
    p->pen.lopnStyle = PS_SOLID;
  return Register(std::move(p));
}

HPEN CreatePen(int style, int width, COLORREF color) {
  LOGPEN p;
  p.lopnStyle = static_cast<UINT>(style);
  p.lopnWidth.x = width;
  p.lopnColor = color & 0xFFFFFF;
  return CreatePenIndirect(&p);
}

HBRUSH CreateBrushIndirect(const LOGBRUSH* brush) {
  if (!brush || (brush->lbStyle != BS_SOLID && brush->lbStyle != BS_NULL && brush->lbStyle != BS_HATCHED)) {
    SetLastError(core::ERROR_INVALID_PARAMETER);
    return 0;
  }
  auto b = std::make_unique<BrushObject>();
  b->brush = *brush;
  b->brush.lbColor &= 0xFFFFFF;
  return Register(std::move(b));
}

HBRUSH CreateSolidBrush(COLORREF color) {
  LOGBRUSH b{BS_SOLID, color, 0};
  return CreateBrushIndirect(&b);
}

HBRUSH CreateHatchBrush(int hatch, COLORREF color) {
  LOGBRUSH b{BS_HATCHED, color, static_cast<uintptr_t>(hatch)};
  return CreateBrushIndirect(&b);
}

HPALETTE CreatePalette(const LOGPALETTE* palette) {
  if (!palette || palette->palVersion != 0x300 || palette->palNumEntries == 0 || palette->palNumEntries > 256) {
    SetLastError(core::ERROR_INVALID_PARAMETER);
    return 0;
  }
  auto p = std::make_unique<PaletteObject>();
  p->entries.assign(palette->palPalEntry, palette->palPalEntry + palette->palNumEntries);
  return Register(std::move(p));
}

HPALETTE CreateHalftonePalette(HDC) {
  // The 6 x 6 x 6 colour cube plus the 20 static colours and greys.
  TMaxLogPalette lp;
  lp.palVersion = 0x300;
  int n = 0;
  for (int r = 0; r < 6; ++r)
    for (int g = 0; g < 6; ++g)
      for (int b = 0; b < 6; ++b)
        lp.palPalEntry[n++] = PALETTEENTRY{BYTE(r * 51), BYTE(g * 51), BYTE(b * 51), 0};
  for (int i = 1; n < 256; ++i) {
    BYTE g = static_cast<BYTE>(i * 255 / 41);
    lp.palPalEntry[n++] = PALETTEENTRY{g, g, g, 0};
  }
  lp.palNumEntries = 256;
  return CreatePalette(reinterpret_cast<const LOGPALETTE*>(&lp));
}

UINT GetPaletteEntries(HPALETTE palette, UINT start, UINT count, PALETTEENTRY* entries) {
  auto* p = LookupAs<PaletteObject>(palette, OBJ_PAL);
  if (!p) return 0;
  if (!entries) return static_cast<UINT>(p->entries.size());
  UINT n = 0;
  for (UINT i = start; i < p->entries.size() && n < count; ++i) entries[n++] = p->entries[i];
  return n;
}

UINT GetNearestPaletteIndex(HPALETTE palette, COLORREF color) {
  auto* p = LookupAs<PaletteObject>(palette, OBJ_PAL);
  if (!p) {
    SetLastError(core::ERROR_INVALID_HANDLE);
    return CLR_INVALID;
  }
  std::vector<RGBQUAD> table;
  for (auto& e : p->entries) table.push_back(RGBQUAD{e.peBlue, e.peGreen, e.peRed, 0});
  return NearestIndex(table.data(), static_cast<int>(table.size()), GetRValue(color), GetGValue(color),
                      GetBValue(color));
}

HPALETTE SelectPalette(HDC dc, HPALETTE palette, BOOL) {
  DCObject* d = LookupDC(dc);
  auto* p = LookupAs<PaletteObject>(palette, OBJ_PAL);
  if (!d || !p) return 0;
  HPALETTE old = d->state.palette;
  if (GdiObject* prev = Lookup(old)) prev->selected--;
  p->selected++;
  d->state.palette = palette;
  return old;
}

// Not a palette device: nothing to realize.
UINT RealizePalette(HDC dc) { return LookupDC(dc) ? 0 : CLR_INVALID; }

}  // namespace corvane::platform::gdi
