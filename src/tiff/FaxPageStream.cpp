#include "FaxPageStream.h"

#include <corvane/common/ErrorNumbers.h>

#include <tiffio.h>

#include <algorithm>
#include <cstring>

namespace corvane::tiff {

namespace {

void cfPut16(uint8_t* p, uint16_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
}

void cfPut32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}

uint32_t cfGet32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
         static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24;
}

struct TWrapperEntry {
  uint16_t Tag;
  uint16_t Type;
  uint32_t Value;  // 0xFFFFFFFF: the code stream's length
};

constexpr uint16_t kShort = 3, kLong = 4, kRational = 5;
constexpr uint32_t kStreamLength = 0xFFFFFFFF;
constexpr uint32_t kXResolutionAt = 170, kYResolutionAt = 178;

// The directory of the received-page wrapper, in tag order (TIFF 6.0
// requires ascending tags). No T4Options: one-dimensional coding.
constexpr TWrapperEntry kWrapperEntries[] = {
    {TIFFTAG_SUBFILETYPE, kLong, 0},
    {TIFFTAG_IMAGEWIDTH, kShort, CFaxPageWidth},
    {TIFFTAG_IMAGELENGTH, kShort, CFaxMaxReceivedLines},
    {TIFFTAG_BITSPERSAMPLE, kShort, 1},
    {TIFFTAG_COMPRESSION, kShort, COMPRESSION_CCITTFAX3},
    {TIFFTAG_PHOTOMETRIC, kShort, PHOTOMETRIC_MINISBLACK},
    {TIFFTAG_STRIPOFFSETS, kLong, CFaxWrapperSize},
    {TIFFTAG_SAMPLESPERPIXEL, kShort, 1},
    {TIFFTAG_ROWSPERSTRIP, kLong, CFaxMaxReceivedLines},
    {TIFFTAG_STRIPBYTECOUNTS, kLong, kStreamLength},
    {TIFFTAG_XRESOLUTION, kRational, kXResolutionAt},
    {TIFFTAG_YRESOLUTION, kRational, kYResolutionAt},
    {TIFFTAG_RESOLUTIONUNIT, kShort, RESUNIT_INCH},
};
static_assert(10 + 12 * std::size(kWrapperEntries) + 4 == kXResolutionAt);
static_assert(kYResolutionAt + 8 == CFaxWrapperSize);

// RTC, six EOLs (T.4 4.1.4), most significant bit first. The zero bits
// that pad the last line to a whole byte are fill before the first EOL.
constexpr uint8_t kRtc[] = {0x00, 0x10, 0x01, 0x00, 0x10, 0x01, 0x00, 0x10, 0x01};

constexpr uint64_t kEveryByte = 0x0101010101010101;

// Reverses the bits of each of the eight bytes of W.
constexpr uint64_t cfReverseEachByte(uint64_t W) {
  W = (W >> 1 & 0x5555555555555555) | (W & 0x5555555555555555) << 1;
  W = (W >> 2 & 0x3333333333333333) | (W & 0x3333333333333333) << 2;
  return (W >> 4 & 0x0F0F0F0F0F0F0F0F) | (W & 0x0F0F0F0F0F0F0F0F) << 4;
}

// Whether a byte of W is DLE: a byte of W ^ DLE.. is zero.
constexpr bool cfHoldsDle(uint64_t W) {
  const uint64_t x = W ^ kEveryByte * CDLE;
  return ((x - kEveryByte) & ~x & kEveryByte * 0x80) != 0;
}

static_assert(cfReverseEachByte(0x8001402010080402) == 0x0180020408102040);
static_assert(cfHoldsDle(0x0000001000000000) && !cfHoldsDle(0x1111010120200808) && !cfHoldsDle(0));

// Writes the Count bytes at From to To bit-reversed, a DLE twice when
// DoubleDLE; returns the end of what it wrote. Eight bytes at a time: a
// word with no DLE after reversal is stored whole.
template <bool DoubleDLE>
uint8_t* cfModemBytes(const uint8_t* From, size_t Count, uint8_t* To) {
  size_t i = 0;
  for (; i + 8 <= Count; i += 8) {
    uint64_t w;
    std::memcpy(&w, From + i, 8);
    w = cfReverseEachByte(w);
    if (!DoubleDLE || !cfHoldsDle(w)) {
      std::memcpy(To, &w, 8);
      To += 8;
      continue;
    }
    uint8_t bytes[8];
    std::memcpy(bytes, &w, 8);
    for (uint8_t b : bytes) {
      *To++ = b;
      if (b == CDLE) *To++ = b;
    }
  }
  for (; i < Count; ++i) {
    const uint8_t b = CBitReverse[From[i]];
    *To++ = b;
    if (DoubleDLE && b == CDLE) *To++ = b;
  }
  return To;
}

// Finds RTC in the code stream (most significant bit first) as the first
// pair of EOLs with no line between them: in one-dimensional coding every
// line holds at least one code, so two EOLs in a row only occur in RTC. The
// data is ended after the second EOL of the pair, whose final 1 bit is moved
// to the last bit of its byte (the zeros before it are fill, T.4 4.1.2), so
// that RTC's further EOLs and whatever followed the page are dropped.
// Returns the number of lines before RTC (the EOLs before the pair), or -1
// when there is no RTC; Size is then the data's new length.
int32_t cfCutAtRtc(uint8_t* Data, uint32_t& Size) {
  uint32_t zeros = 0;
  int32_t eols = 0;
  bool afterEol = false;
  for (uint32_t i = 0; i < Size; ++i) {
    for (int bit = 7; bit >= 0; --bit) {
      if ((Data[i] >> bit & 1) == 0) {
        ++zeros;
        continue;
      }
      const bool eol = zeros >= 11;
      if (eol && afterEol) {
        Data[i] = static_cast<uint8_t>((Data[i] & ~((2u << bit) - 1)) | 1);
        Size = i + 1;
        return eols - 1;
      }
      eols += eol;
      afterEol = eol;
      zeros = 0;
    }
  }
  return -1;
}

}  // namespace

int32_t gfTiffToModemStream(const TMemoryStream& TiffFile, TMemoryStream& Dest, bool DoubleDLE) {
  const std::vector<uint8_t>& file = TiffFile.Bytes();
  if (file.size() < 8) return errFailed;
  const uint32_t directory = cfGet32(file.data() + 4);
  if (directory < 8 || directory > file.size()) return errFailed;
  const size_t data = directory - 8;
  // Room for every byte doubled; the stream is cut to its length after.
  const size_t room = (data + sizeof kRtc) * (DoubleDLE ? 2 : 1);
  Dest.SetSize(static_cast<int64_t>(room));
  auto* const out = static_cast<uint8_t*>(Dest.Memory());
  uint8_t* end = out;
  auto put = [&](const uint8_t* From, size_t Count) {
    end = DoubleDLE ? cfModemBytes<true>(From, Count, end) : cfModemBytes<false>(From, Count, end);
  };
  put(file.data() + 8, data);
  put(kRtc, sizeof kRtc);
  Dest.SetSize(end - out);
  Dest.SetPosition(end - out);
  return 0;
}

int32_t gfBuildReceivedPageWrapper(TStream* Stream, int32_t Offset, bool Fine, TMemoryStream& Wrapper) {
  const int64_t size = Stream->Size();
  const int64_t from = std::clamp<int64_t>(Offset, 0, std::max<int64_t>(size, 0));
  auto length = static_cast<uint32_t>(std::max<int64_t>(size - from, 0));

  std::vector<uint8_t> file(CFaxWrapperSize + length);
  int32_t lines = -1;
  if (length > 0) {
    Stream->SetPosition(from);
    uint8_t* data = file.data() + CFaxWrapperSize;
    uint32_t got = 0;
    while (got < length) {
      const int32_t n = Stream->Read(data + got, static_cast<int32_t>(std::min<uint32_t>(length - got, 1u << 30)));
      if (n <= 0) break;
      got += static_cast<uint32_t>(n);
    }
    cfModemBytes<false>(data, length, data);  // in place: no byte is doubled
    // RTC and what follows it (noise after the carrier) are not part of the
    // page.
    lines = cfCutAtRtc(data, length);
    file.resize(CFaxWrapperSize + length);
  }
  uint8_t* p = file.data();
  p[0] = 'I';
  p[1] = 'I';
  cfPut16(p + 2, 42);
  cfPut32(p + 4, 8);
  cfPut16(p + 8, static_cast<uint16_t>(std::size(kWrapperEntries)));
  uint8_t* e = p + 10;
  for (const TWrapperEntry& entry : kWrapperEntries) {
    cfPut16(e, entry.Tag);
    cfPut16(e + 2, entry.Type);
    cfPut32(e + 4, 1);
    const uint32_t value = entry.Value == kStreamLength ? length : entry.Value;
    if (entry.Type == kShort)
      cfPut16(e + 8, static_cast<uint16_t>(value));  // a SHORT sits left-justified in the field
    else
      cfPut32(e + 8, value);
    e += 12;
  }
  cfPut32(e, 0);  // no further directory
  cfPut32(p + kXResolutionAt, 200);
  cfPut32(p + kXResolutionAt + 4, 1);
  cfPut32(p + kYResolutionAt, Fine ? 200 : 100);
  cfPut32(p + kYResolutionAt + 4, 1);

  Wrapper.SetSize(0);
  Wrapper.WriteBuffer(file.data(), static_cast<int32_t>(file.size()));
  Wrapper.SetPosition(0);
  return lines;
}

int32_t gfReceivedPageLines(int32_t LinesReadValue, int32_t LinesBeforeRtc) {
  const int32_t kept = LinesReadValue - 1;
  return LinesBeforeRtc >= 0 ? std::min(kept, LinesBeforeRtc) : kept;
}

int32_t gfEncodeFaxRows(const std::vector<uint8_t>& Rows, TMemoryStream& Dest, bool DoubleDLE) {
  TTiffPageFormat format;
  format.Width = CFaxPageWidth;
  format.Height = static_cast<uint32_t>(Rows.size() / CFaxBytesPerRow);
  format.Compression = tcGroup3_1d;
  format.RowsPerStrip = static_cast<int32_t>(std::clamp<uint32_t>(format.Height, 1, 4096));
  format.Photometric = PHOTOMETRIC_MINISWHITE;
  format.XResolution = 200;
  format.YResolution = 200;
  TMemoryStream file;
  const int32_t error = gfWriteTiffPage(&file, omWrite, format, [&](uint32_t Row, std::vector<uint8_t>& Scratch) {
    std::memcpy(Scratch.data(), Rows.data() + Row * CFaxBytesPerRow, CFaxBytesPerRow);
    return Scratch.data();
  });
  if (error != 0) return error;
  return gfTiffToModemStream(file, Dest, DoubleDLE);
}

int32_t gfDecodeFaxRows(TStream* Stream, int32_t Offset, std::vector<uint8_t>& Rows) {
  TMemoryStream wrapper;
  const int32_t sent = gfBuildReceivedPageWrapper(Stream, Offset, false, wrapper);
  void* h = TIFFOpen(&wrapper, omRead);
  if (h == nullptr) return errTiffRead;
  Rows.assign(static_cast<size_t>(CFaxMaxReceivedLines) * CFaxBytesPerRow, 0);
  int32_t lines = 1;
  try {
    gfReadFaxCodedRows(h, CFaxMaxReceivedLines, true, [&](uint32_t Row, const uint8_t* Data) {
      // Photometric 1 of a CCITT page is read as min-is-white: a set bit is black.
      std::memcpy(Rows.data() + Row * CFaxBytesPerRow, Data, CFaxBytesPerRow);
    }, lines);
  } catch (...) {
    TIFFClose(h);
    throw;
  }
  TIFFClose(h);
  if (lines < 2) {
    Rows.clear();
    return errFaxPageError;
  }
  Rows.resize(static_cast<size_t>(gfReceivedPageLines(lines, sent)) * CFaxBytesPerRow);
  return 0;
}

}  // namespace corvane::tiff
