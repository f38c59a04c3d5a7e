// TTIFFGraphic, the multi-page TIFF image: a TZtGraphic holding one page at
// a time that loads any page of a TIFF file from a stream, writes itself as
// a new one-page file or appends itself as a further page, counts the pages
// of a file and checks them against the fax page format. TFaxGraphic adds
// the conversion of a bitonal page to and from the bit stream of a Class 1
// fax modem (see FaxPageStream.h for the stream itself).
//
// Reading: CCITT pages (modified Huffman, Group 3 1-D/2-D, Group 4) line by
// line; JPEG, tiled, CMYK, YCbCr, 16-bit and planar pages through libtiff's
// RGBA reader; every other page strip by strip. LZW pages, unknown codings
// and bit depths other than 1, 4, 8 and 24 (all samples together) give 431.
// A page whose pixels would need more than CMaxPagePixelBytes gives 431
// before anything is allocated.
//
// Writing: one strip of RowsPerStrip rows; tags in a fixed order; a bitonal
// page with a CCITT coding is written min-is-white (in the image a set bit
// is white, in the file black); no text tags, no FillOrder. SaveToStream
// always writes a bitonal page as Group 3 one-dimensional in one strip (up to
// 4096 rows), so the image data of such a file runs from offset 8 up to its
// directory, which the fax stream relies on.
#pragma once

#include "TiffPage.h"

#include <corvane/graphics/unitZtGraphic.h>
#include <corvane/platform/vcl/Streams.h>

#include <cstdint>

namespace corvane::tiff {

namespace vcl = corvane::platform::vcl;
using graphics::TColorCount;
using graphics::TMaxLogPalette;
using graphics::TZtGraphic;
using graphics::TZtGraphicClass;
using graphics::TZtGraphicClassInfo;

// The most pixel memory a loaded page may take (1728 x 4595 bitonal is about
// 1 MiB; a 24-bit A4 page at 600 dpi about 100 MiB).
inline constexpr int64_t CMaxPagePixelBytes = 256 * 1024 * 1024;

class TTIFFGraphic : public TZtGraphic {
 public:
  static const TZtGraphicClassInfo Class;
  static const vcl::TGraphicClassInfo VclClass;
  TZtGraphicClass ZtClassType() const override { return &Class; }
  vcl::TGraphicClass ClassType() const override { return &VclClass; }

  TTIFFGraphic();

  // Copies the image (NewImage sets Compression from its colour count) and,
  // from another TTIFFGraphic, its RowsPerStrip.
  void Assign(vcl::TPersistent* Source) override;
  // Writes the page as a new one-page TIFF file at the stream's position;
  // result in LastError (-1 while writing).
  void SaveToStream(vcl::TStream* Stream) override;
  // Then Compression := tcGroup3_1d for ccBW, tcPackbits otherwise.
  void NewImage(int32_t Width, int32_t Height, TColorCount AColorCount, const TMaxLogPalette* Palette,
                uint16_t XDpi, uint16_t YDpi) override;
  // Pages of the TIFF file in Stream, unchecked; 404 without TIFF data.
  int32_t GetImageCount(vcl::TStream* Stream, int32_t& Count) override;
  // Loads page PageNumber (from 1) of the TIFF file that starts at the
  // stream's position: 0, 429, 431, -89 (no such page), -1 (a strip cannot
  // be decoded) or NewImage's error.
  int32_t LoadPageFromStream(vcl::TStream* Stream, int32_t PageNumber) override;
  // Adds the page to the TIFF file in Stream (SaveToStream when it is
  // empty), with the current Compression and RowsPerStrip: 0 or 430.
  int32_t AppendToStream(vcl::TStream* Stream) override;

  // Counts the pages and checks pages FirstPage..LastPage (LastPage -1: to
  // the end) against the fax page format: 0, -10 (bad range), 404, -1, 429,
  // 431, 432, 433 or 434; PageCount is the page that failed.
  int32_t ValidateTIFF(vcl::TStream* Stream, uint32_t& PageCount, uint32_t FirstPage, int32_t LastPage);

  TTIFFCompression Compression() const { return FCompression; }
  // Raises Exception "Ilegal Function Call: Compression not Supported." when
  // Value does not suit the colour count (JPEG only for 256 greys and true
  // colour; 16 and 256 colours only none, PackBits and Deflate).
  void SetCompression(TTIFFCompression Value);
  int32_t RowsPerStrip() const { return FRowsPerStrip; }
  // Clamped to 1..4096.
  void SetRowsPerStrip(int32_t Value);

 protected:
  int32_t cfWritePage(vcl::TStream* Stream, TTiffOpenMode Mode, int32_t Rows);

 private:
  int32_t cfLoadPage(void* Handle);
  int32_t cfReadStrips(void* Handle, uint32_t Height, int32_t LineSize, int32_t Samples, bool Unpack1To4);
  void cfReadRgba(void* Handle, uint32_t Width, uint32_t Height);
  void cfInvert();

  TTIFFCompression FCompression = tcNone;
  int32_t FRowsPerStrip = 16;
};

class TFaxGraphic : public TTIFFGraphic {
 public:
  static const TZtGraphicClassInfo Class;
  static const vcl::TGraphicClassInfo VclClass;
  TZtGraphicClass ZtClassType() const override { return &Class; }
  vcl::TGraphicClass ClassType() const override { return &VclClass; }

  // Writes the page's modem stream into Dest from position 0 (Dest then
  // holds exactly the stream): 0, -1 for a page that is not bitonal, or
  // SaveToStream's error with Dest unchanged.
  int32_t SaveToFAXStream(vcl::TMemoryStream* Dest, bool DoubleDLE);
  // Decodes the code stream held in Stream from byte Offset to its end into
  // this image: 1728 wide, 200 dpi across, 200 (Fine) or 100 dpi down, cut
  // where the page ends. 0, 314 when fewer than two lines could be decoded,
  // or LoadPageFromStream's error.
  int32_t LoadPageFromFAXStream(vcl::TStream* Stream, int32_t Offset, bool Fine);
};

}  // namespace corvane::tiff
