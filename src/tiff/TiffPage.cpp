#include "TiffPage.h"

#include <corvane/common/ErrorNumbers.h>

#include <tiffio.h>

#include <memory>

namespace corvane::tiff {

bool TolerateBadLines = false;
int32_t LinesRead = 1;

namespace {

struct TCompressionTag {
  uint16_t Tag;
  int32_t T4Options;  // -1: no T4Options tag
};

// The Compression tag of each TTIFFCompression, in enum order.
constexpr TCompressionTag kCompressionTags[] = {
    {COMPRESSION_NONE, -1},     {COMPRESSION_PACKBITS, -1}, {COMPRESSION_CCITTFAX3, 0},
    {COMPRESSION_CCITTFAX3, 1}, {COMPRESSION_CCITTFAX4, -1}, {COMPRESSION_ADOBE_DEFLATE, -1},
    {COMPRESSION_JPEG, -1},
};
static_assert(std::size(kCompressionTags) == tcJPEG + 1);

bool cfWriteTags(void* h, const TTiffPageFormat& f) {
  const TCompressionTag& ct = kCompressionTags[f.Compression <= tcJPEG ? f.Compression : tcNone];
  bool ok = true;
  // T4Options belongs to the Group 3 codec, which must be chosen first.
  if (ct.T4Options >= 0) {
    ok = ok && TIFFSetIntField(h, TIFFTAG_COMPRESSION, COMPRESSION_CCITTFAX3) != 0;
    ok = ok && TIFFSetIntField(h, TIFFTAG_GROUP3OPTIONS, ct.T4Options) != 0;
  }
  if (f.RowsPerStrip > 0)
    ok = ok && TIFFSetIntField(h, TIFFTAG_ROWSPERSTRIP, f.Compression == tcJPEG ? 8 : f.RowsPerStrip) != 0;
  ok = ok && TIFFSetIntField(h, TIFFTAG_COMPRESSION, ct.Tag) != 0;
  ok = ok && TIFFSetIntField(h, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG) != 0;
  ok = ok && TIFFSetIntField(h, TIFFTAG_RESOLUTIONUNIT, RESUNIT_INCH) != 0;
  ok = ok && TIFFSetFloatField(h, TIFFTAG_XRESOLUTION, f.XResolution) != 0;
  ok = ok && TIFFSetFloatField(h, TIFFTAG_YRESOLUTION, f.YResolution) != 0;
  ok = ok && TIFFSetIntField(h, TIFFTAG_IMAGEWIDTH, static_cast<int32_t>(f.Width)) != 0;
  ok = ok && TIFFSetIntField(h, TIFFTAG_IMAGELENGTH, static_cast<int32_t>(f.Height)) != 0;
  ok = ok && TIFFSetIntField(h, TIFFTAG_BITSPERSAMPLE, f.BitsPerSample) != 0;
  ok = ok && TIFFSetIntField(h, TIFFTAG_SAMPLESPERPIXEL, f.SamplesPerPixel) != 0;
  ok = ok && TIFFSetIntField(h, TIFFTAG_PHOTOMETRIC, f.Photometric) != 0;
  if (ok && f.Photometric == PHOTOMETRIC_PALETTE) {
    std::vector<uint16_t> r = f.Red, g = f.Green, b = f.Blue;
    ok = TIFFSetColorMap(h, r.data(), g.data(), b.data()) != 0;
  }
  return ok;
}

}  // namespace

int32_t gfWriteTiffPage(TStream* Stream, TTiffOpenMode Mode, const TTiffPageFormat& Format,
                        const TRowSource& Rows) {
  void* h = TIFFOpen(Stream, Mode);
  if (h == nullptr) return errTiffWrite;
  TTiffHandleGuard guard(h);
  if (!cfWriteTags(h, Format)) return gfTiffWriteError(h);
  const int32_t lineSize = TIFFScanlineSize(h);
  if (lineSize <= 0) return errTiffWrite;
  std::vector<uint8_t> scratch(static_cast<size_t>(lineSize));
  for (uint32_t row = 0; row < Format.Height; ++row) {
    uint8_t* data = Rows(row, scratch);
    if (TIFFWriteScanline(h, data, row) == -1) return gfTiffWriteError(h);
  }
  // The last strip and the directory go out here: a full disk shows now.
  if (TIFFFlush(h) != 1) return gfTiffWriteError(h);
  guard.Close();
  return 0;
}

void gfReadFaxCodedRows(void* Handle, uint32_t Height, bool Tolerate, const TRowSink& Sink,
                        int32_t& LinesReadOut) {
  const int32_t lineSize = TIFFScanlineSize(Handle);
  std::vector<uint8_t> buffer(static_cast<size_t>(lineSize > 0 ? lineSize : 1));
  uint32_t stop = Height;
  uint32_t previousFailed = 0;
  int32_t run = 0;
  for (uint32_t row = 0; row < Height; ++row) {
    const bool failed = TIFFReadScanline(Handle, buffer.data(), row) == -1;
    if (failed && Tolerate) {
      run = (previousFailed + 1 == row) ? run + 1 : 0;
      previousFailed = row;
      if (run == CBadLineRunEnd - 1) {
        stop = row;
        break;
      }
    }
    Sink(row, buffer.data());
  }
  if (Tolerate) LinesReadOut = static_cast<int32_t>(stop) - (CBadLineRunEnd - 1);
}

int32_t gfTiffStreamImageCount(TStream* Stream, uint32_t& Count) {
  void* h = TIFFOpen(Stream, omRead);
  if (h == nullptr) {
    Count = 0;
    return errImageOpen;
  }
  TTiffHandleGuard guard(h);
  return TiffImageCount(h, Count, true, 0, -1);
}

int32_t gfValidateTiffStream(TStream* Stream, uint32_t& PageCount, uint32_t FirstPage, int32_t LastPage) {
  if (FirstPage < 1 || (LastPage != -1 && LastPage < 1) ||
      (LastPage != -1 && static_cast<int64_t>(LastPage) < static_cast<int64_t>(FirstPage)))
    return errInvalidArgument;
  void* h = TIFFOpen(Stream, omRead);
  if (h == nullptr) {
    PageCount = 0;
    return errImageOpen;
  }
  TTiffHandleGuard guard(h);
  return TiffImageCount(h, PageCount, false, FirstPage, LastPage);
}

}  // namespace corvane::tiff
