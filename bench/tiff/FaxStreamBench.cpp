// Pages per second of the modem page stream codec on the eight ITU test
// charts, beside spandsp's T.4 transmitter and receiver on the same pages.
// The charts come from the shared fixtures (CORVANE_SHARED_FIXTURES, default
// ../shared/fixtures beside the source tree).
//
// What each side does per page:
// - ours, encode: TFaxGraphic::SaveToFAXStream (a one-strip Group 3 TIFF in
//   memory through libtiff, bit reversal, DLE doubling, RTC);
// - spandsp, encode: t4_tx_start_page (reads the uncompressed page from a
//   TIFF file in the page cache and codes it 1-D) and t4_tx_get_chunk;
// - ours, decode: TFaxGraphic::LoadPageFromFAXStream (wrapper, libtiff line
//   reads, the received-page rules, the page cut to its length);
// - spandsp, decode: t4_rx_put_chunk and t4_rx_end_page, which writes the
//   page (as Group 4) to a TIFF file in a temporary folder.
#include <corvane/tiff/FaxPageStream.h>
#include <corvane/tiff/UnitZtTiff.h>

#include <QGuiApplication>

#include <benchmark/benchmark.h>
#include <spandsp.h>
#include <tiffio.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

using namespace corvane::tiff;

namespace {

struct TChart {
  std::shared_ptr<TFaxGraphic> Page;
  std::vector<uint8_t> Rows;  // set bit black
  std::string PlainFile;      // uncompressed copy for spandsp's transmitter
  std::vector<uint8_t> Modem; // our modem stream of the page
  std::vector<uint8_t> SpandspStream;
};

std::string FixtureDir() {
  const char* env = std::getenv("CORVANE_SHARED_FIXTURES");
  return (env && *env ? std::string(env) : std::string(CORVANE_SOURCE_DIR) + "/../shared/fixtures") + "/tiff";
}

std::string TempFolder() {
  static const std::string dir = [] {
    std::string d = std::filesystem::temp_directory_path() / ("corvane-bench-tiff-" + std::to_string(::getpid()));
    std::filesystem::create_directories(d);
    return d;
  }();
  return dir;
}

bool ReadChart(const std::string& Path, TChart& Chart) {
  TIFF* t = ::TIFFOpen(Path.c_str(), "r");
  if (t == nullptr) return false;
  uint32_t w = 0, h = 0;
  uint16_t photometric = PHOTOMETRIC_MINISWHITE;
  ::TIFFGetField(t, TIFFTAG_IMAGEWIDTH, &w);
  ::TIFFGetField(t, TIFFTAG_IMAGELENGTH, &h);
  ::TIFFGetField(t, TIFFTAG_PHOTOMETRIC, &photometric);
  if (w != CFaxPageWidth) {
    ::TIFFClose(t);
    return false;
  }
  Chart.Rows.assign(size_t(h) * CFaxBytesPerRow, 0);
  for (uint32_t y = 0; y < h; ++y) {
    uint8_t* row = Chart.Rows.data() + size_t(y) * CFaxBytesPerRow;
    ::TIFFReadScanline(t, row, y, 0);
    if (photometric == PHOTOMETRIC_MINISBLACK)
      for (uint32_t i = 0; i < CFaxBytesPerRow; ++i) row[i] = ~row[i];
  }
  ::TIFFClose(t);
  return true;
}

void WritePlain(const TChart& Chart, const std::string& Path) {
  TIFF* t = ::TIFFOpen(Path.c_str(), "w");
  const uint32_t h = Chart.Rows.size() / CFaxBytesPerRow;
  TIFFSetField(t, TIFFTAG_IMAGEWIDTH, CFaxPageWidth);
  TIFFSetField(t, TIFFTAG_IMAGELENGTH, h);
  TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, 1);
  TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, 1);
  TIFFSetField(t, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISWHITE);
  TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, h);
  TIFFSetField(t, TIFFTAG_RESOLUTIONUNIT, RESUNIT_INCH);
  TIFFSetField(t, TIFFTAG_XRESOLUTION, 204.0);
  TIFFSetField(t, TIFFTAG_YRESOLUTION, 196.0);
  std::vector<uint8_t> line(CFaxBytesPerRow);
  for (uint32_t y = 0; y < h; ++y) {
    std::copy_n(Chart.Rows.data() + size_t(y) * CFaxBytesPerRow, CFaxBytesPerRow, line.data());
    TIFFWriteScanline(t, line.data(), y, 0);
  }
  ::TIFFClose(t);
}

std::vector<uint8_t> SpandspEncode(const std::string& PlainFile) {
  t4_tx_state_t* tx = t4_tx_init(nullptr, PlainFile.c_str(), -1, -1);
  std::vector<uint8_t> out;
  if (tx == nullptr) return out;
  t4_tx_set_tx_encoding(tx, T4_COMPRESSION_ITU_T4_1D);
  t4_tx_set_min_bits_per_row(tx, 0);
  t4_tx_set_header_info(tx, nullptr);
  if (t4_tx_start_page(tx) == 0) {
    uint8_t chunk[8192];
    for (int n; (n = t4_tx_get_chunk(tx, chunk, sizeof chunk)) > 0;) {
      out.insert(out.end(), chunk, chunk + n);
      if (n < int(sizeof chunk)) break;
    }
    t4_tx_end_page(tx);
  }
  t4_tx_free(tx);
  return out;
}

int SpandspDecode(const std::vector<uint8_t>& Stream, const std::string& OutFile) {
  t4_rx_state_t* rx = t4_rx_init(nullptr, OutFile.c_str(), T4_COMPRESSION_ITU_T6);
  if (rx == nullptr) return -1;
  t4_rx_set_rx_encoding(rx, T4_COMPRESSION_ITU_T4_1D);
  t4_rx_set_image_width(rx, CFaxPageWidth);
  t4_rx_set_x_resolution(rx, T4_X_RESOLUTION_R8);
  t4_rx_set_y_resolution(rx, T4_Y_RESOLUTION_FINE);
  t4_rx_start_page(rx);
  t4_rx_put_chunk(rx, Stream.data(), int(Stream.size()));
  t4_rx_end_page(rx);
  t4_stats_t stats{};
  t4_rx_get_transfer_statistics(rx, &stats);
  t4_rx_free(rx);
  return stats.length;
}

std::vector<TChart>& Charts() {
  static std::vector<TChart> charts = [] {
    std::vector<TChart> list;
    for (int i = 1; i <= 8; ++i) {
      TChart c;
      if (!ReadChart(FixtureDir() + "/CCITT_" + std::to_string(i) + ".TIF", c)) continue;
      TMemoryStream file;
      file.LoadFromFile(FixtureDir() + "/CCITT_" + std::to_string(i) + ".TIF");
      c.Page = std::make_shared<TFaxGraphic>();
      if (c.Page->LoadPageFromStream(&file, 1) != 0) continue;
      c.PlainFile = TempFolder() + "/chart" + std::to_string(i) + ".tif";
      WritePlain(c, c.PlainFile);
      TMemoryStream m;
      c.Page->SaveToFAXStream(&m, false);
      c.Modem = m.Bytes();
      c.SpandspStream = SpandspEncode(c.PlainFile);
      list.push_back(std::move(c));
    }
    if (list.empty()) {
      std::fprintf(stderr, "bench_tiff: no ITU charts in %s\n", FixtureDir().c_str());
      std::exit(1);
    }
    return list;
  }();
  return charts;
}

void BM_Encode_Corvane(benchmark::State& State) {
  auto& charts = Charts();
  for (auto _ : State)
    for (const TChart& c : charts) {
      TMemoryStream m;
      benchmark::DoNotOptimize(c.Page->SaveToFAXStream(&m, true));
    }
  State.SetItemsProcessed(State.iterations() * int64_t(charts.size()));
  State.SetLabel("pages");
}

// The two halves of our encode, to show where its time goes: the page
// saved as a one-strip Group 3 TIFF in memory (libtiff's coder, with our
// row copies and stream), and the modem bytes made from that file (bit
// reversal, DLE doubling, RTC).
void BM_EncodePart_TiffSave(benchmark::State& State) {
  auto& charts = Charts();
  for (auto _ : State)
    for (const TChart& c : charts) {
      TMemoryStream file;
      c.Page->SaveToStream(&file);
      benchmark::DoNotOptimize(file.Memory());
    }
  State.SetItemsProcessed(State.iterations() * int64_t(charts.size()));
  State.SetLabel("pages");
}

void BM_EncodePart_ModemBytes(benchmark::State& State) {
  auto& charts = Charts();
  std::vector<TMemoryStream> files(charts.size());
  for (size_t i = 0; i < charts.size(); ++i) charts[i].Page->SaveToStream(&files[i]);
  for (auto _ : State)
    for (const TMemoryStream& file : files) {
      TMemoryStream m;
      benchmark::DoNotOptimize(gfTiffToModemStream(file, m, true));
    }
  State.SetItemsProcessed(State.iterations() * int64_t(charts.size()));
  State.SetLabel("pages");
}

void BM_Encode_Spandsp(benchmark::State& State) {
  auto& charts = Charts();
  for (auto _ : State)
    for (const TChart& c : charts) benchmark::DoNotOptimize(SpandspEncode(c.PlainFile));
  State.SetItemsProcessed(State.iterations() * int64_t(charts.size()));
  State.SetLabel("pages");
}

void BM_Decode_Corvane(benchmark::State& State) {
  auto& charts = Charts();
  for (auto _ : State)
    for (const TChart& c : charts) {
      TMemoryStream s;
      s.WriteBuffer(c.Modem.data(), int32_t(c.Modem.size()));
      TFaxGraphic page;
      benchmark::DoNotOptimize(page.LoadPageFromFAXStream(&s, 0, true));
    }
  State.SetItemsProcessed(State.iterations() * int64_t(charts.size()));
  State.SetLabel("pages");
}

void BM_Decode_Spandsp(benchmark::State& State) {
  auto& charts = Charts();
  const std::string out = TempFolder() + "/rx.tif";
  for (auto _ : State)
    for (const TChart& c : charts) benchmark::DoNotOptimize(SpandspDecode(c.Modem, out));
  State.SetItemsProcessed(State.iterations() * int64_t(charts.size()));
  State.SetLabel("pages");
}

BENCHMARK(BM_Encode_Corvane)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Encode_Spandsp)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_EncodePart_TiffSave)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_EncodePart_ModemBytes)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Decode_Corvane)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Decode_Spandsp)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QGuiApplication app(argc, argv);
  benchmark::Initialize(&argc, argv);
  Charts();
  benchmark::RunSpecifiedBenchmarks();
  std::filesystem::remove_all(TempFolder());
  return 0;
}
