// Today's engine as it was written before the fast one, one pixel at a time.
#include "StretchReference.h"

#include <algorithm>
#include <cstring>

namespace stretch_reference {

using namespace gdi;

namespace {

uint8_t* Row(const Image& s, int y) {
  return const_cast<uint8_t*>(s.bits.data()) + static_cast<intptr_t>(s.topDown ? y : s.height - 1 - y) * s.stride;
}

uint32_t NearestIndex(const RGBQUAD* table, int count, int r, int g, int b) {
  int best = 0;
  int bestDist = 0x7FFFFFFF;
  for (int i = 0; i < count; ++i) {
    int dr = r - table[i].rgbRed, dg = g - table[i].rgbGreen, db = b - table[i].rgbBlue;
    int dist = dr * dr + dg * dg + db * db;
    if (dist < bestDist) {
      bestDist = dist;
      best = i;
      if (dist == 0) break;
    }
  }
  return static_cast<uint32_t>(best);
}

uint32_t ApplyRop3(uint32_t f, uint32_t p, uint32_t s, uint32_t d) {
  uint32_t r = 0;
  for (int i = 0; i < 8; ++i)
    if (f & (1u << i)) r |= (i & 4 ? p : ~p) & (i & 2 ? s : ~s) & (i & 1 ? d : ~d);
  return r;
}

}  // namespace

// The members the engine calls on its surfaces.
struct ImageView {
  const Image& img;
  int width, height, bpp;
  const std::vector<RGBQUAD>& colors;
  explicit ImageView(const Image& i) : img(i), width(i.width), height(i.height), bpp(i.bpp), colors(i.colors) {}
  uint8_t* Row(int y) const { return stretch_reference::Row(img, y); }
  bool Paletted() const { return bpp <= 8; }
  uint32_t Mask() const { return bpp >= 24 ? 0xFFFFFFu : (1u << bpp) - 1; }
  uint32_t Get(int x, int y) const {
    const uint8_t* row = Row(y);
    switch (bpp) {
      case 1: return (row[x >> 3] >> (7 - (x & 7))) & 1;
      case 4: return x & 1 ? row[x >> 1] & 0x0F : row[x >> 1] >> 4;
      case 8: return row[x];
      case 24: { const uint8_t* p = row + 3 * x; return p[0] | (p[1] << 8) | (uint32_t(p[2]) << 16); }
      default: { const uint8_t* p = row + 4 * x; return p[0] | (p[1] << 8) | (uint32_t(p[2]) << 16); }
    }
  }
  void Put(int x, int y, uint32_t v) const {
    uint8_t* row = Row(y);
    switch (bpp) {
      case 1: {
        uint8_t bit = static_cast<uint8_t>(0x80 >> (x & 7));
        if (v & 1) row[x >> 3] |= bit; else row[x >> 3] &= static_cast<uint8_t>(~bit);
        break;
      }
      case 4: {
        uint8_t& b = row[x >> 1];
        b = x & 1 ? static_cast<uint8_t>((b & 0xF0) | (v & 0x0F)) : static_cast<uint8_t>((b & 0x0F) | ((v & 0x0F) << 4));
        break;
      }
      case 8: row[x] = static_cast<uint8_t>(v); break;
      case 24: { uint8_t* p = row + 3 * x; p[0] = uint8_t(v); p[1] = uint8_t(v >> 8); p[2] = uint8_t(v >> 16); break; }
      default: { uint8_t* p = row + 4 * x; p[0] = uint8_t(v); p[1] = uint8_t(v >> 8); p[2] = uint8_t(v >> 16); p[3] = 0; break; }
    }
  }
  uint32_t ValueOf(COLORREF c) const {
    if (Paletted())
      return colors.empty() ? 0 : NearestIndex(colors.data(), static_cast<int>(colors.size()), GetRValue(c), GetGValue(c), GetBValue(c));
    return (uint32_t(GetRValue(c)) << 16) | (GetGValue(c) << 8) | GetBValue(c);
  }
};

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
  explicit ColorMapper(const ImageView& d) : d_(d) {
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
  const ImageView& d_;
  std::vector<Slot> cache_;
};

struct BlitJob {
  const ImageView* dst = nullptr;
  RECT clip;
  int xD = 0, yD = 0, wD = 0, hD = 0;
  const ImageView* src = nullptr;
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

void DecodeRow(const ImageView& s, int y, int x0, int x1, uint32_t* out) {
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
  const ImageView& s = *j.src;
  const ImageView& d = *j.dst;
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
void PackRow(const ImageView& d, int y, int x0, int x1, const uint32_t* v) {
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
    if (s_.Paletted()) {
      for (size_t v = 0; v < (size_t(1) << s_.bpp); ++v) {
        uint32_t c = RgbOf(static_cast<uint32_t>(v));
        rs_.push_back((c >> 16) & 0xFF), gs_.push_back((c >> 8) & 0xFF), bs_.push_back(c & 0xFF);
      }
    }
    acc_.assign(static_cast<size_t>(n_) * 4, 0);
    for (int y = y0_; y < y1_; ++y) {
      const Span& r = rows_[size_t(y - j_.yD)];
      std::fill(acc_.begin(), acc_.end(), 0);
      if (j_.mode == BLACKONWHITE)
        for (size_t i = 0; i < acc_.size(); i += 4) acc_[i] = ~uint64_t(0);  // the AND; the count starts at 0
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

  // Adds the decoded source row to each destination pixel's box (boxes may
  // share columns): colour sums (or the count of 1 pixels of a bitonal
  // source) for HALFTONE, AND or OR of the values else.
  void Accumulate() {
    bool bitonal = j_.mode == HALFTONE && s_.bpp == 1;
    for (int i = 0; i < n_; ++i) {
      const Span& c = Col(x0_ + i);
      for (int sx = std::max(c.first, sx0_); sx < std::min(c.first + c.count, sx1_); ++sx)
        AddPixel(&acc_[size_t(i) * 4], line_[size_t(sx - sx0_)], bitonal);
    }
  }

  void AddPixel(uint64_t* a, uint32_t v, bool bitonal) {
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
  const ImageView& s_;
  const ImageView& d_;
  ColorMapper mapper_;
  int x0_ = 0, x1_ = 0, y0_ = 0, y1_ = 0, sx0_ = 0, sx1_ = 0, n_ = 0;
  std::vector<Span> cols_, rows_;
  bool sample_ = true;
  bool dither_ = false;
  uint32_t darkV_ = 0, lightV_ = 1;
  int darkL_ = 0, lightL_ = 255;
  std::vector<uint32_t> line_, out_, bits_, lut_, rs_, gs_, bs_;
  std::vector<uint64_t> acc_;
};

void RunBlit(BlitJob& j) { Stretcher(j).Run(); }

}  // namespace

void StretchDIBits(Image& Dest, const Image& Source, const Call& C) {
  ImageView dst(Dest), src(Source);
  BlitJob j;
  j.dst = &dst;
  j.clip = C.clip;
  j.xD = C.xDest, j.yD = C.yDest, j.wD = C.wDest, j.hD = C.hDest;
  j.src = &src;
  int top = Source.topDown ? C.ySrc : Source.height - C.ySrc - C.hSrc;
  if (C.hSrc < 0 && !Source.topDown) top = Source.height - C.ySrc - 1;
  j.xS = C.xSrc, j.yS = top, j.wS = C.wSrc, j.hS = C.hSrc;
  j.rop = C.rop;
  j.mode = C.mode;
  j.brushOrg = C.brushOrg;
  j.pattern = dst.ValueOf(C.brush);
  if (src.Paletted()) {
    size_t n = size_t(1) << src.bpp;
    j.srcRgb.assign(n, 0);
    for (size_t v = 0; v < n && v < src.colors.size(); ++v) j.srcRgb[v] = QuadRgb(src.colors[v]);
    j.srcToDst.assign(n, 0);
    for (size_t v = 0; v < n; ++v) j.srcToDst[v] = dst.ValueOf(RgbToColorRef(j.srcRgb[v]));
    j.fixedMap = true;
  }
  RunBlit(j);
}

}  // namespace stretch_reference
