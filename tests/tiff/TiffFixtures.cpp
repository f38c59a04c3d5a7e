#include "TiffFixtures.h"

#include "TestSupport.h"

#include <tiffio.h>

#include <gtest/gtest.h>

namespace corvane::test {

void WriteFixtureTiff(const std::string& Path, const std::vector<TFixturePage>& Pages) {
  TIFF* t = ::TIFFOpen(Path.c_str(), "w");
  ASSERT_NE(t, nullptr) << Path;
  for (const TFixturePage& p : Pages) {
    TIFFSetField(t, TIFFTAG_IMAGEWIDTH, p.Width);
    TIFFSetField(t, TIFFTAG_IMAGELENGTH, p.Height);
    TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, p.Bits);
    TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, 1);
    TIFFSetField(t, TIFFTAG_COMPRESSION, p.Compression);
    TIFFSetField(t, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISWHITE);
    TIFFSetField(t, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, p.Height);
    if (p.Unit != 0) TIFFSetField(t, TIFFTAG_RESOLUTIONUNIT, p.Unit);
    TIFFSetField(t, TIFFTAG_XRESOLUTION, double(p.XResolution));
    TIFFSetField(t, TIFFTAG_YRESOLUTION, double(p.YResolution));
    std::vector<uint8_t> line(TIFFScanlineSize(t), 0);
    for (uint32_t y = 0; y < p.Height; ++y) TIFFWriteScanline(t, line.data(), y, 0);
    TIFFWriteDirectory(t);
  }
  ::TIFFClose(t);
}

void WriteFixtureTiff(platform::vcl::TMemoryStream& Stream, const std::vector<TFixturePage>& Pages) {
  TempDir dir;
  WriteFixtureTiff(dir.File("f.tif"), Pages);
  const std::string bytes = ReadFileBytes(dir.File("f.tif"));
  Stream.SetSize(0);
  Stream.WriteBuffer(bytes.data(), static_cast<int32_t>(bytes.size()));
  Stream.SetPosition(0);
}

}  // namespace corvane::test
