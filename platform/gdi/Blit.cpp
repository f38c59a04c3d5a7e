// Blits and stretching: BitBlt, StretchBlt, StretchDIBits, SetDIBitsToDevice,
// GetDIBits and SetDIBits on one engine that maps every destination pixel to
// a box of source pixels.
//
// Stretch modes, when the picture shrinks: COLORONCOLOR takes one source
// pixel per destination pixel (whole rows and columns are dropped),
// BLACKONWHITE and WHITEONBLACK combine the dropped pixels' values with AND
// and OR, HALFTONE averages the box. HALFTONE into a 1-bit destination then
// orders the averaged darkness with an 8 x 8 Bayer matrix anchored at the
// brush origin, so grey areas keep their average darkness as dot patterns;
// into other paletted destinations the averaged colour takes the nearest
// entry.
#include "GdiPrivate.h"

#include <QImage>
#include <QPainter>

#include <algorithm>
#include <cstring>

namespace corvane::platform::gdi {

using namespace detail;

namespace {

constexpr uint8_t kBayer[8][8] = {{0, 32, 8, 40, 2, 34, 10, 42},  {48, 16, 56, 24, 50, 18, 58, 26},
                                  {12, 44, 4, 36, 14, 46, 6, 38},  {60, 28, 52, 20, 62, 30, 54, 22},
                                  {3, 35, 11, 43, 1, 33, 9, 41},   {51, 19, 59, 27, 49, 17, 57, 25},
                                  {15, 47, 7, 39, 13, 45, 5, 37},  {63, 31, 55, 23, 61, 29, 53, 21}};

int Luma(uint32_t rgb) {  // rgb as 0xRRGGBB
  return static_cast<int>((((rgb >> 16) & 0xFF) * 299 + ((rgb >> 8) & 0xFF) * 587 + (rgb & 0xFF) * 114 + 500) / 1000);
}

uint32_t QuadRgb(const RGBQUAD& q) { return (uint32_t(q.rgbRed) << 16) | (q.rgbGreen << 8) | q.rgbBlue; }

COLORREF RgbToColorRef(uint32_t rgb) { return RGB((rgb >> 16) & 0xFF, (rgb >> 8) & 0xFF, rgb & 0xFF); }

// Nearest-entry lookups of true colours with a small direct-mapped cache.
class ColorMapper {
 public:
  explicit ColorMapper(const Surface& d) : d_(d) {
    if (d.Paletted()) cache_.assign(4096, Slot{});
  }
  uint32_t Map(uint32_t rgb) {
    if (!d_.Paletted()) return rgb;
    Slot& s = cache_[(rgb ^ (rgb >> 12)) & 4095];
    if (!s.used || s.rgb != rgb) s = Slot{rgb, d_.ValueOf(RgbToColorRef(rgb)), true};
    return s.value;
  }

 private:
  struct Slot {
    uint32_t rgb = 0;
    uint32_t value = 0;
    bool used = false;
  };
  const Surface& d_;
  std::vector<Slot> cache_;
};

struct BlitJob {
  const Surface* dst = nullptr;
  RECT clip;
  int xD = 0, yD = 0, wD = 0, hD = 0;
  const Surface* src = nullptr;
  int xS = 0, yS = 0, wS = 0, hS = 0;  // yS is a top-down row of the source
  DWORD rop = SRCCOPY;
  int mode = COLORONCOLOR;
  POINT brushOrg;
  uint32_t pattern = 0;
  // Source value -> colour (0xRRGGBB) for paletted sources, and the
  // destination value for each source value when that is fixed.
  std::vector<uint32_t> srcRgb;
  std::vector<uint32_t> srcToDst;
  bool fixedMap = false;
};

void DecodeRow(const Surface& s, int y, int x0, int x1, uint32_t* out) {
  const uint8_t* row = s.Row(y);
  switch (s.bpp) {
    case 1: {
      int x = x0;
      for (; x < x1 && (x & 7); ++x) *out++ = (row[x >> 3] >> (7 - (x & 7))) & 1;
      for (; x + 8 <= x1; x += 8) {
        uint32_t b = row[x >> 3];
        out[0] = b >> 7, out[1] = (b >> 6) & 1, out[2] = (b >> 5) & 1, out[3] = (b >> 4) & 1;
        out[4] = (b >> 3) & 1, out[5] = (b >> 2) & 1, out[6] = (b >> 1) & 1, out[7] = b & 1;
        out += 8;
      }
      for (; x < x1; ++x) *out++ = (row[x >> 3] >> (7 - (x & 7))) & 1;
      break;
    }
    case 4:
      for (int x = x0; x < x1; ++x) *out++ = x & 1 ? row[x >> 1] & 0x0F : row[x >> 1] >> 4;
      break;
    case 8:
      for (int x = x0; x < x1; ++x) *out++ = row[x];
      break;
    case 24:
      for (int x = x0; x < x1; ++x) {
        const uint8_t* p = row + 3 * x;
        *out++ = p[0] | (p[1] << 8) | (uint32_t(p[2]) << 16);
      }
      break;
    default:
      for (int x = x0; x < x1; ++x) {
        const uint8_t* p = row + 4 * x;
        *out++ = p[0] | (p[1] << 8) | (uint32_t(p[2]) << 16);
      }
      break;
  }
}

// First source pixel and box length for each destination coordinate.
struct Span {
  int first;
  int count;
  int pick;  // the single pixel COLORONCOLOR takes (the box centre)
};

std::vector<Span> MapAxis(int dstLen, int srcStart, int srcLen, bool flip) {
  std::vector<Span> m(static_cast<size_t>(dstLen));
  for (int i = 0; i < dstLen; ++i) {
    int j = flip ? dstLen - 1 - i : i;
    int64_t a = static_cast<int64_t>(j) * srcLen / dstLen;
    int64_t b = static_cast<int64_t>(j + 1) * srcLen / dstLen;
    if (b <= a) b = a + 1;
    int64_t c = (static_cast<int64_t>(2 * j + 1) * srcLen) / (2 * static_cast<int64_t>(dstLen));
    m[static_cast<size_t>(i)] = Span{srcStart + static_cast<int>(a), static_cast<int>(b - a), srcStart + static_cast<int>(c)};
  }
  return m;
}

void Write(const BlitJob& j, int x, int y, uint32_t v) {
  if (j.rop == SRCCOPY) {
    j.dst->Put(x, y, v);
    return;
  }
  j.dst->Put(x, y, ApplyRop3((j.rop >> 16) & 0xFF, j.pattern, v, j.dst->Get(x, y)) & j.dst->Mask());
}

bool TryDirectCopy(const BlitJob& j, bool flipX, bool flipY) {
  const Surface& s = *j.src;
  const Surface& d = *j.dst;
  if (flipX || flipY || j.wS != j.wD || j.hS != j.hD || j.rop != SRCCOPY || s.bpp != d.bpp || !j.fixedMap) return false;
  if (s.Paletted()) {
    for (size_t v = 0; v < j.srcToDst.size(); ++v)
      if (j.srcToDst[v] != v) return false;
  }
  int x0 = std::max<int>(j.xD, j.clip.left), x1 = std::min<int>(j.xD + j.wD, j.clip.right);
  int y0 = std::max<int>(j.yD, j.clip.top), y1 = std::min<int>(j.yD + j.hD, j.clip.bottom);
  int sx0 = j.xS + (x0 - j.xD);
  if (sx0 < 0 || j.xS + (x1 - j.xD) > s.width) return false;
  int perByte = s.bpp < 8 ? 8 / s.bpp : 0;
  if (perByte && (x0 % perByte || sx0 % perByte)) return false;
  for (int y = y0; y < y1; ++y) {
    int sy = j.yS + (y - j.yD);
    if (sy < 0 || sy >= s.height) continue;
    if (perByte) {
      int whole = (x1 - x0) / perByte;
      std::memcpy(d.Row(y) + x0 / perByte, s.Row(sy) + sx0 / perByte, static_cast<size_t>(whole));
      for (int x = x0 + whole * perByte; x < x1; ++x) d.Put(x, y, s.Get(sx0 + (x - x0), sy));
    } else {
      int bytes = s.bpp / 8;
      std::memcpy(d.Row(y) + x0 * bytes, s.Row(sy) + sx0 * bytes, static_cast<size_t>(x1 - x0) * bytes);
    }
  }
  return true;
}

// Writes destination values x0 .. x1 - 1 of row y (SRCCOPY), whole bytes at
// a time where the depth allows.
void PackRow(const Surface& d, int y, int x0, int x1, const uint32_t* v) {
  uint8_t* row = d.Row(y);
  switch (d.bpp) {
    case 1: {
      int x = x0;
      for (; x < x1 && (x & 7); ++x) d.Put(x, y, v[x - x0]);
      for (; x + 8 <= x1; x += 8) {
        const uint32_t* p = v + (x - x0);
        row[x >> 3] = static_cast<uint8_t>((p[0] & 1) << 7 | (p[1] & 1) << 6 | (p[2] & 1) << 5 | (p[3] & 1) << 4 |
                                           (p[4] & 1) << 3 | (p[5] & 1) << 2 | (p[6] & 1) << 1 | (p[7] & 1));
      }
      for (; x < x1; ++x) d.Put(x, y, v[x - x0]);
      break;
    }
    case 8:
      for (int x = x0; x < x1; ++x) row[x] = static_cast<uint8_t>(v[x - x0]);
      break;
    case 24:
      for (int x = x0; x < x1; ++x) {
        uint32_t c = v[x - x0];
        uint8_t* p = row + 3 * x;
        p[0] = static_cast<uint8_t>(c), p[1] = static_cast<uint8_t>(c >> 8), p[2] = static_cast<uint8_t>(c >> 16);
      }
      break;
    case 32:
      for (int x = x0; x < x1; ++x) std::memcpy(row + 4 * x, &v[x - x0], 4);
      break;
    default:
      for (int x = x0; x < x1; ++x) d.Put(x, y, v[x - x0]);
      break;
  }
}

// Maps every destination pixel of a job to its source pixel (sampling) or
// box (combining), row by row.
class Stretcher {
 public:
  explicit Stretcher(BlitJob& j) : j_(j), s_(*j.src), d_(*j.dst), mapper_(*j.dst) {}

  void Run() {
    bool flipX = (j_.wD < 0) != (j_.wS < 0), flipY = (j_.hD < 0) != (j_.hS < 0);
    if (j_.wD < 0) j_.xD += j_.wD + 1, j_.wD = -j_.wD;
    if (j_.hD < 0) j_.yD += j_.hD + 1, j_.hD = -j_.hD;
    if (j_.wS < 0) j_.xS += j_.wS + 1, j_.wS = -j_.wS;
    if (j_.hS < 0) j_.yS += j_.hS + 1, j_.hS = -j_.hS;
    if (j_.wD == 0 || j_.hD == 0 || j_.wS == 0 || j_.hS == 0) return;
    if (TryDirectCopy(j_, flipX, flipY)) return;
    if (!Setup(flipX, flipY)) return;
    if (sample_)
      SampleRows();
    else
      CombineRows();
  }

 private:
  bool Setup(bool flipX, bool flipY) {
    x0_ = std::max<int>(j_.xD, j_.clip.left), x1_ = std::min<int>(j_.xD + j_.wD, j_.clip.right);
    y0_ = std::max<int>(j_.yD, j_.clip.top), y1_ = std::min<int>(j_.yD + j_.hD, j_.clip.bottom);
    if (x0_ >= x1_ || y0_ >= y1_) return false;
    cols_ = MapAxis(j_.wD, j_.xS, j_.wS, flipX);
    rows_ = MapAxis(j_.hD, j_.yS, j_.hS, flipY);
    // Only shrinking drops pixels; otherwise every mode samples, and HALFTONE
    // still orders the colours into a bitonal destination.
    bool shrinking = j_.wS > j_.wD || j_.hS > j_.hD;
    sample_ = j_.mode == COLORONCOLOR || !shrinking;
    // Source columns actually read, clamped to the source.
    sx0_ = s_.width, sx1_ = 0;
    for (int x = x0_; x < x1_; ++x) {
      const Span& c = Col(x);
      int a = sample_ ? c.pick : c.first, count = sample_ ? 1 : c.count;
      sx0_ = std::min(sx0_, std::max(0, a));
      sx1_ = std::max(sx1_, std::min(s_.width, a + count));
    }
    if (sx1_ <= sx0_) return false;
    n_ = x1_ - x0_;
    line_.assign(static_cast<size_t>(sx1_ - sx0_), 0);
    out_.assign(static_cast<size_t>(n_), 0);
    SetupDither();
    // Per source value: its destination value, or its darkness level (dither).
    if (s_.Paletted()) {
      lut_.resize(size_t(1) << s_.bpp);
      for (size_t v = 0; v < lut_.size(); ++v) {
        uint32_t value = static_cast<uint32_t>(v);
        lut_[v] = dither_ ? static_cast<uint32_t>(Level(RgbOf(value))) : ValueOf(value);
      }
    }
    return true;
  }

  void SetupDither() {
    dither_ = j_.mode == HALFTONE && d_.bpp == 1 && d_.colors.size() >= 2;
    if (!dither_) return;
    darkL_ = Luma(QuadRgb(d_.colors[0]));
    lightL_ = Luma(QuadRgb(d_.colors[1]));
    if (darkL_ > lightL_) std::swap(darkL_, lightL_), darkV_ = 1, lightV_ = 0;
    if (darkL_ == lightL_) dither_ = false;
  }

  const Span& Col(int x) const { return cols_[size_t(x - j_.xD)]; }
  int Level(uint32_t rgb) const { return std::clamp((Luma(rgb) - darkL_) * 64 / (lightL_ - darkL_), 0, 64); }
  uint32_t RgbOf(uint32_t v) const { return s_.Paletted() ? (v < j_.srcRgb.size() ? j_.srcRgb[v] : 0) : v; }
  uint32_t ValueOf(uint32_t v) {
    if (j_.fixedMap) return v < j_.srcToDst.size() ? j_.srcToDst[v] : 0u;
    return mapper_.Map(RgbOf(v));
  }
  // The destination value (or level) of an averaged colour.
  uint32_t OfAverage(uint32_t rgb) { return dither_ ? static_cast<uint32_t>(Level(rgb)) : mapper_.Map(rgb); }

  void WriteRow(int y) {
    const std::vector<uint32_t>* values = &out_;
    if (dither_) {
      const uint8_t* bayer = kBayer[((y - j_.brushOrg.y) % 8 + 8) % 8];
      bits_.resize(out_.size());
      for (int i = 0; i < n_; ++i)
        bits_[size_t(i)] = int(out_[size_t(i)]) > bayer[((x0_ + i - j_.brushOrg.x) % 8 + 8) % 8] ? lightV_ : darkV_;
      values = &bits_;
    }
    if (j_.rop == SRCCOPY) {
      PackRow(d_, y, x0_, x1_, values->data());
      return;
    }
    for (int i = 0; i < n_; ++i) Write(j_, x0_ + i, y, (*values)[size_t(i)]);
  }

  void SampleRows() {
    std::vector<int> picks(static_cast<size_t>(n_));
    for (int i = 0; i < n_; ++i) picks[size_t(i)] = Col(x0_ + i).pick - sx0_;
    int lastRow = -1;
    for (int y = y0_; y < y1_; ++y) {
      int sy = rows_[size_t(y - j_.yD)].pick;
      if (sy < 0 || sy >= s_.height) continue;
      if (sy != lastRow) {  // rows repeated by enlarging reuse the values
        DecodeRow(s_, sy, sx0_, sx1_, line_.data());
        for (int i = 0; i < n_; ++i) {
          int p = picks[size_t(i)];
          uint32_t v = p >= 0 && p < sx1_ - sx0_ ? line_[size_t(p)] : 0;
          out_[size_t(i)] = !lut_.empty() ? lut_[v] : dither_ ? static_cast<uint32_t>(Level(v)) : ValueOf(v);
        }
        lastRow = sy;
      }
      WriteRow(y);
    }
  }

  // Shrinking with BLACKONWHITE, WHITEONBLACK or HALFTONE: combine each box.
  void CombineRows() {
    colOf_.assign(static_cast<size_t>(sx1_ - sx0_), -1);
    for (int i = 0; i < n_; ++i) {
      const Span& c = Col(x0_ + i);
      for (int sx = std::max(c.first, sx0_); sx < std::min(c.first + c.count, sx1_); ++sx) colOf_[size_t(sx - sx0_)] = i;
    }
    if (s_.Paletted()) {
      for (size_t v = 0; v < (size_t(1) << s_.bpp); ++v) {
        uint32_t c = RgbOf(static_cast<uint32_t>(v));
        rs_.push_back((c >> 16) & 0xFF), gs_.push_back((c >> 8) & 0xFF), bs_.push_back(c & 0xFF);
      }
    }
    acc_.assign(static_cast<size_t>(n_) * 4, 0);
    for (int y = y0_; y < y1_; ++y) {
      const Span& r = rows_[size_t(y - j_.yD)];
      std::fill(acc_.begin(), acc_.end(), j_.mode == BLACKONWHITE ? ~uint64_t(0) : 0);
      int used = 0;
      for (int sy = std::max(0, r.first); sy < std::min(s_.height, r.first + r.count); ++sy, ++used) {
        DecodeRow(s_, sy, sx0_, sx1_, line_.data());
        Accumulate();
      }
      if (!used) continue;
      for (int i = 0; i < n_; ++i) out_[size_t(i)] = BoxValue(&acc_[size_t(i) * 4]);
      WriteRow(y);
    }
  }

  // Adds the decoded source row to the boxes: colour sums (or the count of
  // 1 pixels of a bitonal source) for HALFTONE, AND or OR of the values else.
  void Accumulate() {
    bool bitonal = j_.mode == HALFTONE && s_.bpp == 1;
    for (int sx = 0; sx < sx1_ - sx0_; ++sx) {
      int i = colOf_[size_t(sx)];
      if (i < 0) continue;
      uint64_t* a = &acc_[size_t(i) * 4];
      uint32_t v = line_[size_t(sx)];
      a[3]++;
      if (bitonal) {
        a[0] += v;
      } else if (j_.mode == HALFTONE) {
        if (s_.Paletted())
          a[0] += rs_[v], a[1] += gs_[v], a[2] += bs_[v];
        else
          a[0] += (v >> 16) & 0xFF, a[1] += (v >> 8) & 0xFF, a[2] += v & 0xFF;
      } else if (j_.mode == BLACKONWHITE) {
        a[0] &= v;
      } else {
        a[0] |= v;
      }
    }
  }

  uint32_t BoxValue(const uint64_t* a) {
    uint64_t cnt = a[3];
    if (!cnt) return dither_ ? 64 : d_.ValueOf(0xFFFFFF);
    if (j_.mode != HALFTONE) return ValueOf(static_cast<uint32_t>(a[0]) & s_.Mask());
    if (s_.bpp == 1) {
      uint64_t ones = a[0], zeros = cnt - ones;
      auto mix = [&](const std::vector<uint32_t>& c) { return (ones * c[1] + zeros * c[0] + cnt / 2) / cnt; };
      return OfAverage(static_cast<uint32_t>(mix(rs_) << 16 | mix(gs_) << 8 | mix(bs_)));
    }
    return OfAverage(static_cast<uint32_t>(((a[0] + cnt / 2) / cnt) << 16 | ((a[1] + cnt / 2) / cnt) << 8 |
                                           ((a[2] + cnt / 2) / cnt)));
  }

  BlitJob& j_;
  const Surface& s_;
  const Surface& d_;
  ColorMapper mapper_;
  int x0_ = 0, x1_ = 0, y0_ = 0, y1_ = 0, sx0_ = 0, sx1_ = 0, n_ = 0;
  std::vector<Span> cols_, rows_;
  bool sample_ = true;
  bool dither_ = false;
  uint32_t darkV_ = 0, lightV_ = 1;
  int darkL_ = 0, lightL_ = 255;
  std::vector<uint32_t> line_, out_, bits_, lut_, rs_, gs_, bs_;
  std::vector<int> colOf_;
  std::vector<uint64_t> acc_;
};

void RunBlit(BlitJob& j) { Stretcher(j).Run(); }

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
