// Our own BMP reader: parses a BMP held in memory and decodes its rows into
// DIB memory. Every offset and size the file states is checked against the
// bytes really present before it is used.
#pragma once

#include <corvane/platform/gdi/GdiTypes.h>

#include <cstdint>
#include <string>
#include <vector>

namespace corvane::graphics::bmp {

struct BmpInfo {
  int32_t width = 0;
  int32_t height = 0;  // rows; topDown tells the order in the file
  bool topDown = false;
  int bitCount = 0;           // as stored: 1, 4, 8, 16, 24 or 32
  uint32_t compression = 0;  // BI_RGB, BI_RLE8, BI_RLE4 or BI_BITFIELDS (6, with alpha, is taken as 3)
  // Where red, green, blue and alpha lie in a 16- or 32-bit pixel (alpha 0:
  // none); set for BI_RGB too (5-5-5 and 8-8-8).
  uint32_t masks[4] = {};
  int32_t xPelsPerMeter = 0;
  int32_t yPelsPerMeter = 0;
  std::vector<platform::gdi::RGBQUAD> colors;  // 2^bitCount entries for paletted images
  size_t pixelOffset = 0;
};

// Bits per pixel of the image the pixels are decoded into: 16- and 32-bit
// files become 24-bit.
inline int ImageBitCount(const BmpInfo& info) { return info.bitCount > 8 ? 24 : info.bitCount; }

// Reads the header and colour table; "" on success, else why the file is refused.
std::string ReadHeader(const std::vector<uint8_t>& file, BmpInfo& info);
// Decodes the pixels into bottom-up rows of `stride` bytes (height rows) of
// ImageBitCount(info) bits a pixel;
// "" on success.
std::string DecodePixels(const std::vector<uint8_t>& file, const BmpInfo& info, uint8_t* bits, int32_t stride);

}  // namespace corvane::graphics::bmp
