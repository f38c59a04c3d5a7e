// The modem page stream of a fax page and its conversion to and from TIFF.
//
// A page travels to a Class 1 modem as ITU-T T.4 one-dimensional coding
// (Modified Huffman), 1728 pixels a line, each line preceded by an EOL and
// no fill bits, with RTC (six EOLs, T.4 4.1.4) after the last line. The
// first bit on the line is the least significant bit of each byte, so every
// byte of libtiff's (most significant bit first) coding is bit-reversed; with
// DoubleDLE a data byte DLE (16) is sent twice (T.31 transparency; the
// closing DLE ETX is the fax engine's). libtiff's Group 3 codec is the coder
// in both directions:
// - sending: the page is written as a one-strip CCITT Group 3 TIFF whose
//   image data runs from offset 8 up to its directory; those bytes and RTC
//   are the stream;
// - receiving: the received bytes are wrapped in a fixed 186-byte TIFF
//   header and directory (4595 lines, the longest page) and read line by
//   line; a run of five failed lines marks the end of the page, and the
//   line before that run is dropped too (it may be incomplete). A page sent
//   with RTC keeps exactly the lines before RTC: the data is cut at RTC and
//   the lines are counted by their EOLs.
#pragma once

#include "TiffPage.h"

#include <corvane/platform/vcl/Streams.h>

#include <array>
#include <cstdint>
#include <vector>

namespace corvane::tiff {

using platform::vcl::TMemoryStream;

inline constexpr uint32_t CFaxPageWidth = 1728;
inline constexpr uint32_t CFaxBytesPerRow = CFaxPageWidth / 8;
// Lines of the received-page wrapper: the longest page that can be received.
inline constexpr uint32_t CFaxMaxReceivedLines = 4595;
inline constexpr uint32_t CFaxWrapperSize = 186;
inline constexpr uint8_t CDLE = 16;

// Bit 0 <-> bit 7, bit 1 <-> bit 6, ...
inline constexpr std::array<uint8_t, 256> CBitReverse = [] {
  std::array<uint8_t, 256> t{};
  for (int i = 0; i < 256; ++i) {
    int r = 0;
    for (int b = 0; b < 8; ++b)
      if (i & (1 << b)) r |= 0x80 >> b;
    t[static_cast<size_t>(i)] = static_cast<uint8_t>(r);
  }
  return t;
}();

// Copies the image data of a one-page CCITT TIFF file (offset 8 up to its
// directory) into Dest from position 0, followed by RTC, bit-reversed, DLE
// doubled when asked; Dest ends with the stream. -1 when the file is not laid out so.
int32_t gfTiffToModemStream(const TMemoryStream& TiffFile, TMemoryStream& Dest, bool DoubleDLE);

// Builds the received-page wrapper around the bytes of Stream from Offset
// to its end: a little-endian TIFF with 13 directory entries, 1728 x 4595,
// Group 3 one-dimensional, 200 x 200 (Fine) or 200 x 100 dpi, the code
// stream bit-reversed at offset 186 and cut at RTC. Returns the number of
// lines before RTC, or -1 when the stream has none.
int32_t gfBuildReceivedPageWrapper(TStream* Stream, int32_t Offset, bool Fine, TMemoryStream& Wrapper);
// The lines a received page keeps: LinesRead - 1, and no more than were
// sent before RTC.
int32_t gfReceivedPageLines(int32_t LinesReadValue, int32_t LinesBeforeRtc);

// The same coding on plain rows (CFaxBytesPerRow bytes each, a set bit is
// black, as in the file). Encoding writes Rows.size() / CFaxBytesPerRow
// lines.
int32_t gfEncodeFaxRows(const std::vector<uint8_t>& Rows, TMemoryStream& Dest, bool DoubleDLE);
// Decoding gives the page's lines as a received page keeps them: 0, 314
// when fewer than two lines could be decoded, or 429 when the wrapper
// cannot be read.
int32_t gfDecodeFaxRows(TStream* Stream, int32_t Offset, std::vector<uint8_t>& Rows);

}  // namespace corvane::tiff
