// The stretching engine. Everything that does not change from row to row
// is worked out once per call: the source column and rows of each
// destination pixel, the destination value of each palette index, the
// dither thresholds of every row phase, the colours of averaged 1-bit
// boxes. Rows are then made from whole bytes: 1-bit source rows are
// expanded eight pixels at a time, 1-bit destination rows packed eight at a
// time, boxes summed down their columns before across. Large pictures are
// split by destination rows over threads; every row is made by one worker
// from the same inputs, so the pixels do not depend on the split.
#include "StretchPrivate.h"

#include <QThreadPool>

#include <algorithm>
#include <array>
#include <atomic>
#include <bit>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>

namespace corvane::platform::gdi::detail {

namespace {

constexpr uint8_t kBayer[8][8] = {{0, 32, 8, 40, 2, 34, 10, 42},  {48, 16, 56, 24, 50, 18, 58, 26},
                                  {12, 44, 4, 36, 14, 46, 6, 38},  {60, 28, 52, 20, 62, 30, 54, 22},
                                  {3, 35, 11, 43, 1, 33, 9, 41},   {51, 19, 59, 27, 49, 17, 57, 25},
                                  {15, 47, 7, 39, 13, 45, 5, 37},  {63, 31, 55, 23, 61, 29, 53, 21}};

int Luma(uint32_t rgb) {  // rgb as 0xRRGGBB
  return static_cast<int>((((rgb >> 16) & 0xFF) * 299 + ((rgb >> 8) & 0xFF) * 587 + (rgb & 0xFF) * 114 + 500) / 1000);
}

// The eight pixels of a 1-bit byte, one byte each, first pixel first.
constexpr auto kExpandBits = [] {
  std::array<std::array<uint8_t, 8>, 256> t{};
  for (int b = 0; b < 256; ++b)
    for (int k = 0; k < 8; ++k) t[size_t(b)][size_t(k)] = static_cast<uint8_t>((b >> (7 - k)) & 1);
  return t;
}();

// Eight values into one byte of 1-bit pixels (bit 0 of each), the first in
// the top bit: the multiplication moves bit 0 of byte k to bit 63 - k, and
// no two partial products meet.
inline uint8_t PackEight(const uint8_t* v) {
  uint64_t x;
  std::memcpy(&x, v, 8);
  if constexpr (std::endian::native == std::endian::big) x = __builtin_bswap64(x);
  return static_cast<uint8_t>(((x & 0x0101010101010101ull) * 0x8040201008040201ull) >> 56);
}

// Palette indexes of row y, columns x0 .. x1 - 1, one byte each.
void DecodeIndexes(const Surface& s, int y, int x0, int x1, uint8_t* out) {
  const uint8_t* row = s.Row(y);
  switch (s.bpp) {
    case 1: {
      int x = x0;
      for (; x < x1 && (x & 7); ++x) *out++ = (row[x >> 3] >> (7 - (x & 7))) & 1;
      for (; x + 8 <= x1; x += 8, out += 8) std::memcpy(out, kExpandBits[row[x >> 3]].data(), 8);
      for (; x < x1; ++x) *out++ = (row[x >> 3] >> (7 - (x & 7))) & 1;
      break;
    }
    case 4:
      for (int x = x0; x < x1; ++x) *out++ = static_cast<uint8_t>(x & 1 ? row[x >> 1] & 0x0F : row[x >> 1] >> 4);
      break;
    default:
      std::memcpy(out, row + x0, static_cast<size_t>(x1 - x0));
      break;
  }
}

// Colours (0xRRGGBB) of row y of a 24- or 32-bit surface.
void DecodeColours(const Surface& s, int y, int x0, int x1, uint32_t* out) {
  const uint8_t* p = s.Row(y) + (s.bpp / 8) * x0;
  const int step = s.bpp / 8;
  for (int x = x0; x < x1; ++x, p += step) *out++ = p[0] | (p[1] << 8) | (uint32_t(p[2]) << 16);
}

// Writes values x0 .. x1 - 1 of row y of a paletted destination (SRCCOPY).
void PackIndexes(const Surface& d, int y, int x0, int x1, const uint8_t* v) {
  uint8_t* row = d.Row(y);
  switch (d.bpp) {
    case 1: {
      int x = x0;
      for (; x < x1 && (x & 7); ++x) d.Put(x, y, v[x - x0]);
      for (; x + 8 <= x1; x += 8) row[x >> 3] = PackEight(v + (x - x0));
      for (; x < x1; ++x) d.Put(x, y, v[x - x0]);
      break;
    }
    case 8:
      std::memcpy(row + x0, v, static_cast<size_t>(x1 - x0));
      break;
    default:
      for (int x = x0; x < x1; ++x) d.Put(x, y, v[x - x0]);
      break;
  }
}

// Writes colours x0 .. x1 - 1 of row y of a true-colour destination (SRCCOPY).
void PackColours(const Surface& d, int y, int x0, int x1, const uint32_t* v) {
  uint8_t* row = d.Row(y);
  if (d.bpp == 24) {
    uint8_t* p = row + 3 * x0;
    for (int x = x0; x < x1; ++x, p += 3) {
      const uint32_t c = v[x - x0];
      p[0] = static_cast<uint8_t>(c), p[1] = static_cast<uint8_t>(c >> 8), p[2] = static_cast<uint8_t>(c >> 16);
    }
  } else {
    std::memcpy(row + 4 * x0, v, static_cast<size_t>(x1 - x0) * 4);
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

// Below this many pixels read and written a job stays on the calling thread.
constexpr int64_t kParallelWork = 300000;
constexpr int64_t kChunkWork = 60000;
// Averaged 1-bit boxes of up to this many pixels take their colour from a
// table made once per job.
constexpr uint64_t kTabledBox = 4096;

// Maps every destination pixel of a job to its source pixel (sampling) or
// box (combining), row by row.
class Stretcher {
 public:
  explicit Stretcher(BlitJob& j) : j_(j), s_(*j.src), d_(*j.dst) {}

  void Run() {
    bool flipX = (j_.wD < 0) != (j_.wS < 0), flipY = (j_.hD < 0) != (j_.hS < 0);
    if (j_.wD < 0) j_.xD += j_.wD + 1, j_.wD = -j_.wD;
    if (j_.hD < 0) j_.yD += j_.hD + 1, j_.hD = -j_.hD;
    if (j_.wS < 0) j_.xS += j_.wS + 1, j_.wS = -j_.wS;
    if (j_.hS < 0) j_.yS += j_.hS + 1, j_.hS = -j_.hS;
    if (j_.wD == 0 || j_.hD == 0 || j_.wS == 0 || j_.hS == 0) return;
    if (TryDirectCopy(j_, flipX, flipY)) return;
    if (!Setup(flipX, flipY)) return;
    RunRows();
  }

 private:
  // What each thread works in.
  struct Worker {
    explicit Worker(const Surface& d) : mapper(d) {}
    ColorMapper mapper;
    std::vector<uint8_t> line8, out8, bits8;
    std::vector<uint32_t> line32, out32, and32;
    std::vector<uint64_t> sums;  // per source column: red, green, blue
    int lastRow = -1;
  };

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
    SetupDither();
    // Values are bytes when the destination is paletted or dithered.
    narrow_ = dither_ || d_.Paletted();
    ColorMapper setupMapper(d_);
    // Per source value: its destination value, or its darkness level (dither).
    if (s_.Paletted()) {
      lut_.resize(size_t(1) << s_.bpp);
      for (size_t v = 0; v < lut_.size(); ++v) {
        uint32_t value = static_cast<uint32_t>(v);
        lut_[v] = dither_ ? static_cast<uint32_t>(Level(RgbOf(value))) : ValueOf(value, setupMapper);
      }
      lut8_.assign(lut_.begin(), lut_.end());  // narrow values are below 256
    }
    white_ = dither_ ? 64 : d_.ValueOf(0xFFFFFF);
    if (sample_)
      SetupSampling();
    else
      SetupCombining(setupMapper);
    return true;
  }

  void SetupDither() {
    dither_ = j_.mode == HALFTONE && d_.bpp == 1 && d_.colors.size() >= 2;
    if (!dither_) return;
    darkL_ = Luma(QuadRgb(d_.colors[0]));
    lightL_ = Luma(QuadRgb(d_.colors[1]));
    if (darkL_ > lightL_) std::swap(darkL_, lightL_), darkV_ = 1, lightV_ = 0;
    if (darkL_ == lightL_) {
      dither_ = false;
      return;
    }
    // The thresholds of the columns x0 .. x1 - 1 in each of the eight rows
    // of the matrix.
    for (int py = 0; py < 8; ++py) {
      thresholds_[py].resize(size_t(n_));
      for (int i = 0; i < n_; ++i) thresholds_[py][size_t(i)] = kBayer[py][((x0_ + i - j_.brushOrg.x) % 8 + 8) % 8];
    }
  }

  // Where each destination column's pixel sits in the decoded row; columns
  // outside the source read the value 0 kept after the row's end.
  void SetupSampling() {
    picks_.resize(size_t(n_));
    const int outside = sx1_ - sx0_;
    for (int i = 0; i < n_; ++i) {
      int p = Col(x0_ + i).pick - sx0_;
      picks_[size_t(i)] = p >= 0 && p < outside ? p : outside;
    }
  }

  // Which source columns each destination column sums up: those of its own
  // box that lie in the source. Boxes share columns where the picture grows
  // across while it shrinks down; each box still counts all of its pixels.
  void SetupCombining(ColorMapper& mapper) {
    ranges_.assign(size_t(n_), std::pair<int, int>{0, 0});
    for (int i = 0; i < n_; ++i) {
      const Span& c = Col(x0_ + i);
      const int lo = std::max(c.first, sx0_), hi = std::min(c.first + c.count, sx1_);
      if (lo < hi) ranges_[size_t(i)] = {lo - sx0_, hi - sx0_};
    }
    if (s_.Paletted()) {
      for (size_t v = 0; v < (size_t(1) << s_.bpp); ++v) {
        uint32_t c = RgbOf(static_cast<uint32_t>(v));
        rs_.push_back((c >> 16) & 0xFF), gs_.push_back((c >> 8) & 0xFF), bs_.push_back(c & 0xFF);
      }
    }
    bitonal_ = j_.mode == HALFTONE && s_.bpp == 1;
    if (bitonal_) SetupBoxTables(mapper);
  }

  // The value of every averaged 1-bit box size that occurs, for each count
  // of 1 pixels in it, when they are few enough.
  void SetupBoxTables(ColorMapper& mapper) {
    std::vector<bool> widths(1, false), heights(1, false);
    for (auto& r : ranges_) {
      const size_t w = size_t(r.second - r.first);
      if (w >= widths.size()) widths.resize(w + 1, false);
      widths[w] = true;
    }
    for (int y = y0_; y < y1_; ++y) {
      const size_t h = size_t(std::max(0, UsedRows(y).second - UsedRows(y).first));
      if (h >= heights.size()) heights.resize(h + 1, false);
      heights[h] = true;
    }
    if (uint64_t(widths.size() - 1) * (heights.size() - 1) > kTabledBox) return;
    boxTables_.resize((widths.size() - 1) * (heights.size() - 1) + 1);
    size_t entries = 0;
    for (size_t w = 1; w < widths.size(); ++w)
      for (size_t h = 1; h < heights.size(); ++h) {
        if (!widths[w] || !heights[h]) continue;
        const uint64_t cnt = w * h;
        std::vector<uint32_t>& t = boxTables_[cnt];
        if (!t.empty()) continue;
        entries += cnt + 1;
        if (entries > (size_t(1) << 20)) {
          boxTables_.clear();
          return;
        }
        t.resize(cnt + 1);
        for (uint64_t ones = 0; ones <= cnt; ++ones) t[ones] = BitonalValue(ones, cnt, mapper);
      }
  }

  // Source rows of destination row y that lie in the source.
  std::pair<int, int> UsedRows(int y) const {
    const Span& r = rows_[size_t(y - j_.yD)];
    return {std::max(0, r.first), std::min(s_.height, r.first + r.count)};
  }

  const Span& Col(int x) const { return cols_[size_t(x - j_.xD)]; }
  int Level(uint32_t rgb) const { return std::clamp((Luma(rgb) - darkL_) * 64 / (lightL_ - darkL_), 0, 64); }
  uint32_t RgbOf(uint32_t v) const { return s_.Paletted() ? (v < j_.srcRgb.size() ? j_.srcRgb[v] : 0) : v; }
  uint32_t ValueOf(uint32_t v, ColorMapper& mapper) const {
    if (j_.fixedMap) return v < j_.srcToDst.size() ? j_.srcToDst[v] : 0u;
    return mapper.Map(RgbOf(v));
  }
  // The destination value (or level) of an averaged colour.
  uint32_t OfAverage(uint32_t rgb, ColorMapper& mapper) const {
    return dither_ ? static_cast<uint32_t>(Level(rgb)) : mapper.Map(rgb);
  }
  uint32_t BitonalValue(uint64_t ones, uint64_t cnt, ColorMapper& mapper) const {
    const uint64_t zeros = cnt - ones;
    auto mix = [&](const std::vector<uint32_t>& c) { return (ones * c[1] + zeros * c[0] + cnt / 2) / cnt; };
    return OfAverage(static_cast<uint32_t>(mix(rs_) << 16 | mix(gs_) << 8 | mix(bs_)), mapper);
  }

  void RunRows() {
    const int rows = y1_ - y0_;
    const int64_t perRow = sample_ ? int64_t(n_) + (sx1_ - sx0_)
                                   : int64_t(n_) + int64_t(sx1_ - sx0_) * std::max<int64_t>(1, j_.hS / j_.hD);
    const int64_t work = perRow * rows;
    int chunks = work < kParallelWork ? 1 : static_cast<int>(std::min<int64_t>(rows, work / kChunkWork));
    const int workers = chunks > 1 ? std::min(chunks, MaxWorkers()) : 1;
    chunks = std::min(chunks, workers * 4);
    std::vector<std::unique_ptr<Worker>> state;
    for (int w = 0; w < workers; ++w) state.push_back(MakeWorker());
    ParallelChunks(chunks, workers, [&](int w, int chunk) {
      const int from = y0_ + static_cast<int>(int64_t(rows) * chunk / chunks);
      const int to = y0_ + static_cast<int>(int64_t(rows) * (chunk + 1) / chunks);
      Worker& worker = *state[size_t(w)];
      worker.lastRow = -1;
      for (int y = from; y < to; ++y) sample_ ? SampleRow(worker, y) : CombineRow(worker, y);
    });
  }

  std::unique_ptr<Worker> MakeWorker() const {
    auto w = std::make_unique<Worker>(d_);
    const size_t span = size_t(sx1_ - sx0_);
    if (s_.Paletted())
      w->line8.assign(span + 1, 0);
    else
      w->line32.assign(span + 1, 0);
    if (narrow_)
      w->out8.assign(size_t(n_), 0);
    else
      w->out32.assign(size_t(n_), 0);
    if (dither_) w->bits8.assign(size_t(n_), 0);
    if (!sample_) {
      if (j_.mode != HALFTONE)
        w->and32.assign(span, 0);
      else if (bitonal_)
        w->and32.assign(span, 0);
      else
        w->sums.assign(3 * span, 0);
    }
    return w;
  }

  void SampleRow(Worker& w, int y) {
    int sy = rows_[size_t(y - j_.yD)].pick;
    if (sy < 0 || sy >= s_.height) return;
    if (sy != w.lastRow) {  // rows repeated by enlarging reuse the values
      const int* picks = picks_.data();
      const int n = n_;  // a local: the byte stores below may not change it
      if (s_.Paletted()) {
        DecodeIndexes(s_, sy, sx0_, sx1_, w.line8.data());
        const uint8_t* line = w.line8.data();
        if (narrow_)
          for (int i = 0; i < n; ++i) w.out8[size_t(i)] = lut8_[line[picks[i]]];
        else
          for (int i = 0; i < n; ++i) w.out32[size_t(i)] = lut_[line[picks[i]]];
      } else {
        DecodeColours(s_, sy, sx0_, sx1_, w.line32.data());
        const uint32_t* line = w.line32.data();
        if (dither_)
          for (int i = 0; i < n; ++i) w.out8[size_t(i)] = static_cast<uint8_t>(Level(line[picks[i]]));
        else if (narrow_)
          for (int i = 0; i < n; ++i) w.out8[size_t(i)] = static_cast<uint8_t>(w.mapper.Map(line[picks[i]]));
        else
          for (int i = 0; i < n; ++i) w.out32[size_t(i)] = line[picks[i]];
      }
      w.lastRow = sy;
    }
    WriteRow(w, y);
  }

  // Shrinking with BLACKONWHITE, WHITEONBLACK or HALFTONE: each box is
  // combined down its columns, then across them.
  void CombineRow(Worker& w, int y) {
    const auto [from, to] = UsedRows(y);
    if (from >= to) return;
    const uint64_t used = uint64_t(to - from);
    const int span = sx1_ - sx0_;
    if (j_.mode != HALFTONE) {
      const bool andMode = j_.mode == BLACKONWHITE;
      std::fill(w.and32.begin(), w.and32.end(), andMode ? ~uint32_t(0) : 0);
      uint32_t* a = w.and32.data();
      auto combine = [&](const auto* v) {
        if (andMode)
          for (int x = 0; x < span; ++x) a[x] &= v[x];
        else
          for (int x = 0; x < span; ++x) a[x] |= v[x];
      };
      for (int sy = from; sy < to; ++sy) {
        if (s_.Paletted()) {
          DecodeIndexes(s_, sy, sx0_, sx1_, w.line8.data());
          combine(w.line8.data());
        } else {
          DecodeColours(s_, sy, sx0_, sx1_, w.line32.data());
          combine(w.line32.data());
        }
      }
      for (int i = 0; i < n_; ++i) {
        const auto [lo, hi] = ranges_[size_t(i)];
        uint32_t v = andMode ? ~uint32_t(0) : 0;
        for (int x = lo; x < hi; ++x) v = andMode ? v & w.and32[size_t(x)] : v | w.and32[size_t(x)];
        SetOut(w, i, hi > lo ? ValueOf(v & s_.Mask(), w.mapper) : white_);
      }
    } else if (bitonal_) {
      uint32_t* ones = w.and32.data();
      std::fill(w.and32.begin(), w.and32.end(), 0);
      for (int sy = from; sy < to; ++sy) {
        DecodeIndexes(s_, sy, sx0_, sx1_, w.line8.data());
        const uint8_t* v = w.line8.data();
        for (int x = 0; x < span; ++x) ones[x] += v[x];
      }
      for (int i = 0; i < n_; ++i) {
        const auto [lo, hi] = ranges_[size_t(i)];
        uint64_t sum = 0;
        for (int x = lo; x < hi; ++x) sum += ones[x];
        const uint64_t cnt = uint64_t(hi - lo) * used;
        uint32_t v = white_;
        if (cnt != 0) v = cnt < boxTables_.size() ? boxTables_[cnt][sum] : BitonalValue(sum, cnt, w.mapper);
        SetOut(w, i, v);
      }
    } else {
      uint64_t* sums = w.sums.data();
      std::fill(w.sums.begin(), w.sums.end(), 0);
      for (int sy = from; sy < to; ++sy) {
        if (s_.Paletted()) {
          DecodeIndexes(s_, sy, sx0_, sx1_, w.line8.data());
          const uint8_t* v = w.line8.data();
          for (int x = 0; x < span; ++x)
            sums[3 * x] += rs_[v[x]], sums[3 * x + 1] += gs_[v[x]], sums[3 * x + 2] += bs_[v[x]];
        } else {
          DecodeColours(s_, sy, sx0_, sx1_, w.line32.data());
          const uint32_t* v = w.line32.data();
          for (int x = 0; x < span; ++x)
            sums[3 * x] += (v[x] >> 16) & 0xFF, sums[3 * x + 1] += (v[x] >> 8) & 0xFF, sums[3 * x + 2] += v[x] & 0xFF;
        }
      }
      for (int i = 0; i < n_; ++i) {
        const auto [lo, hi] = ranges_[size_t(i)];
        const uint64_t cnt = uint64_t(hi - lo) * used;
        if (cnt == 0) {
          SetOut(w, i, white_);
          continue;
        }
        uint64_t r = 0, g = 0, b = 0;
        for (int x = lo; x < hi; ++x) r += sums[3 * x], g += sums[3 * x + 1], b += sums[3 * x + 2];
        const auto rgb = static_cast<uint32_t>(((r + cnt / 2) / cnt) << 16 | ((g + cnt / 2) / cnt) << 8 | ((b + cnt / 2) / cnt));
        SetOut(w, i, OfAverage(rgb, w.mapper));
      }
    }
    WriteRow(w, y);
  }

  void SetOut(Worker& w, int i, uint32_t v) const {
    if (narrow_)
      w.out8[size_t(i)] = static_cast<uint8_t>(v);
    else
      w.out32[size_t(i)] = v;
  }

  void WriteRow(Worker& w, int y) {
    const int n = n_;
    const uint8_t* values8 = w.out8.data();
    if (dither_) {
      const uint8_t* t = thresholds_[((y - j_.brushOrg.y) % 8 + 8) % 8].data();
      const uint8_t light = static_cast<uint8_t>(lightV_), dark = static_cast<uint8_t>(darkV_);
      uint8_t* bits = w.bits8.data();
      for (int i = 0; i < n; ++i) bits[i] = values8[i] > t[i] ? light : dark;
      values8 = bits;
    }
    if (j_.rop == SRCCOPY) {
      if (narrow_)
        PackIndexes(d_, y, x0_, x1_, values8);
      else
        PackColours(d_, y, x0_, x1_, w.out32.data());
      return;
    }
    const uint32_t f = (j_.rop >> 16) & 0xFF, mask = d_.Mask();
    for (int i = 0; i < n; ++i) {
      const uint32_t v = narrow_ ? values8[i] : w.out32[size_t(i)];
      d_.Put(x0_ + i, y, ApplyRop3(f, j_.pattern, v, d_.Get(x0_ + i, y)) & mask);
    }
  }

  BlitJob& j_;
  const Surface& s_;
  const Surface& d_;
  int x0_ = 0, x1_ = 0, y0_ = 0, y1_ = 0, sx0_ = 0, sx1_ = 0, n_ = 0;
  std::vector<Span> cols_, rows_;
  bool sample_ = true;
  bool dither_ = false;
  bool narrow_ = false;
  bool bitonal_ = false;
  uint32_t darkV_ = 0, lightV_ = 1;
  int darkL_ = 0, lightL_ = 255;
  uint32_t white_ = 0;
  std::vector<uint32_t> lut_, rs_, gs_, bs_;
  std::vector<uint8_t> lut8_;
  std::array<std::vector<uint8_t>, 8> thresholds_;
  std::vector<int> picks_;
  std::vector<std::pair<int, int>> ranges_;
  std::vector<std::vector<uint32_t>> boxTables_;  // by box size, then count of 1 pixels
};

}  // namespace

void RunBlit(BlitJob& j) { Stretcher(j).Run(); }

int MaxWorkers() {
  static const int workers = std::clamp(QThreadPool::globalInstance()->maxThreadCount(), 1, 8);
  return workers;
}

void ParallelChunks(int Chunks, int Workers, const std::function<void(int Worker, int Chunk)>& Work) {
  if (Chunks <= 1 || Workers <= 1) {
    for (int c = 0; c < Chunks; ++c) Work(0, c);
    return;
  }
  // Pool threads that start after the work is done find no chunk and leave
  // at once; the shared state outlives them.
  struct Shared {
    const std::function<void(int, int)>* work;
    int chunks;
    std::atomic<int> next{0};
    std::atomic<int> done{0};
    std::mutex mutex;
    std::condition_variable finished;
  };
  auto shared = std::make_shared<Shared>();
  shared->work = &Work;
  shared->chunks = Chunks;
  auto take = [](Shared& s, int worker) {
    for (int c; (c = s.next.fetch_add(1)) < s.chunks;) {
      (*s.work)(worker, c);
      if (s.done.fetch_add(1) + 1 == s.chunks) {
        std::lock_guard<std::mutex> lock(s.mutex);
        s.finished.notify_all();
      }
    }
  };
  for (int w = 1; w < Workers; ++w)
    if (!QThreadPool::globalInstance()->tryStart([shared, w, take] { take(*shared, w); })) break;
  take(*shared, 0);
  std::unique_lock<std::mutex> lock(shared->mutex);
  shared->finished.wait(lock, [&] { return shared->done.load() == shared->chunks; });
}

}  // namespace corvane::platform::gdi::detail
