// StretchDIBits into DIB sections gives exactly the pixels of the plain
// pixel-at-a-time engine (StretchReference.cpp) for every depth, stretch
// mode, raster operation, mirroring, clip and brush origin, on random
// pictures, including pages large enough to be split over threads.
#include "StretchReference.h"

#include <corvane/platform/gdi/Gdi.h>

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <sstream>
#include <string>

using namespace corvane::platform::gdi;
namespace ref = stretch_reference;

namespace {

struct Info {
  BITMAPINFOHEADER h;
  RGBQUAD c[256];
};

int StrideOf(int w, int bpp) { return ((w * bpp + 31) & ~31) / 8; }

// A random picture; paletted ones get a random, grey or black-and-white
// colour table, sometimes shorter than the depth allows.
ref::Image RandomImage(std::mt19937& rng, int w, int h, int bpp, bool allowTopDown) {
  ref::Image img;
  img.width = w, img.height = h, img.bpp = bpp;
  img.topDown = allowTopDown && rng() % 4 == 0;
  img.stride = StrideOf(w, bpp);
  img.bits.resize(size_t(img.stride) * h);
  const int kind = int(rng() % 4);
  // Runs of equal bytes look like pages; noise reaches every value.
  for (size_t i = 0; i < img.bits.size();) {
    const uint8_t v = kind == 0 ? uint8_t(rng()) : (rng() % 2 ? 0xFF : uint8_t(rng()));
    const size_t run = kind == 0 ? 1 : 1 + rng() % 40;
    for (size_t k = 0; k < run && i < img.bits.size(); ++k) img.bits[i++] = v;
  }
  if (bpp <= 8) {
    size_t n = size_t(1) << bpp;
    if (rng() % 5 == 0) n = 1 + rng() % n;
    img.colors.resize(n);
    const int palette = int(rng() % 3);
    for (size_t i = 0; i < n; ++i) {
      if (palette == 0) {
        img.colors[i] = RGBQUAD{BYTE(rng()), BYTE(rng()), BYTE(rng()), 0};
      } else {
        const BYTE g = BYTE(n == 1 ? 0 : i * 255 / (n - 1));
        img.colors[i] = RGBQUAD{g, g, g, 0};
      }
    }
    if (bpp == 1 && palette == 2 && n == 2) std::swap(img.colors[0], img.colors[1]);
  }
  return img;
}

Info InfoOf(const ref::Image& img) {
  Info info{};
  info.h.biSize = 40;
  info.h.biWidth = img.width;
  info.h.biHeight = img.topDown ? -img.height : img.height;
  info.h.biPlanes = 1;
  info.h.biBitCount = WORD(img.bpp);
  info.h.biCompression = BI_RGB;
  info.h.biClrUsed = DWORD(img.colors.size());
  for (size_t i = 0; i < img.colors.size(); ++i) info.c[i] = img.colors[i];
  return info;
}

// The destination: a DIB section with the picture's pixels and colours.
class Target {
 public:
  explicit Target(const ref::Image& img) : img_(img) {
    Info info = InfoOf(img);
    dc_ = CreateCompatibleDC(0);
    bitmap_ = CreateDIBSection(dc_, reinterpret_cast<BITMAPINFO*>(&info), DIB_RGB_COLORS, &bits_, 0, 0);
    old_ = SelectObject(dc_, bitmap_);
    std::memcpy(bits_, img.bits.data(), img.bits.size());
  }
  ~Target() {
    SelectObject(dc_, old_);
    DeleteObject(bitmap_);
    DeleteDC(dc_);
  }
  HDC dc() const { return dc_; }
  std::vector<uint8_t> Bits() const {
    const auto* p = static_cast<const uint8_t*>(bits_);
    return std::vector<uint8_t>(p, p + img_.bits.size());
  }

 private:
  const ref::Image& img_;
  HDC dc_ = 0;
  HBITMAP bitmap_ = 0;
  HGDIOBJ old_ = 0;
  void* bits_ = nullptr;
};

struct Case {
  ref::Image src, dst;
  ref::Call call;
  bool clipped = false;
};

std::string Describe(const Case& c) {
  std::ostringstream s;
  s << c.src.width << "x" << c.src.height << "x" << c.src.bpp << (c.src.topDown ? " top-down" : "") << " ("
    << c.src.colors.size() << " colours) -> " << c.dst.width << "x" << c.dst.height << "x" << c.dst.bpp << " ("
    << c.dst.colors.size() << " colours); mode " << c.call.mode << " rop " << std::hex << c.call.rop << std::dec
    << "; dest " << c.call.xDest << "," << c.call.yDest << " " << c.call.wDest << "x" << c.call.hDest << "; src "
    << c.call.xSrc << "," << c.call.ySrc << " " << c.call.wSrc << "x" << c.call.hSrc << "; brush origin "
    << c.call.brushOrg.x << "," << c.call.brushOrg.y;
  if (c.clipped)
    s << "; clip " << c.call.clip.left << "," << c.call.clip.top << "-" << c.call.clip.right << "," << c.call.clip.bottom;
  return s.str();
}

// Runs the case through StretchDIBits and the reference; true when the
// destination pixels agree.
void ExpectSamePixels(Case c) {
  Target target(c.dst);
  SetStretchBltMode(target.dc(), c.call.mode);
  SetBrushOrgEx(target.dc(), c.call.brushOrg.x, c.call.brushOrg.y, nullptr);
  HGDIOBJ oldBrush = SelectObject(target.dc(), CreateSolidBrush(c.call.brush));
  c.call.clip = RECT{0, 0, c.dst.width, c.dst.height};
  if (c.clipped) {
    RECT r = c.call.clip;
    r.left = c.call.clip.left = int(c.call.clip.right * 0.2);
    r.top = c.call.clip.top = int(c.call.clip.bottom * 0.3);
    r.right = c.call.clip.right = std::max(r.left, int(c.call.clip.right * 0.9));
    r.bottom = c.call.clip.bottom = std::max(r.top, int(c.call.clip.bottom * 0.8));
    IntersectClipRect(target.dc(), r.left, r.top, r.right, r.bottom);
  }
  Info info = InfoOf(c.src);
  const ref::Call& k = c.call;
  StretchDIBits(target.dc(), k.xDest, k.yDest, k.wDest, k.hDest, k.xSrc, k.ySrc, k.wSrc, k.hSrc, c.src.bits.data(),
                reinterpret_cast<BITMAPINFO*>(&info), DIB_RGB_COLORS, k.rop);
  DeleteObject(SelectObject(target.dc(), oldBrush));
  ref::Image expected = c.dst;
  ref::StretchDIBits(expected, c.src, c.call);
  const std::vector<uint8_t> got = target.Bits();
  // Only the bits of pixels count, not the padding of a row.
  size_t differing = 0, first = 0;
  const int rowBits = c.dst.width * c.dst.bpp;
  for (int y = 0; y < c.dst.height; ++y)
    for (int b = 0; b < rowBits; ++b) {
      const size_t byte = size_t(y) * c.dst.stride + size_t(b / 8);
      const int bit = 7 - b % 8;
      if (((got[byte] ^ expected.bits[byte]) >> bit & 1) && differing++ == 0) first = byte;
    }
  EXPECT_EQ(differing, 0u) << Describe(c) << "; first differing byte " << first;
}

constexpr int kDepths[] = {1, 4, 8, 24, 32};
constexpr int kModes[] = {COLORONCOLOR, HALFTONE, BLACKONWHITE, WHITEONBLACK};
constexpr DWORD kMergeCopy = 0x00C000CA;  // pattern AND source
constexpr DWORD kRops[] = {SRCCOPY, SRCCOPY, SRCAND, SRCPAINT, SRCINVERT, NOTSRCCOPY, MERGEPAINT, kMergeCopy};

Case RandomCase(std::mt19937& rng, int maxW, int maxH) {
  Case c;
  const int sw = 1 + int(rng() % maxW), sh = 1 + int(rng() % maxH);
  const int dw = 1 + int(rng() % maxW), dh = 1 + int(rng() % maxH);
  c.src = RandomImage(rng, sw, sh, kDepths[rng() % 5], true);
  c.dst = RandomImage(rng, dw, dh, kDepths[rng() % 5], false);
  ref::Call& k = c.call;
  k.mode = kModes[rng() % 4];
  k.rop = kRops[rng() % std::size(kRops)];
  k.brushOrg = POINT{int(rng() % 19) - 9, int(rng() % 19) - 9};
  k.brush = RGB(BYTE(rng()), BYTE(rng()), BYTE(rng()));
  // Mostly the whole source into the whole destination; sometimes parts,
  // rectangles reaching outside, or mirrored.
  k.xDest = 0, k.yDest = 0, k.wDest = dw, k.hDest = dh;
  k.xSrc = 0, k.ySrc = 0, k.wSrc = sw, k.hSrc = sh;
  if (rng() % 3 == 0) {
    k.xDest = int(rng() % dw) - dw / 4, k.yDest = int(rng() % dh) - dh / 4;
    k.wDest = 1 + int(rng() % (2 * dw)), k.hDest = 1 + int(rng() % (2 * dh));
    k.xSrc = int(rng() % sw) - sw / 4, k.ySrc = int(rng() % sh) - sh / 4;
    k.wSrc = 1 + int(rng() % sw), k.hSrc = 1 + int(rng() % sh);
  }
  if (rng() % 6 == 0) k.xDest += k.wDest - 1, k.wDest = -k.wDest;
  if (rng() % 6 == 0) k.yDest += k.hDest - 1, k.hDest = -k.hDest;
  if (rng() % 8 == 0) k.wSrc = -k.wSrc;
  if (rng() % 8 == 0) k.hSrc = -k.hSrc;
  c.clipped = rng() % 5 == 0;
  return c;
}

}  // namespace

TEST(StretchDIBits, RandomPicturesGiveTheReferencePixels) {
  std::mt19937 rng(2024);
  for (int i = 0; i < 3000; ++i) ExpectSamePixels(RandomCase(rng, i % 10 == 0 ? 300 : 70, i % 10 == 0 ? 90 : 40));
}

TEST(StretchDIBits, EveryDepthAndModeGivesTheReferencePixels) {
  // Each pairing once on its own, whole picture to whole picture, shrinking
  // and growing.
  std::mt19937 rng(7);
  for (int s : kDepths)
    for (int d : kDepths)
      for (int mode : kModes)
        for (const auto& size : {std::pair{97, 61}, std::pair{23, 13}}) {
          Case c;
          c.src = RandomImage(rng, 61, 37, s, true);
          c.dst = RandomImage(rng, size.first, size.second, d, false);
          c.call.mode = mode;
          c.call.wDest = size.first, c.call.hDest = size.second;
          c.call.wSrc = 61, c.call.hSrc = 37;
          c.call.brushOrg = POINT{3, -2};
          ExpectSamePixels(c);
        }
}

TEST(StretchDIBits, FaxPagesGiveTheReferencePixels) {
  // A page's worth of rows: the sizes the editor and the benchmarks use,
  // large enough to be split over threads.
  std::mt19937 rng(11);
  const struct {
    int sw, sh, sbpp, dw, dh, dbpp, mode;
  } cases[] = {
      {1728, 500, 1, 864, 250, 1, COLORONCOLOR},   {1728, 500, 1, 864, 250, 24, HALFTONE},
      {1728, 500, 1, 576, 166, 24, HALFTONE},      {1728, 500, 1, 1000, 301, 32, HALFTONE},
      {1728, 400, 8, 1728, 400, 1, HALFTONE},      {1728, 300, 1, 1728, 300, 24, COLORONCOLOR},
      {1728, 300, 1, 3456, 600, 1, COLORONCOLOR},  {1728, 500, 1, 432, 125, 1, HALFTONE},
      {1728, 500, 1, 864, 250, 8, HALFTONE},       {1728, 300, 24, 700, 200, 1, HALFTONE},
      {1728, 500, 1, 864, 250, 1, BLACKONWHITE},   {1728, 500, 8, 611, 233, 24, HALFTONE},
  };
  for (const auto& p : cases) {
    Case c;
    c.src = RandomImage(rng, p.sw, p.sh, p.sbpp, false);
    c.dst = RandomImage(rng, p.dw, p.dh, p.dbpp, false);
    if (p.sbpp == 1) c.src.colors = {RGBQUAD{0, 0, 0, 0}, RGBQUAD{255, 255, 255, 0}};
    if (p.dbpp == 1) c.dst.colors = {RGBQUAD{0, 0, 0, 0}, RGBQUAD{255, 255, 255, 0}};
    c.call.mode = p.mode;
    c.call.wDest = p.dw, c.call.hDest = p.dh;
    c.call.wSrc = p.sw, c.call.hSrc = p.sh;
    ExpectSamePixels(c);
    // The same mirrored and clipped.
    c.call.xDest = p.dw - 1, c.call.wDest = -p.dw;
    c.clipped = true;
    ExpectSamePixels(c);
  }
}

namespace {

// Pixel X, Y of a DIB's rows (bottom-up): a palette index, or 0xRRGGBB.
uint32_t PixelOf(const std::vector<uint8_t>& Bits, int Stride, int Height, int X, int Y, int Bpp) {
  const uint8_t* row = Bits.data() + size_t(Height - 1 - Y) * size_t(Stride);
  switch (Bpp) {
    case 1:
      return row[X / 8] >> (7 - X % 8) & 1;
    case 8:
      return row[X];
    default:
      return uint32_t(row[3 * X + 2]) << 16 | uint32_t(row[3 * X + 1]) << 8 | row[3 * X];
  }
}

// An image of one colour: 0xRRGGBB, or for a paletted depth the entry
// that holds it in a black-to-white grey table.
ref::Image Uniform(int W, int H, int Bpp, uint32_t Rgb) {
  ref::Image img;
  img.width = W, img.height = H, img.bpp = Bpp;
  img.stride = StrideOf(W, Bpp);
  img.bits.assign(size_t(img.stride) * H, 0);
  if (Bpp <= 8) {
    const size_t n = size_t(1) << Bpp;
    for (size_t i = 0; i < n; ++i) {
      const BYTE g = BYTE(i * 255 / (n - 1));
      img.colors.push_back(RGBQUAD{g, g, g, 0});
    }
  }
  for (int y = 0; y < H; ++y)
    for (int x = 0; x < W; ++x) {
      uint8_t* row = img.bits.data() + size_t(y) * img.stride;
      if (Bpp == 1) {
        if (Rgb != 0) row[x / 8] |= uint8_t(0x80 >> x % 8);
      } else if (Bpp == 8) {
        row[x] = uint8_t(Rgb & 0xFF);  // a grey: its level is its index
      } else {
        row[3 * x] = uint8_t(Rgb), row[3 * x + 1] = uint8_t(Rgb >> 8), row[3 * x + 2] = uint8_t(Rgb >> 16);
      }
    }
  return img;
}

}  // namespace

// A picture of one colour stays that colour in every stretch mode, whatever
// the box shapes: a box of one pixel still counts (BLACKONWHITE), and boxes
// that share source columns, as when a picture grows across while it
// shrinks down, each count all their pixels.
TEST(StretchDIBits, OneColourPicturesKeepTheirColourInEveryMode) {
  const std::pair<int, int> shapes[] = {{100, 99}, {99, 100}, {200, 50}, {50, 200}, {150, 80},
                                        {50, 50},  {100, 1},  {1, 100},  {333, 7}};
  for (int sBpp : {1, 8, 24})
    for (int dBpp : {1, 8, 24})
      for (int mode : kModes)
        for (uint32_t rgb : {0x000000u, 0xFFFFFFu, 0x808080u})
          for (const auto& [w, h] : shapes) {
            // Mid grey exists exactly only where neither side is 1-bit.
            if (rgb == 0x808080 && (sBpp == 1 || dBpp == 1)) continue;
            Case c;
            c.src = Uniform(100, 100, sBpp, rgb);
            // Start the destination in another colour, so that a pixel left
            // alone shows.
            c.dst = Uniform(w, h, dBpp, rgb == 0 ? 0xFFFFFF : 0);
            c.call.mode = mode;
            c.call.wDest = w, c.call.hDest = h;
            c.call.wSrc = 100, c.call.hSrc = 100;
            Target target(c.dst);
            SetStretchBltMode(target.dc(), mode);
            Info info = InfoOf(c.src);
            StretchDIBits(target.dc(), 0, 0, w, h, 0, 0, 100, 100, c.src.bits.data(),
                          reinterpret_cast<BITMAPINFO*>(&info), DIB_RGB_COLORS, SRCCOPY);
            const uint32_t want = dBpp == 1 ? (rgb != 0) : dBpp == 8 ? (rgb & 0xFF) : rgb;
            const std::vector<uint8_t> got = target.Bits();
            int wrong = 0;
            for (int y = 0; y < h; ++y)
              for (int x = 0; x < w; ++x) wrong += PixelOf(got, c.dst.stride, h, x, y, dBpp) != want;
            EXPECT_EQ(wrong, 0) << std::hex << rgb << std::dec << " " << sBpp << "-bit 100x100 -> " << dBpp
                                << "-bit " << w << "x" << h << ", mode " << mode << ": " << wrong << " of " << w * h
                                << " pixels differ";
            // The reference engine gives the same.
            ExpectSamePixels(c);
          }
}
