// TBitmapGraphic: loading through our BMP reader and saving plain BMPs.
#include "UnitZtBmp.h"

#include "BmpReader.h"

#include <corvane/common/UnitZtCommon.h>

#include <cmath>
#include <cstring>

namespace corvane::graphics {

namespace {
TZtGraphic* NewBitmapGraphic() { return new TBitmapGraphic(); }
vcl::TGraphic* NewBitmapGraphicVcl() { return new TBitmapGraphic(); }

// Bytes from the stream's position to its end.
bool ReadRest(vcl::TStream* stream, std::vector<uint8_t>& out) {
  int64_t pos = stream->Position();
  int64_t size = stream->Size();
  if (pos < 0) return false;
  if (size >= pos) {
    out.resize(static_cast<size_t>(size - pos));
    size_t done = 0;
    while (done < out.size()) {
      int32_t n = stream->Read(out.data() + done, static_cast<int32_t>(std::min<size_t>(out.size() - done, 1 << 20)));
      if (n <= 0) break;
      done += static_cast<size_t>(n);
    }
    out.resize(done);
    return true;
  }
  // A stream without a size: read until it ends.
  uint8_t chunk[65536];
  for (int32_t n; (n = stream->Read(chunk, sizeof chunk)) > 0;) out.insert(out.end(), chunk, chunk + n);
  return true;
}

uint16_t DpiOf(int32_t pelsPerMeter) {
  double dpi = std::nearbyint(pelsPerMeter * 0.0254);
  return dpi > 0 && dpi <= 65535 ? static_cast<uint16_t>(dpi) : 0;
}

}  // namespace

const TZtGraphicClassInfo TBitmapGraphic::Class{"TBitmapGraphic", &NewBitmapGraphic, &TZtGraphic::Class};
const vcl::TGraphicClassInfo TBitmapGraphic::VclClass{"TBitmapGraphic", &NewBitmapGraphicVcl, &TZtGraphic::VclClass};

int32_t TBitmapGraphic::LoadPageFromStream(vcl::TStream* Stream, int32_t) {
  std::vector<uint8_t> file;
  if (!Stream || !ReadRest(Stream, file)) return LastError = errBmpFormat;
  bmp::BmpInfo info;
  if (!bmp::ReadHeader(file, info).empty()) return LastError = errBmpFormat;
  TMaxLogPalette palette;
  const TMaxLogPalette* use = nullptr;
  if (info.bitCount <= 8) {
    palette.palVersion = 0x300;
    palette.palNumEntries = static_cast<uint16_t>(info.colors.size());
    for (size_t i = 0; i < info.colors.size(); ++i) {
      const gdi::RGBQUAD& q = info.colors[i];
      palette.palPalEntry[i] = gdi::PALETTEENTRY{q.rgbRed, q.rgbGreen, q.rgbBlue, 0};
    }
    use = &palette;
  }
  static constexpr TColorCount byDepth[] = {ccBW, ccBW, ccBW, ccBW, ccColor16, ccColor16, ccColor16, ccColor16, ccColor256};
  TColorCount cc = bmp::ImageBitCount(info) == 24 ? ccTrueColor : byDepth[info.bitCount];
  NewImage(info.width, info.height, cc, use, 0, 0);
  if (LastError != 0) return LastError;
  if (!bmp::DecodePixels(file, info, Bits, BytesPerLine).empty()) {
    Clear();
    return LastError = errBmpFormat;
  }
  SetXDotsPerInch(DpiOf(info.xPelsPerMeter));
  SetYDotsPerInch(DpiOf(info.yPelsPerMeter));
  return LastError = 0;
}

void TBitmapGraphic::SaveToStream(vcl::TStream* Stream) {
  LastError = errFailed;
  if (!Stream || IsEmpty()) return;
  const gdi::BITMAPINFOHEADER& h = BitmapInfo.bmiHeader;
  uint32_t tableBytes = 4 * h.biClrUsed;
  uint8_t header[14] = {'B', 'M'};
  auto put32 = [&](int at, uint32_t v) {
    for (int i = 0; i < 4; ++i) header[at + i] = static_cast<uint8_t>(v >> (8 * i));
  };
  put32(2, 54 + tableBytes + h.biSizeImage);
  put32(10, 54 + tableBytes);
  // A part that is not written whole (a full disk) fails the save.
  auto put = [&](const void* data, uint32_t count) {
    return count == 0 || Stream->Write(data, static_cast<int32_t>(count)) == static_cast<int32_t>(count);
  };
  if (!put(header, sizeof header) || !put(&h, sizeof h) || !put(BitmapInfo.bmiColors, tableBytes) ||
      !put(Bits, h.biSizeImage)) {
    LastError = common::gfWriteError();
    return;
  }
  LastError = 0;
}

}  // namespace corvane::graphics
