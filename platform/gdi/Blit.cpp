// Blits and stretching: BitBlt, StretchBlt, StretchDIBits, SetDIBitsToDevice,
// GetDIBits and SetDIBits on the engine of Stretch.cpp.
#include "StretchPrivate.h"

#include <QImage>
#include <QPainter>

#include <algorithm>
#include <cstring>

namespace corvane::platform::gdi {

using namespace detail;

namespace {

// Fills the value maps of a job. monoIn/monoOut: the source/destination is a
// monochrome device-dependent bitmap, which GDI maps with the DCs' text and
// background colours instead of colour tables.
void PrepareMaps(BlitJob& j, bool monoIn, bool monoOut, COLORREF dstText, COLORREF dstBk, COLORREF srcBk) {
  const Surface& s = *j.src;
  const Surface& d = *j.dst;
  if (s.Paletted()) {
    size_t n = size_t(1) << s.bpp;
    j.srcRgb.assign(n, 0);
    for (size_t v = 0; v < n && v < s.colors.size(); ++v) j.srcRgb[v] = QuadRgb(s.colors[v]);
    if (monoIn && !monoOut) {
      j.srcRgb[0] = QuadRgb(RGBQUAD{GetBValue(dstText), GetGValue(dstText), GetRValue(dstText), 0});
      j.srcRgb[1] = QuadRgb(RGBQUAD{GetBValue(dstBk), GetGValue(dstBk), GetRValue(dstBk), 0});
    }
    j.srcToDst.assign(n, 0);
    for (size_t v = 0; v < n; ++v) {
      if (monoIn && monoOut)
        j.srcToDst[v] = static_cast<uint32_t>(v);
      else if (monoOut)
        j.srcToDst[v] = RgbToColorRef(j.srcRgb[v]) == (srcBk & 0xFFFFFF) ? 1 : 0;
      else
        j.srcToDst[v] = d.ValueOf(RgbToColorRef(j.srcRgb[v]));
    }
    j.fixedMap = true;
  } else if (monoOut) {
    // True colour into a monochrome bitmap: the background colour is white.
    j.fixedMap = false;
  }
}

BOOL BlitFromSurface(DCObject* dd, const Surface& src, bool monoIn, COLORREF srcBk, int xD, int yD, int wD, int hD,
                     int xS, int yS, int wS, int hS, DWORD rop) {
  const Surface* dst = TargetOf(dd);
  if (dd->painter) {
    if (wS < 0 || hS < 0) return FALSE;
    int sx = std::max(0, xS), sy = std::max(0, yS);
    int sw = std::min(src.width, xS + wS) - sx, sh = std::min(src.height, yS + hS) - sy;
    if (sw <= 0 || sh <= 0) return TRUE;
    QImage img = SurfaceToImage(src, sx, sy, sw, sh);
    bool smooth = dd->state.stretchMode == HALFTONE;
    dd->painter->save();
    dd->painter->setRenderHint(QPainter::SmoothPixmapTransform, smooth);
    dd->painter->drawImage(QRectF(xD, yD, wD, hD), img);
    dd->painter->restore();
    return TRUE;
  }
  if (!dst) return TRUE;
  auto* bitmap = LookupAs<BitmapObject>(dd->state.bitmap, OBJ_BITMAP);
  bool monoOut = !dd->borrowed && bitmap && bitmap->monochrome;
  BlitJob j;
  j.dst = dst;
  j.clip = DrawBounds(dd, *dst);
  j.xD = xD, j.yD = yD, j.wD = wD, j.hD = hD;
  j.src = &src;
  j.xS = xS, j.yS = yS, j.wS = wS, j.hS = hS;
  j.rop = rop;
  j.mode = dd->state.stretchMode;
  j.brushOrg = dd->state.brushOrg;
  auto* brush = LookupAs<BrushObject>(dd->state.brush, OBJ_BRUSH);
  j.pattern = brush && brush->brush.lbStyle != BS_NULL ? dst->ValueOf(brush->brush.lbColor) : 0;
  PrepareMaps(j, monoIn, monoOut, dd->state.textColor, dd->state.bkColor, srcBk);
  if (monoOut && !src.Paletted()) {
    // Map through a colour table of the source's background (white) and the rest.
    Surface white = *dst;
    white.colors = {RGBQUAD{0, 0, 0, 0}, RGBQUAD{GetBValue(srcBk), GetGValue(srcBk), GetRValue(srcBk), 0}};
    j.dst = &white;
    RunBlit(j);
    return TRUE;
  }
  RunBlit(j);
  return TRUE;
}

bool NeedsSource(DWORD rop) {
  uint32_t f = (rop >> 16) & 0xFF;
  return ((f >> 2) & 0x33) != (f & 0x33);
}

}  // namespace

namespace {
// The destination DC and a surface over the caller's DIB, or nullptr.
DCObject* DibCall(HDC dest, const void* bits, const BITMAPINFO* info, UINT usage, Surface* src) {
  DCObject* d = LookupDC(dest);
  if (!d) return nullptr;
  if (!DibSurface(info, bits, usage, dest, src)) {
    core::SetLastError(core::ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  return d;
}
}  // namespace

int StretchDIBits(HDC dest, int xDest, int yDest, int wDest, int hDest, int xSrc, int ySrc, int wSrc, int hSrc,
                  const void* bits, const BITMAPINFO* info, UINT usage, DWORD rop) {
  Surface src;
  DCObject* d = DibCall(dest, bits, info, usage, &src);
  if (!d) return 0;
  // For a bottom-up DIB the source origin is its lower-left corner.
  int top = src.topDown ? ySrc : src.height - ySrc - hSrc;
  if (hSrc < 0 && !src.topDown) top = src.height - ySrc - 1;
  BlitFromSurface(d, src, false, 0xFFFFFF, xDest, yDest, wDest, hDest, xSrc, top, wSrc, hSrc, rop);
  return std::abs(hSrc);
}

int SetDIBitsToDevice(HDC dest, int xDest, int yDest, DWORD width, DWORD height, int xSrc, int ySrc, UINT startScan,
                      UINT scanLines, const void* bits, const BITMAPINFO* info, UINT usage) {
  Surface src;
  DCObject* d = DibCall(dest, bits, info, usage, &src);
  if (!d) return 0;
  // The bits hold scan lines startScan .. startScan + scanLines - 1 (from the
  // bottom for a bottom-up DIB); view just those rows.
  int full = src.height;
  int lines = static_cast<int>(std::min<UINT>(scanLines, static_cast<UINT>(full)));
  if (lines <= 0) return 0;
  Surface band = src;
  band.height = lines;
  int bandBottom = static_cast<int>(startScan);  // scan line of the band's first stored row
  // Source rectangle in full-image top-down rows.
  int w = static_cast<int>(width), h = static_cast<int>(height);
  int srcTop = src.topDown ? ySrc : full - ySrc - h;
  int bandTop = src.topDown ? bandBottom : full - bandBottom - lines;
  int save = d->state.stretchMode;
  d->state.stretchMode = COLORONCOLOR;  // 1:1, no stretching
  BlitFromSurface(d, band, false, 0xFFFFFF, xDest, yDest, w, h, xSrc, srcTop - bandTop, w, h, SRCCOPY);
  d->state.stretchMode = save;
  return lines;
}

BOOL StretchBlt(HDC dest, int xDest, int yDest, int wDest, int hDest, HDC source, int xSrc, int ySrc, int wSrc,
                int hSrc, DWORD rop) {
  DCObject* d = LookupDC(dest);
  if (!d) return FALSE;
  if (!NeedsSource(rop)) return PatBlt(dest, xDest, yDest, wDest, hDest, rop);
  DCObject* s = LookupDC(source);
  const Surface* src = s ? TargetOf(s) : nullptr;
  if (!src) {
    core::SetLastError(core::ERROR_INVALID_HANDLE);
    return FALSE;
  }
  auto* bitmap = LookupAs<BitmapObject>(s->state.bitmap, OBJ_BITMAP);
  bool monoIn = !s->borrowed && bitmap && bitmap->monochrome;
  if (src == TargetOf(d)) {
    // Overlapping copy within one surface: read from a snapshot.
    Surface copy = *src;
    std::vector<uint8_t> bytes(src->bits, src->bits + static_cast<size_t>(src->stride) * src->height);
    copy.bits = bytes.data();
    return BlitFromSurface(d, copy, monoIn, s->state.bkColor, xDest, yDest, wDest, hDest, xSrc, ySrc, wSrc, hSrc, rop);
  }
  return BlitFromSurface(d, *src, monoIn, s->state.bkColor, xDest, yDest, wDest, hDest, xSrc, ySrc, wSrc, hSrc, rop);
}

BOOL BitBlt(HDC dest, int x, int y, int width, int height, HDC source, int xSrc, int ySrc, DWORD rop) {
  DCObject* d = LookupDC(dest);
  if (!d) return FALSE;
  int save = d->state.stretchMode;
  d->state.stretchMode = COLORONCOLOR;
  BOOL ok = StretchBlt(dest, x, y, width, height, source, xSrc, ySrc, width, height, rop);
  d->state.stretchMode = save;
  return ok;
}

namespace {

std::vector<RGBQUAD> DefaultTable(int bpp) {
  std::vector<RGBQUAD> t;
  if (bpp == 1) return {RGBQUAD{0, 0, 0, 0}, RGBQUAD{255, 255, 255, 0}};
  if (bpp == 4) {
    static constexpr BYTE c[16][3] = {{0, 0, 0},     {128, 0, 0},   {0, 128, 0},   {128, 128, 0},
                                      {0, 0, 128},   {128, 0, 128}, {0, 128, 128}, {192, 192, 192},
                                      {128, 128, 128}, {255, 0, 0}, {0, 255, 0},   {255, 255, 0},
                                      {0, 0, 255},   {255, 0, 255}, {0, 255, 255}, {255, 255, 255}};
    for (auto& e : c) t.push_back(RGBQUAD{e[2], e[1], e[0], 0});
    return t;
  }
  for (int r = 0; r < 6; ++r)
    for (int g = 0; g < 6; ++g)
      for (int b = 0; b < 6; ++b) t.push_back(RGBQUAD{BYTE(b * 51), BYTE(g * 51), BYTE(r * 51), 0});
  for (int i = 1; t.size() < 256; ++i) {
    BYTE g = static_cast<BYTE>(i * 255 / 41);
    t.push_back(RGBQUAD{g, g, g, 0});
  }
  return t;
}

}  // namespace

int GetDIBits(HDC dc, HBITMAP bitmap, UINT start, UINT lines, void* bits, BITMAPINFO* info, UINT usage) {
  BitmapObject* b = LookupBitmap(bitmap);
  if (!b || !info || (dc && !LookupDC(dc))) return 0;
  const Surface& s = b->surface;
  BITMAPINFOHEADER& h = info->bmiHeader;
  if (h.biSize < 40) {
    core::SetLastError(core::ERROR_INVALID_PARAMETER);
    return 0;
  }
  if (h.biBitCount == 0) {
    h.biWidth = s.width;
    h.biHeight = s.height;
    h.biPlanes = 1;
    h.biBitCount = static_cast<WORD>(s.bpp);
    h.biCompression = BI_RGB;
    h.biSizeImage = static_cast<DWORD>(s.stride) * static_cast<DWORD>(s.height);
    h.biClrUsed = 0;
    return s.height;
  }
  int bpp = h.biBitCount;
  if ((bpp != 1 && bpp != 4 && bpp != 8 && bpp != 24 && bpp != 32) || h.biCompression != BI_RGB) {
    core::SetLastError(core::ERROR_INVALID_PARAMETER);
    return 0;
  }
  bool topDown = h.biHeight < 0;
  h.biWidth = s.width;
  h.biHeight = topDown ? -s.height : s.height;
  h.biPlanes = 1;
  int stride = StrideOf(s.width, bpp);
  h.biSizeImage = static_cast<DWORD>(stride) * static_cast<DWORD>(s.height);
  h.biClrUsed = 0;
  std::vector<RGBQUAD> table;
  if (bpp <= 8) {
    table = bpp == s.bpp ? s.colors : DefaultTable(bpp);
    table.resize(size_t(1) << bpp);
    if (usage == DIB_RGB_COLORS) std::memcpy(info->bmiColors, table.data(), table.size() * sizeof(RGBQUAD));
  }
  if (!bits) return s.height;
  Surface out;
  out.width = s.width;
  out.height = s.height;
  out.bpp = bpp;
  out.stride = stride;
  out.topDown = topDown;
  out.bits = static_cast<uint8_t*>(bits);
  out.colors = table;
  UINT end = std::min<UINT>(start + lines, static_cast<UINT>(s.height));
  if (start >= end) return 0;
  // The caller's buffer holds only the rows asked for: write through a band view.
  Surface band = out;
  band.height = static_cast<int>(end - start);
  bool same = bpp == s.bpp && (bpp > 8 || table == std::vector<RGBQUAD>(s.colors.begin(), s.colors.end()));
  std::vector<uint32_t> lut;
  if (s.Paletted() && !same) {
    lut.resize(size_t(1) << s.bpp);
    for (size_t v = 0; v < lut.size(); ++v) lut[v] = band.ValueOf(s.ColorOf(static_cast<uint32_t>(v)));
  }
  ColorMapper mapper(band);
  for (UINT scan = start; scan < end; ++scan) {
    int sy = s.height - 1 - static_cast<int>(scan);            // top-down row in the bitmap
    int by = band.height - 1 - static_cast<int>(scan - start);  // top-down row in the band
    if (same && s.bpp == bpp) {
      std::memcpy(band.Row(by), s.Row(sy), static_cast<size_t>(std::min(stride, s.stride)));
      continue;
    }
    for (int x = 0; x < s.width; ++x) {
      uint32_t v = s.Get(x, sy);
      band.Put(x, by, s.Paletted() ? (lut.empty() ? v : lut[v]) : mapper.Map(v));
    }
  }
  return static_cast<int>(end - start);
}

int SetDIBits(HDC dc, HBITMAP bitmap, UINT start, UINT lines, const void* bits, const BITMAPINFO* info, UINT usage) {
  BitmapObject* b = LookupBitmap(bitmap);
  if (!b) return 0;
  HDC mem = CreateCompatibleDC(dc);
  if (b->selected > 0 && !b->stock) {
    DeleteDC(mem);
    core::SetLastError(core::ERROR_INVALID_PARAMETER);
    return 0;
  }
  HGDIOBJ old = SelectObject(mem, bitmap);
  int h = info ? std::abs(info->bmiHeader.biHeight) : 0;
  int w = info ? info->bmiHeader.biWidth : 0;
  int n = SetDIBitsToDevice(mem, 0, 0, static_cast<DWORD>(w), static_cast<DWORD>(h), 0, 0, start, lines, bits, info,
                            usage);
  SelectObject(mem, old);
  DeleteDC(mem);
  return n;
}

QImage BitmapToImage(HBITMAP bitmap) {
  BitmapObject* b = LookupBitmap(bitmap);
  if (!b) return QImage();
  const Surface& s = b->surface;
  if (s.bpp == 1) {
    QImage img(s.width, s.height, QImage::Format_Mono);
    QList<QRgb> table;
    for (auto& c : s.colors) table.push_back(qRgb(c.rgbRed, c.rgbGreen, c.rgbBlue));
    while (table.size() < 2) table.push_back(qRgb(255, 255, 255));
    img.setColorTable(table);
    int bytes = (s.width + 7) / 8;
    for (int y = 0; y < s.height; ++y) std::memcpy(img.scanLine(y), s.Row(y), static_cast<size_t>(bytes));
    return img;
  }
  return SurfaceToImage(s, 0, 0, s.width, s.height);
}

HBITMAP ImageToBitmap(const QImage& image) {
  if (image.isNull()) return 0;
  struct {
    BITMAPINFOHEADER h;
    RGBQUAD colors[256];
  } info{};
  info.h.biSize = 40;
  info.h.biWidth = image.width();
  info.h.biHeight = image.height();
  info.h.biPlanes = 1;
  QImage src = image;
  int bpp = 32;
  if ((src.format() == QImage::Format_Mono || src.format() == QImage::Format_MonoLSB) && src.colorCount() == 2) {
    src = src.convertToFormat(QImage::Format_Mono);
    bpp = 1;
  } else if (src.format() == QImage::Format_Indexed8) {
    bpp = 8;
  } else {
    src = src.convertToFormat(QImage::Format_RGB32);
  }
  info.h.biBitCount = static_cast<WORD>(bpp);
  if (bpp <= 8) {
    info.h.biClrUsed = static_cast<DWORD>(src.colorCount());
    for (int i = 0; i < src.colorCount() && i < 256; ++i) {
      QRgb c = src.color(i);
      info.colors[i] = RGBQUAD{BYTE(qBlue(c)), BYTE(qGreen(c)), BYTE(qRed(c)), 0};
    }
  }
  void* bits = nullptr;
  HBITMAP h = CreateDIBSection(0, reinterpret_cast<BITMAPINFO*>(&info), DIB_RGB_COLORS, &bits, 0, 0);
  BitmapObject* b = LookupBitmap(h);
  if (!b) return 0;
  int bytes = bpp == 1 ? (src.width() + 7) / 8 : src.width() * bpp / 8;
  for (int y = 0; y < src.height(); ++y) std::memcpy(b->surface.Row(y), src.constScanLine(y), static_cast<size_t>(bytes));
  return h;
}

}  // namespace corvane::platform::gdi
