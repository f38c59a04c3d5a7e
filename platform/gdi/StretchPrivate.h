// The stretching engine behind BitBlt, StretchBlt, StretchDIBits and
// SetDIBitsToDevice on pixel surfaces: it maps every destination pixel to
// a box of source pixels. Only the gdi .cpp files include this.
#pragma once

#include "GdiPrivate.h"

#include <cstdint>
#include <functional>
#include <vector>

namespace corvane::platform::gdi::detail {

inline uint32_t QuadRgb(const RGBQUAD& q) { return (uint32_t(q.rgbRed) << 16) | (q.rgbGreen << 8) | q.rgbBlue; }
inline COLORREF RgbToColorRef(uint32_t rgb) { return RGB((rgb >> 16) & 0xFF, (rgb >> 8) & 0xFF, rgb & 0xFF); }

// Nearest-entry lookups of true colours (0xRRGGBB) with a small
// direct-mapped cache; the identity on true-colour surfaces.
class ColorMapper {
 public:
  explicit ColorMapper(const Surface& d) : d_(&d) {
    if (d.Paletted()) cache_.assign(4096, Slot{});
  }
  uint32_t Map(uint32_t rgb) {
    if (cache_.empty()) return rgb;
    Slot& s = cache_[(rgb ^ (rgb >> 12)) & 4095];
    if (!s.used || s.rgb != rgb) s = Slot{rgb, d_->ValueOf(RgbToColorRef(rgb)), true};
    return s.value;
  }

 private:
  struct Slot {
    uint32_t rgb = 0;
    uint32_t value = 0;
    bool used = false;
  };
  const Surface* d_;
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

// Stretch modes, when the picture shrinks: COLORONCOLOR takes one source
// pixel per destination pixel (whole rows and columns are dropped),
// BLACKONWHITE and WHITEONBLACK combine the dropped pixels' values with AND
// and OR, HALFTONE averages the box. HALFTONE into a 1-bit destination then
// orders the averaged darkness with an 8 x 8 Bayer matrix anchored at the
// brush origin, so grey areas keep their average darkness as dot patterns;
// into other paletted destinations the averaged colour takes the nearest
// entry.
void RunBlit(BlitJob& j);

// Runs Work(worker, chunk) for chunks 0 .. Chunks - 1, on the calling thread
// (worker 0) and on up to Workers - 1 threads of Qt's global pool, and
// returns when all are done. Each chunk runs once, on one worker; the
// calling thread takes whatever chunks no pool thread has started.
void ParallelChunks(int Chunks, int Workers, const std::function<void(int Worker, int Chunk)>& Work);
// How many workers a job may use (the calling thread and the pool's).
int MaxWorkers();

}  // namespace corvane::platform::gdi::detail
