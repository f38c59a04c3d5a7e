// The BMP reader: Windows "BM" files and the first bitmap of OS/2 "BA"
// arrays; OS/2 1.x (12-byte), Windows/OS/2 2.x (16 to 64-byte) and Windows
// V4/V5 (108/124-byte, what ImageMagick and GIMP write by default) info
// headers; 1, 4, 8, 16, 24 and 32 bits; uncompressed, RLE4, RLE8 and bit
// fields; bottom-up and top-down rows.
#include "BmpReader.h"

#include <algorithm>
#include <cstring>

namespace corvane::graphics::bmp {

namespace gdi = corvane::platform::gdi;

namespace {

// Pixel memory we are willing to fill from one file (a fax page at 8 bits
// takes 3.8 MB); a header beyond it is taken as lying.
constexpr int64_t kMaxPixelBytes = int64_t(256) << 20;

class Bytes {
 public:
  explicit Bytes(const std::vector<uint8_t>& data) : d_(data) {}
  bool Has(size_t at, size_t n) const { return at <= d_.size() && n <= d_.size() - at; }
  uint16_t U16(size_t at) const { return static_cast<uint16_t>(d_[at] | (d_[at + 1] << 8)); }
  uint32_t U32(size_t at) const {
    return d_[at] | (d_[at + 1] << 8) | (d_[at + 2] << 16) | (static_cast<uint32_t>(d_[at + 3]) << 24);
  }
  int32_t I32(size_t at) const { return static_cast<int32_t>(U32(at)); }
  uint8_t operator[](size_t at) const { return d_[at]; }
  const uint8_t* Ptr(size_t at) const { return d_.data() + at; }
  size_t size() const { return d_.size(); }

 private:
  const std::vector<uint8_t>& d_;
};

int64_t StrideOf(int64_t width, int bpp) { return ((width * bpp + 31) & ~int64_t(31)) / 8; }

}  // namespace

std::string ReadHeader(const std::vector<uint8_t>& file, BmpInfo& info) {
  Bytes b(file);
  size_t start = 0;
  if (!b.Has(0, 14)) return "file too short";
  if (b[0] == 'B' && b[1] == 'A') {
    start = 14;  // an OS/2 bitmap array: its first bitmap follows the array header
    if (!b.Has(start, 14)) return "less bitmaps in file than index requested";
  }
  if (b[start] != 'B' || b[start + 1] != 'M') return "not a bitmap";
  uint32_t offBits = b.U32(start + 10);
  size_t hdr = start + 14;
  if (!b.Has(hdr, 4)) return "cbFix bad";
  uint32_t cbFix = b.U32(hdr);
  if (cbFix != 12 && (cbFix < 16 || cbFix > 64) && cbFix != 108 && cbFix != 124) return "cbFix bad";
  if (!b.Has(hdr, cbFix)) return "cbFix bad";
  // The V2/V3 (52/56) and V4/V5 headers carry their masks inside; OS/2's
  // 64-byte one has other fields there.
  const bool masksInside = cbFix == 52 || cbFix == 56 || cbFix >= 108;
  int64_t width, height;
  int planes;
  if (cbFix == 12) {
    width = b.U16(hdr + 4);
    height = static_cast<int16_t>(b.U16(hdr + 6));
    planes = b.U16(hdr + 8);
    info.bitCount = b.U16(hdr + 10);
    info.compression = gdi::BI_RGB;
  } else {
    // Fields beyond the stated size of a short OS/2 2.x header are zero.
    uint8_t full[124] = {};
    std::memcpy(full, file.data() + hdr, cbFix);
    auto u16 = [&](int at) { return static_cast<uint16_t>(full[at] | (full[at + 1] << 8)); };
    auto u32 = [&](int at) {
      return static_cast<uint32_t>(full[at] | (full[at + 1] << 8) | (full[at + 2] << 16) | (uint32_t(full[at + 3]) << 24));
    };
    width = static_cast<int32_t>(u32(4));
    height = static_cast<int32_t>(u32(8));
    planes = u16(12);
    info.bitCount = u16(14);
    info.compression = u32(16);
    if (cbFix >= 32) {
      info.xPelsPerMeter = static_cast<int32_t>(u32(24));
      info.yPelsPerMeter = static_cast<int32_t>(u32(28));
    }
  }
  if (planes != 1) return "number of bitmap planes is not 1";
  if (info.bitCount != 1 && info.bitCount != 4 && info.bitCount != 8 && info.bitCount != 16 && info.bitCount != 24 &&
      info.bitCount != 32)
    return "bit count not 1, 4, 8, 16, 24 or 32";
  constexpr uint32_t kAlphaBitFields = 6;  // BI_ALPHABITFIELDS: bit fields with an alpha mask
  if (info.compression == kAlphaBitFields) info.compression = gdi::BI_BITFIELDS;
  bool rle = info.compression == gdi::BI_RLE8 || info.compression == gdi::BI_RLE4;
  size_t table = hdr + cbFix;
  if (info.compression == gdi::BI_BITFIELDS) {
    if (info.bitCount != 16 && info.bitCount != 32) return "bit fields need 16 or 32 bits";
    size_t at = hdr + 40;
    if (!masksInside) {  // the masks follow a 40-byte header
      size_t count = b.U32(hdr + 16) == kAlphaBitFields ? 4 : 3;
      at = table;
      if (!b.Has(at, 4 * count)) return "bit fields truncated";
      table += 4 * count;
      for (size_t i = 0; i < count; ++i) info.masks[i] = b.U32(at + 4 * i);
    } else {
      for (size_t i = 0; i < (cbFix >= 56 ? 4u : 3u); ++i) info.masks[i] = b.U32(at + 4 * i);
    }
    uint32_t all = 0;
    for (uint32_t m : info.masks) {
      if (all & m) return "bit fields overlap";
      all |= m;
    }
    if (info.bitCount == 16 && all > 0xFFFF) return "bit fields outside the pixel";
    if ((info.masks[0] | info.masks[1] | info.masks[2]) == 0) return "bit fields empty";
  } else if (info.bitCount == 16) {
    info.masks[0] = 0x7C00, info.masks[1] = 0x03E0, info.masks[2] = 0x001F;
  } else if (info.bitCount == 32) {
    info.masks[0] = 0xFF0000, info.masks[1] = 0xFF00, info.masks[2] = 0xFF;
  }
  if (info.bitCount == 16 || info.bitCount == 32) {
    if (info.compression != gdi::BI_RGB && info.compression != gdi::BI_BITFIELDS)
      return "compression type not uncompressed or bit fields";
  } else if (info.compression != gdi::BI_RGB && !rle) {
    return "compression type not uncompressed, RLE4 or RLE8";
  }
  if ((info.compression == gdi::BI_RLE8 && info.bitCount != 8) || (info.compression == gdi::BI_RLE4 && info.bitCount != 4))
    return "compression type not uncompressed, RLE4 or RLE8";
  info.topDown = height < 0;
  if (info.topDown && rle) return "compressed bitmaps are bottom-up";
  height = height < 0 ? -height : height;
  if (width <= 0 || height <= 0) return "bad size";
  if (std::max(StrideOf(width, info.bitCount), StrideOf(width, ImageBitCount(info))) * height > kMaxPixelBytes)
    return "bad size";
  info.width = static_cast<int32_t>(width);
  info.height = static_cast<int32_t>(height);

  if (info.bitCount <= 8) {
    uint32_t full = 1u << info.bitCount;
    uint32_t count = full;
    if (cbFix >= 36) {
      uint32_t used = b.U32(hdr + 32);
      if (used > full) return "palette too large";
      if (used > 0) count = used;
    }
    size_t entry = cbFix == 12 ? 3 : 4;
    if (!b.Has(table, count * entry)) return "colour table truncated";
    info.colors.assign(full, gdi::RGBQUAD{});
    for (uint32_t i = 0; i < count; ++i) {
      size_t at = table + i * entry;
      info.colors[i] = gdi::RGBQUAD{b[at], b[at + 1], b[at + 2], 0};
    }
    table += count * entry;
  }
  // The pixels start where the file header says; an offset of 0 (or one
  // inside the headers) means right after the colour table.
  info.pixelOffset = offBits >= table && offBits < file.size() ? offBits : table;
  if (info.pixelOffset >= file.size()) return "no pixel data";
  return std::string();
}

namespace {

std::string DecodeRgb(Bytes b, const BmpInfo& info, uint8_t* bits, int32_t stride) {
  int64_t rowBytes = StrideOf(info.width, info.bitCount);
  if (!b.Has(info.pixelOffset, static_cast<size_t>(rowBytes * info.height))) return "pixel data truncated";
  size_t used = static_cast<size_t>(std::min<int64_t>(rowBytes, stride));
  for (int32_t r = 0; r < info.height; ++r) {
    // Row r of the file is bottom-up unless the file is top-down.
    int32_t target = info.topDown ? info.height - 1 - r : r;
    std::memcpy(bits + static_cast<size_t>(target) * stride,
                b.Ptr(info.pixelOffset + static_cast<size_t>(r * rowBytes)), used);
  }
  return std::string();
}

// One channel of a bit-field pixel scaled to 8 bits: a short field's bits
// repeated (5 bits abcde give abcdeabc, so full is 255), a long one cut.
struct Channel {
  uint32_t mask = 0;
  int shift = 0;
  int bits = 0;
  explicit Channel(uint32_t m) : mask(m) {
    if (!m) return;
    shift = __builtin_ctz(m);
    bits = 32 - __builtin_clz(m >> shift);
  }
  uint8_t Of(uint32_t px) const {
    if (!bits) return 0;
    uint64_t v = (px & mask) >> shift, out = 0;
    int filled = 0;
    for (; filled < 8; filled += bits) out = (out << bits) | v;
    return static_cast<uint8_t>(out >> (filled - 8));
  }
  bool Used() const { return bits != 0; }
};

// 16- and 32-bit pixels into 24-bit BGR rows. Where the file has an alpha
// field that is used anywhere, pixels are laid over white (a transparent
// part of a picture is paper); an alpha field of zeros everywhere is taken
// as unused, as many writers leave it.
std::string DecodeBitFields(Bytes b, const BmpInfo& info, uint8_t* bits, int32_t stride) {
  int64_t rowBytes = StrideOf(info.width, info.bitCount);
  if (!b.Has(info.pixelOffset, static_cast<size_t>(rowBytes * info.height))) return "pixel data truncated";
  const Channel red(info.masks[0]), green(info.masks[1]), blue(info.masks[2]), alpha(info.masks[3]);
  const size_t bytes = info.bitCount / 8;
  auto pixel = [&](int32_t r, int32_t x) {
    const uint8_t* p = b.Ptr(info.pixelOffset + static_cast<size_t>(r * rowBytes) + x * bytes);
    return bytes == 2 ? uint32_t(p[0] | p[1] << 8) : uint32_t(p[0] | p[1] << 8 | p[2] << 16 | uint32_t(p[3]) << 24);
  };
  bool useAlpha = false;
  for (int32_t r = 0; alpha.Used() && r < info.height && !useAlpha; ++r)
    for (int32_t x = 0; x < info.width && !useAlpha; ++x) useAlpha = (pixel(r, x) & alpha.mask) != 0;
  for (int32_t r = 0; r < info.height; ++r) {
    uint8_t* out = bits + static_cast<size_t>(info.topDown ? info.height - 1 - r : r) * stride;
    for (int32_t x = 0; x < info.width; ++x, out += 3) {
      uint32_t px = pixel(r, x);
      uint8_t c[3] = {blue.Of(px), green.Of(px), red.Of(px)};
      if (useAlpha) {
        unsigned a = alpha.Of(px);
        for (uint8_t& v : c) v = static_cast<uint8_t>((v * a + 255 * (255 - a) + 127) / 255);
      }
      std::memcpy(out, c, 3);
    }
  }
  return std::string();
}

std::string DecodeRle(Bytes b, const BmpInfo& info, uint8_t* bits, int32_t stride) {
  bool four = info.compression == gdi::BI_RLE4;
  size_t p = info.pixelOffset;
  int32_t x = 0, y = 0;  // y counts bottom-up rows, as stored
  auto put = [&](int32_t px, uint8_t v) {
    uint8_t* row = bits + static_cast<size_t>(y) * stride;
    if (four) {
      uint8_t& byte = row[px >> 1];
      byte = px & 1 ? static_cast<uint8_t>((byte & 0xF0) | (v & 0x0F)) : static_cast<uint8_t>((byte & 0x0F) | (v << 4));
    } else {
      row[px] = v;
    }
  };
  while (true) {
    if (!b.Has(p, 2)) return "pixel data truncated";
    uint8_t count = b[p], value = b[p + 1];
    p += 2;
    if (count > 0) {
      // An encoded run: count pixels of value (RLE4: its two nibbles in turn).
      if (y >= info.height || x + count > info.width) return "run overruns the bitmap";
      for (int i = 0; i < count; ++i) put(x + i, four ? (i & 1 ? value & 0x0F : value >> 4) : value);
      x += count;
      continue;
    }
    if (value == 0) {  // end of line
      x = 0;
      ++y;
      continue;
    }
    if (value == 1) return std::string();  // end of bitmap
    if (value == 2) {                      // delta
      if (!b.Has(p, 2)) return "pixel data truncated";
      x += b[p];
      y += b[p + 1];
      p += 2;
      if (x > info.width || y > info.height) return "delta outside the bitmap";
      continue;
    }
    // An absolute run of `value` pixels, padded to 16 bits.
    size_t bytes = four ? (value + 1) / 2 : value;
    if (!b.Has(p, bytes)) return "pixel data truncated";
    if (y >= info.height || x + value > info.width) return "run overruns the bitmap";
    for (int i = 0; i < value; ++i) put(x + i, four ? (i & 1 ? b[p + i / 2] & 0x0F : b[p + i / 2] >> 4) : b[p + i]);
    x += value;
    p += (bytes + 1) & ~size_t(1);
  }
}

}  // namespace

std::string DecodePixels(const std::vector<uint8_t>& file, const BmpInfo& info, uint8_t* bits, int32_t stride) {
  Bytes b(file);
  if (info.bitCount == 16 || info.bitCount == 32) return DecodeBitFields(b, info, bits, stride);
  if (info.compression == gdi::BI_RGB) return DecodeRgb(b, info, bits, stride);
  // Pixels an RLE bitmap skips keep index 0.
  std::memset(bits, 0, static_cast<size_t>(stride) * info.height);
  return DecodeRle(b, info, bits, stride);
}

}  // namespace corvane::graphics::bmp
