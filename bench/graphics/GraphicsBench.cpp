// The hot paths of a fax editor on a 1728 x 2200 page, each beside the same
// work done with Qt's QImage in the same run.
#include <corvane/graphics/unitZtGraphic.h>
#include <corvane/platform/gdi/Gdi.h>

#include <benchmark/benchmark.h>

#include <QImage>

#include <cstring>

using namespace corvane::graphics;
namespace gdi = corvane::platform::gdi;

namespace {

constexpr int kW = 1728, kH = 2200;

// A page of text-like strokes: runs of black on white.
void FillFaxPage(TZtGraphic& g) {
  for (int y = 0; y < kH; ++y) {
    uint8_t* line = g.GetScanLine(y);
    for (int i = 0; i < g.BytesPerLine; ++i) line[i] = (y / 7 + i) % 5 == 0 ? 0x0F : 0xFF;
  }
}

QImage QtFaxPage() {
  QImage img(kW, kH, QImage::Format_Mono);
  img.setColorTable({qRgb(0, 0, 0), qRgb(255, 255, 255)});
  for (int y = 0; y < kH; ++y) {
    uchar* line = img.scanLine(y);
    for (int i = 0; i < img.bytesPerLine(); ++i) line[i] = (y / 7 + i) % 5 == 0 ? 0x0F : 0xFF;
  }
  return img;
}

void StretchPage(benchmark::State& state, int w, int h, TColorCount target, int mode) {
  TZtGraphic page, view;
  page.NewImage(kW, kH, ccBW, nullptr, 200, 200);
  FillFaxPage(page);
  view.NewImage(w, h, target, nullptr, 0, 0);
  gdi::SetStretchBltMode(view.DC, mode);
  for (auto _ : state) {
    gdi::StretchDIBits(view.DC, 0, 0, w, h, 0, 0, kW, kH, page.Bits, page.BitmapInfo.Info(), gdi::DIB_RGB_COLORS,
                       gdi::SRCCOPY);
    benchmark::DoNotOptimize(view.Bits[0]);
  }
}

void Corvane_StretchToHalf(benchmark::State& s) { StretchPage(s, kW / 2, kH / 2, ccBW, gdi::COLORONCOLOR); }
void Qt_StretchToHalf(benchmark::State& s) {
  QImage page = QtFaxPage();
  for (auto _ : s) benchmark::DoNotOptimize(page.scaled(kW / 2, kH / 2, Qt::IgnoreAspectRatio, Qt::FastTransformation));
}
void Corvane_StretchToDouble(benchmark::State& s) { StretchPage(s, kW * 2, kH * 2, ccBW, gdi::COLORONCOLOR); }
void Qt_StretchToDouble(benchmark::State& s) {
  QImage page = QtFaxPage();
  for (auto _ : s) benchmark::DoNotOptimize(page.scaled(kW * 2, kH * 2, Qt::IgnoreAspectRatio, Qt::FastTransformation));
}
// The editor's zoomed-out view: averaged greys in a true-colour copy.
void Corvane_HalftoneViewAtHalf(benchmark::State& s) { StretchPage(s, kW / 2, kH / 2, ccTrueColor, gdi::HALFTONE); }
void Qt_SmoothViewAtHalf(benchmark::State& s) {
  QImage page = QtFaxPage();
  for (auto _ : s)
    benchmark::DoNotOptimize(
        page.convertToFormat(QImage::Format_RGB32).scaled(kW / 2, kH / 2, Qt::IgnoreAspectRatio, Qt::SmoothTransformation));
}

// A 256-grey page to black and white: HALFTONE into a 1-bit image.
void Corvane_HalftoneGreyToBW(benchmark::State& s) {
  TZtGraphic grey, bw;
  grey.NewImage(kW, kH, ccGray256, nullptr, 200, 200);
  for (int y = 0; y < kH; ++y) std::memset(grey.GetScanLine(y), (y * 255) / kH, grey.BytesPerLine);
  bw.NewImage(kW, kH, ccBW, nullptr, 200, 200);
  gdi::SetStretchBltMode(bw.DC, gdi::HALFTONE);
  gdi::SetBrushOrgEx(bw.DC, 0, 0, nullptr);
  for (auto _ : s) {
    gdi::StretchDIBits(bw.DC, 0, 0, kW, kH, 0, 0, kW, kH, grey.Bits, grey.BitmapInfo.Info(), gdi::DIB_RGB_COLORS,
                       gdi::SRCCOPY);
    benchmark::DoNotOptimize(bw.Bits[0]);
  }
}
void Qt_OrderedDitherGreyToMono(benchmark::State& s) {
  QImage grey(kW, kH, QImage::Format_Grayscale8);
  for (int y = 0; y < kH; ++y) std::memset(grey.scanLine(y), (y * 255) / kH, grey.bytesPerLine());
  for (auto _ : s) benchmark::DoNotOptimize(grey.convertToFormat(QImage::Format_Mono, Qt::MonoOnly | Qt::OrderedDither));
}

// Nearest colours of a true-colour page in the 256-colour palette.
TRgb Colour(int x, int y) { return TRgb(uint8_t(x / 8), uint8_t(y / 10), uint8_t((x + y) / 16)); }
void Corvane_NearestColour(benchmark::State& s) {
  TZtGraphic g;
  g.NewImage(kW, kH, ccColor256, nullptr, 200, 200);
  for (auto _ : s) {
    for (int y = 0; y < kH; ++y)
      for (int x = 0; x < kW; ++x) g.SetRGB(x, y, Colour(x, y));
    benchmark::DoNotOptimize(g.Bits[0]);
  }
}
void Qt_NearestColour(benchmark::State& s) {
  QImage rgb(kW, kH, QImage::Format_RGB32);
  for (int y = 0; y < kH; ++y)
    for (int x = 0; x < kW; ++x) {
      TRgb c = Colour(x, y);
      rgb.setPixel(x, y, qRgb(c.Red, c.Green, c.Blue));
    }
  QList<QRgb> table;
  for (int i = 0; i < 256; ++i) {
    const gdi::PALETTEENTRY& e = pColor256Palette->palPalEntry[i];
    table.push_back(qRgb(e.peRed, e.peGreen, e.peBlue));
  }
  for (auto _ : s) benchmark::DoNotOptimize(rgb.convertToFormat(QImage::Format_Indexed8, table, Qt::ThresholdDither));
}

}  // namespace

BENCHMARK(Corvane_StretchToHalf)->Unit(benchmark::kMillisecond);
BENCHMARK(Qt_StretchToHalf)->Unit(benchmark::kMillisecond);
BENCHMARK(Corvane_StretchToDouble)->Unit(benchmark::kMillisecond);
BENCHMARK(Qt_StretchToDouble)->Unit(benchmark::kMillisecond);
BENCHMARK(Corvane_HalftoneViewAtHalf)->Unit(benchmark::kMillisecond);
BENCHMARK(Qt_SmoothViewAtHalf)->Unit(benchmark::kMillisecond);
BENCHMARK(Corvane_HalftoneGreyToBW)->Unit(benchmark::kMillisecond);
BENCHMARK(Qt_OrderedDitherGreyToMono)->Unit(benchmark::kMillisecond);
BENCHMARK(Corvane_NearestColour)->Unit(benchmark::kMillisecond);
BENCHMARK(Qt_NearestColour)->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
