#include "UnitZtTiff.h"

#include <corvane/common/ErrorNumbers.h>
#include <corvane/platform/vcl/Exception.h>

#include <tiffio.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

namespace corvane::tiff {

using graphics::ccBW;
using graphics::ccColor16;
using graphics::ccColor256;
using graphics::ccGray16;
using graphics::ccGray256;
using graphics::ccTrueColor;
using graphics::TRgb;

const TZtGraphicClassInfo TTIFFGraphic::Class{"TTIFFGraphic", &graphics::CreateGraphicInstance<TTIFFGraphic>,
                                              &TZtGraphic::Class};
const vcl::TGraphicClassInfo TTIFFGraphic::VclClass{
    "TTIFFGraphic", [] { return static_cast<vcl::TGraphic*>(new TTIFFGraphic); }, &TZtGraphic::VclClass};

namespace {

// Which compressions each colour count may be written with, by TColorCount.
constexpr uint8_t Bit(TTIFFCompression c) { return static_cast<uint8_t>(1u << c); }
constexpr uint8_t kBasic = Bit(tcNone) | Bit(tcPackbits) | Bit(tcZLib);
constexpr uint8_t kAllowed[] = {
    static_cast<uint8_t>(0x7F & ~Bit(tcJPEG)),  // ccBW
    kBasic,                                     // ccGray16
    static_cast<uint8_t>(kBasic | Bit(tcJPEG)), // ccGray256
    kBasic,                                     // ccColor16
    kBasic,                                     // ccColor256
    static_cast<uint8_t>(kBasic | Bit(tcJPEG)), // ccTrueColor
};
static_assert(std::size(kAllowed) == ccTrueColor + 1);

bool IsCcitt(TTIFFCompression c) { return c == tcGroup3_1d || c == tcGroup3_2d || c == tcGroup4; }

// Copies Count bytes, each complemented, sixteen at a time (a vector
// register on any x86-64, whatever the optimisation level).
void cfCopyComplemented(uint8_t* To, const uint8_t* From, size_t Count) {
  using TBytes16 = uint8_t __attribute__((vector_size(16)));
  size_t i = 0;
  for (; i + 16 <= Count; i += 16) {
    TBytes16 v;
    std::memcpy(&v, From + i, 16);
    v = ~v;
    std::memcpy(To + i, &v, 16);
  }
  if (i + 8 <= Count) {
    uint64_t w;
    std::memcpy(&w, From + i, 8);
    w = ~w;
    std::memcpy(To + i, &w, 8);
    i += 8;
  }
  for (; i < Count; ++i) To[i] = static_cast<uint8_t>(~From[i]);
}

// The Compression tag of a page as a TTIFFCompression; false for a coding
// we do not read.
bool CompressionFromTag(uint16_t Tag, uint32_t T4Options, TTIFFCompression& Value) {
  switch (Tag) {
    case COMPRESSION_NONE: Value = tcNone; return true;
    case COMPRESSION_CCITTRLE:
    case COMPRESSION_CCITTRLEW: Value = tcGroup3_1d; return true;
    case COMPRESSION_CCITTFAX3: Value = (T4Options & GROUP3OPT_2DENCODING) ? tcGroup3_2d : tcGroup3_1d; return true;
    case COMPRESSION_CCITTFAX4: Value = tcGroup4; return true;
    case COMPRESSION_PACKBITS: Value = tcPackbits; return true;
    // Deflate under its registered code (8) and its early one (32946).
    case COMPRESSION_ADOBE_DEFLATE:
    case COMPRESSION_DEFLATE: Value = tcZLib; return true;
    case COMPRESSION_JPEG: Value = tcJPEG; return true;
    default: return false;
  }
}

uint16_t ClampDpi(int32_t Dpi) { return static_cast<uint16_t>(std::clamp<int32_t>(Dpi, 0, 65535)); }

// The tags of the current directory that loading needs.
struct TPageTags {
  uint32_t Width = 0, Height = 0;
  uint16_t Photometric = PHOTOMETRIC_MINISWHITE, Compression = 0, Bits = 1, Planar = 0;
  uint16_t Unit = RESUNIT_INCH;
  float X = 0, Y = 0;
  uint32_t T4Options = 0;
  int32_t RowsPerStrip = 16;
};

bool ReadTags(void* h, TPageTags& t) {
  if (TIFFGetField(h, TIFFTAG_IMAGEWIDTH, &t.Width) == 0) return false;
  if (TIFFGetField(h, TIFFTAG_IMAGELENGTH, &t.Height) == 0) return false;
  TIFFGetField(h, TIFFTAG_PHOTOMETRIC, &t.Photometric);
  if (TIFFGetField(h, TIFFTAG_COMPRESSION, &t.Compression) == 0) return false;
  TIFFGetField(h, TIFFTAG_BITSPERSAMPLE, &t.Bits);
  if (TIFFGetField(h, TIFFTAG_PLANARCONFIG, &t.Planar) == 0) return false;
  TIFFGetField(h, TIFFTAG_RESOLUTIONUNIT, &t.Unit);
  if (TIFFGetField(h, TIFFTAG_XRESOLUTION, &t.X) == 0) return false;
  if (TIFFGetField(h, TIFFTAG_YRESOLUTION, &t.Y) == 0) return false;
  TIFFGetField(h, TIFFTAG_GROUP3OPTIONS, &t.T4Options);
  uint32_t rps = 0;
  if (TIFFGetField(h, TIFFTAG_ROWSPERSTRIP, &rps) != 0) t.RowsPerStrip = static_cast<int32_t>(rps);
  return true;
}

}  // namespace

TTIFFGraphic::TTIFFGraphic() { FRowsPerStrip = 16; }

void TTIFFGraphic::Assign(vcl::TPersistent* Source) {
  TZtGraphic::Assign(Source);
  if (auto* tiff = dynamic_cast<TTIFFGraphic*>(Source)) FRowsPerStrip = tiff->FRowsPerStrip;
}

void TTIFFGraphic::NewImage(int32_t Width, int32_t Height, TColorCount AColorCount, const TMaxLogPalette* Palette,
                            uint16_t XDpi, uint16_t YDpi) {
  TZtGraphic::NewImage(Width, Height, AColorCount, Palette, XDpi, YDpi);
  FCompression = AColorCount == ccBW ? tcGroup3_1d : tcPackbits;
}

void TTIFFGraphic::SetCompression(TTIFFCompression Value) {
  const uint8_t allowed = ColorCount <= ccTrueColor ? kAllowed[ColorCount] : 0;
  if (Value > tcJPEG || (allowed & Bit(Value)) == 0)
    throw vcl::Exception("Ilegal Function Call: Compression not Supported.");
  FCompression = Value;
}

void TTIFFGraphic::SetRowsPerStrip(int32_t Value) { FRowsPerStrip = std::clamp<int32_t>(Value, 1, 4096); }

int32_t TTIFFGraphic::GetImageCount(vcl::TStream* Stream, int32_t& Count) {
  uint32_t count = 0;
  const int32_t error = gfTiffStreamImageCount(Stream, count);
  Count = static_cast<int32_t>(count);
  return error;
}

int32_t TTIFFGraphic::ValidateTIFF(vcl::TStream* Stream, uint32_t& PageCount, uint32_t FirstPage, int32_t LastPage) {
  return gfValidateTiffStream(Stream, PageCount, FirstPage, LastPage);
}

int32_t TTIFFGraphic::LoadPageFromStream(vcl::TStream* Stream, int32_t PageNumber) {
  // TIFF offsets count from the start of the TIFF data.
  if (Stream == nullptr) return errTiffRead;
  vcl::TMemoryStream rest;
  vcl::TStream* source = Stream;
  if (Stream->Position() != 0) {
    rest.CopyFrom(Stream, Stream->Size() - Stream->Position());
    source = &rest;
  }
  void* h = TIFFOpen(source, omRead);
  if (h == nullptr) return errTiffRead;
  TTiffHandleGuard guard(h);
  if (PageNumber < 1 || PageNumber > 65536 || TIFFSetDirectory(h, static_cast<uint16_t>(PageNumber - 1)) == 0)
    return errFileCannotOpen;
  return cfLoadPage(h);
}

int32_t TTIFFGraphic::cfLoadPage(void* h) {
  TPageTags t;
  if (!ReadTags(h, t)) return errTiffRead;
  if (t.Compression == COMPRESSION_LZW) return errTiffFormat;
  const bool faxCoded = t.Compression == COMPRESSION_CCITTRLE || t.Compression == COMPRESSION_CCITTFAX3 ||
                        t.Compression == COMPRESSION_CCITTFAX4 || t.Compression == COMPRESSION_CCITTRLEW;
  const bool rgba = t.Compression == COMPRESSION_JPEG || TIFFIsTiled(h) != 0 ||
                    t.Photometric == PHOTOMETRIC_SEPARATED || t.Photometric == PHOTOMETRIC_YCBCR || t.Bits > 8 ||
                    t.Planar > PLANARCONFIG_CONTIG;
  if (t.Width == 0 || t.Height == 0) return errTiffFormat;

  const int32_t lineSize = TIFFScanlineSize(h);
  if (lineSize <= 0) return errTiffRead;
  const int32_t samples = std::max<int32_t>(1, static_cast<int32_t>(std::nearbyint(double(lineSize) / t.Width)));
  // A subsampled YCbCr page packs its samples (1.5 bytes a pixel at 2 x 2)
  // and a CMYK page has four of them; both become true colour through the
  // RGBA reader, so their line size says nothing of the depth.
  const bool converted = rgba && (t.Photometric == PHOTOMETRIC_YCBCR || t.Photometric == PHOTOMETRIC_SEPARATED);
  const int32_t bits = converted ? 24 : std::min<int32_t>(t.Bits * samples, 24);
  if (bits != 1 && bits != 4 && bits != 8 && bits != 24) return errTiffFormat;

  uint16_t photometric = t.Photometric;
  if (faxCoded && photometric == PHOTOMETRIC_MINISBLACK) photometric = PHOTOMETRIC_MINISWHITE;
  const bool grey = photometric <= PHOTOMETRIC_MINISBLACK;
  TColorCount count = ccTrueColor;
  const TMaxLogPalette* palette = nullptr;
  TMaxLogPalette fromMap{};
  bool invert = false;
  if (t.Bits == 1 && grey) {
    count = ccBW;
    palette = graphics::pBlackWhitePalette;
    invert = photometric == PHOTOMETRIC_MINISWHITE;
  } else if (t.Bits == 4 && grey) {
    count = ccGray16;
    palette = graphics::pGray16Palette;
    invert = photometric == PHOTOMETRIC_MINISWHITE;
  } else if (t.Bits == 8 && grey) {
    count = ccGray256;
    palette = graphics::pGray256Palette;
    invert = photometric == PHOTOMETRIC_MINISWHITE && !rgba;
  } else if (photometric == PHOTOMETRIC_PALETTE) {
    // A colour map of more than 256 entries does not fit a palette.
    if (t.Bits > 8) return errTiffFormat;
    const uint32_t entries = 1u << t.Bits;
    uint16_t *r = nullptr, *g = nullptr, *b = nullptr;
    if (TIFFGetField3(h, TIFFTAG_COLORMAP, &r, &g, &b) == 0) return errTiffRead;
    bool eightBit = true;
    for (uint32_t i = 0; i < entries; ++i) eightBit = eightBit && r[i] < 256 && g[i] < 256 && b[i] < 256;
    auto scale = [eightBit](uint16_t v) { return static_cast<uint8_t>(eightBit ? v : v * 255u / 65535u); };
    fromMap.palVersion = 0x300;
    fromMap.palNumEntries = static_cast<uint16_t>(entries);
    for (uint32_t i = 0; i < entries; ++i)
      fromMap.palPalEntry[i] = {scale(r[i]), scale(g[i]), scale(b[i]), 0};
    palette = &fromMap;
    count = t.Bits <= 4 ? ccColor16 : ccColor256;
  }
  // A min-is-white JPEG page is not inverted afterwards: libtiff's RGBA
  // reader already gives it the right way round.

  // The pixel memory (and the RGBA raster) must stay bounded whatever the
  // file claims.
  const int64_t bytesPerLine = ((int64_t(t.Width) * TZtGraphic::GetBitDepth(count) + 31) & ~int64_t(31)) / 8;
  if (bytesPerLine * t.Height > CMaxPagePixelBytes || (rgba && int64_t(t.Width) * t.Height * 4 > CMaxPagePixelBytes))
    return errTiffFormat;

  NewImage(static_cast<int32_t>(t.Width), static_cast<int32_t>(t.Height), count, palette,
           ClampDpi(gfTiffDpi(t.X, t.Unit)), ClampDpi(gfTiffDpi(t.Y, t.Unit)));
  if (LastError != 0) return LastError;

  TTIFFCompression compression = tcNone;
  if (!CompressionFromTag(t.Compression, t.T4Options, compression)) return errTiffFormat;
  SetCompression(compression);
  FRowsPerStrip = t.RowsPerStrip;

  if (faxCoded) {
    const int32_t copy = std::min(lineSize, BytesPerLine);
    gfReadFaxCodedRows(h, t.Height, TolerateBadLines,
                       [&](uint32_t Row, const uint8_t* Data) { std::memcpy(GetScanLine(int32_t(Row)), Data, copy); },
                       LinesRead);
  } else if (rgba) {
    cfReadRgba(h, t.Width, t.Height);
  } else {
    const bool unpack = count == ccColor16 && t.Bits == 1;
    if (cfReadStrips(h, t.Height, lineSize, samples, unpack) != 0) return errFailed;
  }
  if (invert) cfInvert();
  return 0;
}

void TTIFFGraphic::cfReadRgba(void* h, uint32_t Width, uint32_t Height) {
  std::vector<uint32_t> raster(size_t(Width) * Height);
  if (TIFFReadRGBAImage(h, Width, Height, raster.data(), 1) == 0) return;
  // The raster's first row is the bottom of the picture; its pixels hold
  // red in the low byte, ours in bits 16-23.
  for (uint32_t i = 0; i < Height; ++i) {
    const uint32_t* src = raster.data() + size_t(i) * Width;
    const auto y = static_cast<int32_t>(Height - 1 - i);
    for (uint32_t x = 0; x < Width; ++x) {
      const uint32_t v = src[x];
      SetRGB(static_cast<int32_t>(x), y, TRgb(TIFFGetR(v), TIFFGetG(v), TIFFGetB(v)));
    }
  }
}

int32_t TTIFFGraphic::cfReadStrips(void* h, uint32_t Height, int32_t LineSize, int32_t Samples, bool Unpack1To4) {
  // Strips as libtiff lays them out (a missing RowsPerStrip tag means one
  // strip for the whole page).
  uint32_t rps = 0;
  if (::TIFFGetFieldDefaulted(static_cast<TIFF*>(h), TIFFTAG_ROWSPERSTRIP, &rps) == 0 || rps == 0 || rps > Height)
    rps = Height;
  const int32_t stripSize = TIFFStripSize(h);
  if (stripSize <= 0 || int64_t(stripSize) < int64_t(LineSize) * std::min(rps, Height)) return errFailed;
  std::vector<uint8_t> buffer(static_cast<size_t>(stripSize));
  const int32_t width = GetWidth();
  for (uint32_t row = 0; row < Height; row += rps) {
    const uint32_t n = std::min(rps, Height - row);
    const int32_t strip = TIFFComputeStrip(h, row, 0);
    if (TIFFReadEncodedStrip(h, static_cast<uint32_t>(strip), buffer.data(), static_cast<int32_t>(n) * LineSize) == -1)
      return errFailed;
    for (uint32_t k = 0; k < n; ++k) {
      const uint8_t* src = buffer.data() + size_t(k) * LineSize;
      const auto y = static_cast<int32_t>(row + k);
      if (Samples == 3 || Samples == 4) {
        for (int32_t x = 0; x < width; ++x) {
          const uint8_t* p = src + size_t(x) * Samples;
          SetRGB(x, y, TRgb(p[0], p[1], p[2]));
        }
      } else if (Unpack1To4) {
        // A two-colour palette page held as 16 colours: one pixel a nibble.
        uint8_t* dst = GetScanLine(y);
        std::memset(dst, 0, static_cast<size_t>(BytesPerLine));
        for (int32_t x = 0; x < width; ++x)
          if (src[x / 8] & (0x80 >> (x % 8))) dst[x / 2] |= (x % 2) ? 0x01 : 0x10;
      } else {
        std::memcpy(GetScanLine(y), src, static_cast<size_t>(std::min(LineSize, BytesPerLine)));
      }
    }
  }
  return 0;
}

void TTIFFGraphic::cfInvert() {
  const int32_t height = GetHeight();
  if (ColorCount == ccTrueColor) {
    const int32_t bytes = GetWidth() * 3;
    for (int32_t y = 0; y < height; ++y) {
      uint8_t* line = GetScanLine(y);
      for (int32_t i = 0; i < bytes; ++i) line[i] = static_cast<uint8_t>(~line[i]);
    }
    return;
  }
  // 1 and 8 bits: every byte; 4 bits: 15 - v for each nibble, which is the
  // same complement.
  for (int32_t y = 0; y < height; ++y) {
    uint8_t* line = GetScanLine(y);
    for (int32_t i = 0; i < BytesPerLine; ++i) line[i] = static_cast<uint8_t>(~line[i]);
  }
}

void TTIFFGraphic::SaveToStream(vcl::TStream* Stream) {
  LastError = errFailed;
  // Bitonal pages are always saved as Group 3 one-dimensional, one strip.
  if (ColorCount == ccBW) FCompression = tcGroup3_1d;
  SetRowsPerStrip(GetHeight());
  if (Stream == nullptr) return;
  if (Stream->Position() == 0) {
    LastError = cfWritePage(Stream, omWrite, FRowsPerStrip);
    return;
  }
  const int64_t at = Stream->Position();
  vcl::TMemoryStream file;
  const int32_t error = cfWritePage(&file, omWrite, FRowsPerStrip);
  if (error == 0) {
    Stream->SetPosition(at);
    file.SetPosition(0);
    Stream->CopyFrom(&file, file.Size());
  }
  LastError = error;
}

int32_t TTIFFGraphic::AppendToStream(vcl::TStream* Stream) {
  if (Stream == nullptr) return errTiffWrite;
  if (Stream->Size() == 0) {
    SaveToStream(Stream);
    return LastError;
  }
  Stream->SetPosition(0);
  return cfWritePage(Stream, omAppend, FRowsPerStrip);
}

int32_t TTIFFGraphic::cfWritePage(vcl::TStream* Stream, TTiffOpenMode Mode, int32_t Rows) {
  TTiffPageFormat f;
  f.Width = static_cast<uint32_t>(GetWidth());
  f.Height = static_cast<uint32_t>(GetHeight());
  f.Compression = FCompression;
  f.RowsPerStrip = Rows;
  f.XResolution = XDotsPerInch();
  f.YResolution = YDotsPerInch();
  const bool ccitt = IsCcitt(FCompression);
  switch (ColorCount) {
    case ccBW:
      f.Photometric = ccitt ? PHOTOMETRIC_MINISWHITE : PHOTOMETRIC_MINISBLACK;
      break;
    case ccGray16:
    case ccGray256:
      f.BitsPerSample = ColorCount == ccGray16 ? 4 : 8;
      f.Photometric = PHOTOMETRIC_MINISBLACK;
      break;
    case ccColor16:
    case ccColor256: {
      f.BitsPerSample = ColorCount == ccColor16 ? 4 : 8;
      f.Photometric = PHOTOMETRIC_PALETTE;
      const size_t entries = size_t(1) << f.BitsPerSample;
      f.Red.assign(entries, 0);
      f.Green.assign(entries, 0);
      f.Blue.assign(entries, 0);
      for (size_t i = 0; i < entries && i < LogPalette.palNumEntries; ++i) {
        f.Red[i] = static_cast<uint16_t>(LogPalette.palPalEntry[i].peRed * 257);
        f.Green[i] = static_cast<uint16_t>(LogPalette.palPalEntry[i].peGreen * 257);
        f.Blue[i] = static_cast<uint16_t>(LogPalette.palPalEntry[i].peBlue * 257);
      }
      break;
    }
    default:
      f.BitsPerSample = 8;
      f.SamplesPerPixel = 3;
      f.Photometric = PHOTOMETRIC_RGB;
      break;
  }
  const bool complement = ColorCount == ccBW && ccitt;
  const bool swap = ColorCount == ccTrueColor;
  return gfWriteTiffPage(Stream, Mode, f, [&](uint32_t Row, std::vector<uint8_t>& Scratch) {
    // A copy: codecs may work in the buffer they are given.
    const uint8_t* line = GetScanLine(static_cast<int32_t>(Row));
    const size_t count = std::min<size_t>(Scratch.size(), BytesPerLine);
    if (complement)
      cfCopyComplemented(Scratch.data(), line, count);
    else
      std::memcpy(Scratch.data(), line, count);
    if (swap) graphics::SwapRBOnScanLine(Scratch.data(), static_cast<int32_t>(Scratch.size()));
    return Scratch.data();
  });
}

}  // namespace corvane::tiff
