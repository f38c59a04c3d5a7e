// The modem page stream against spandsp's T.4 transmitter and receiver, an
// independent coder: what we send it decodes to our pixels, what it sends
// we decode to its pixels.
#include <corvane/tiff/FaxPageStream.h>
#include <corvane/tiff/UnitZtTiff.h>

#include <gtest/gtest.h>

#include "TestSupport.h"

#include <spandsp.h>
#include <tiffio.h>

#include <random>

using namespace corvane::tiff;
using corvane::test::TempDir;

namespace {

// A page with something on every kind of run: long white, short black
// bursts, a black bar of full width and a hairline pattern.
std::vector<uint8_t> TestPage(uint32_t Height, uint32_t Seed) {
  std::vector<uint8_t> rows(Height * CFaxBytesPerRow, 0);
  std::mt19937 rng(Seed);
  for (uint32_t y = 0; y < Height; ++y) {
    uint8_t* row = rows.data() + y * CFaxBytesPerRow;
    if (y % 97 == 10) {
      std::fill(row, row + CFaxBytesPerRow, 0xFF);
    } else if (y % 50 < 20) {
      for (int k = 0; k < 8; ++k) {
        const uint32_t x = rng() % (CFaxPageWidth - 80), len = 1 + rng() % 70;
        for (uint32_t i = x; i < x + len; ++i) row[i / 8] |= 0x80 >> (i % 8);
      }
    } else if (y % 50 == 30) {
      std::fill(row, row + CFaxBytesPerRow, 0x55);
    }
  }
  return rows;
}

// Writes rows (a set bit black) as an uncompressed 1728-wide TIFF.
void WriteTiff(const std::string& Path, const std::vector<uint8_t>& Rows, uint32_t YDpi) {
  TIFF* t = ::TIFFOpen(Path.c_str(), "w");
  ASSERT_NE(t, nullptr);
  const uint32_t height = Rows.size() / CFaxBytesPerRow;
  TIFFSetField(t, TIFFTAG_IMAGEWIDTH, CFaxPageWidth);
  TIFFSetField(t, TIFFTAG_IMAGELENGTH, height);
  TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, 1);
  TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, 1);
  TIFFSetField(t, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISWHITE);
  TIFFSetField(t, TIFFTAG_COMPRESSION, COMPRESSION_NONE);
  TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, height);
  TIFFSetField(t, TIFFTAG_RESOLUTIONUNIT, RESUNIT_INCH);
  TIFFSetField(t, TIFFTAG_XRESOLUTION, 204.0);
  TIFFSetField(t, TIFFTAG_YRESOLUTION, double(YDpi));
  std::vector<uint8_t> line(CFaxBytesPerRow);
  for (uint32_t y = 0; y < height; ++y) {
    std::copy_n(Rows.data() + y * CFaxBytesPerRow, CFaxBytesPerRow, line.data());
    TIFFWriteScanline(t, line.data(), y, 0);
  }
  ::TIFFClose(t);
}

// All rows of a bitonal TIFF file, a set bit black.
std::vector<uint8_t> ReadTiffRows(const std::string& Path) {
  std::vector<uint8_t> rows;
  TIFF* t = ::TIFFOpen(Path.c_str(), "r");
  if (t == nullptr) return rows;
  uint32_t height = 0;
  uint16_t photometric = PHOTOMETRIC_MINISWHITE;
  ::TIFFGetField(t, TIFFTAG_IMAGELENGTH, &height);
  ::TIFFGetField(t, TIFFTAG_PHOTOMETRIC, &photometric);
  rows.resize(height * CFaxBytesPerRow);
  std::vector<uint8_t> line(TIFFScanlineSize(t));
  for (uint32_t y = 0; y < height; ++y) {
    TIFFReadScanline(t, line.data(), y, 0);
    for (uint32_t i = 0; i < CFaxBytesPerRow; ++i)
      rows[y * CFaxBytesPerRow + i] = photometric == PHOTOMETRIC_MINISBLACK ? ~line[i] : line[i];
  }
  ::TIFFClose(t);
  return rows;
}

// Decodes a modem stream with spandsp's T.4 receiver into a TIFF file and
// gives its rows. The stream is what a modem delivers: first bit = LSB.
std::vector<uint8_t> SpandspDecode(const TempDir& Dir, const std::vector<uint8_t>& Stream, int* BadRows) {
  const std::string out = Dir.File("spandsp-rx.tif");
  t4_rx_state_t* rx = t4_rx_init(nullptr, out.c_str(), T4_COMPRESSION_ITU_T6);
  EXPECT_NE(rx, nullptr);
  t4_rx_set_rx_encoding(rx, T4_COMPRESSION_ITU_T4_1D);
  t4_rx_set_image_width(rx, CFaxPageWidth);
  t4_rx_set_x_resolution(rx, T4_X_RESOLUTION_R8);
  t4_rx_set_y_resolution(rx, T4_Y_RESOLUTION_FINE);
  t4_rx_start_page(rx);
  t4_rx_put_chunk(rx, Stream.data(), static_cast<int>(Stream.size()));
  t4_rx_end_page(rx);
  t4_stats_t stats{};
  t4_rx_get_transfer_statistics(rx, &stats);
  *BadRows = stats.bad_rows;
  t4_rx_free(rx);
  return ReadTiffRows(out);
}

std::vector<uint8_t> Bytes(const TMemoryStream& S) { return S.Bytes(); }

// The stream spandsp's T.4 transmitter makes of a TIFF file's first page
// (1-D, no minimum row time, no header line).
std::vector<uint8_t> SpandspEncode(const std::string& File) {
  std::vector<uint8_t> stream;
  t4_tx_state_t* tx = t4_tx_init(nullptr, File.c_str(), -1, -1);
  EXPECT_NE(tx, nullptr) << File;
  if (tx == nullptr) return stream;
  t4_tx_set_tx_encoding(tx, T4_COMPRESSION_ITU_T4_1D);
  t4_tx_set_min_bits_per_row(tx, 0);
  t4_tx_set_header_info(tx, nullptr);
  EXPECT_EQ(t4_tx_start_page(tx), 0);
  uint8_t chunk[4096];
  for (int n; (n = t4_tx_get_chunk(tx, chunk, sizeof chunk)) > 0;) {
    stream.insert(stream.end(), chunk, chunk + n);
    if (n < static_cast<int>(sizeof chunk)) break;
  }
  t4_tx_end_page(tx);
  t4_tx_free(tx);
  return stream;
}


// A page's rows as a set bit black (the image's set bit is white).
std::vector<uint8_t> RowsOf(corvane::graphics::TZtGraphic& G) {
  std::vector<uint8_t> rows;
  for (int32_t y = 0; y < G.GetHeight(); ++y)
    for (uint32_t i = 0; i < CFaxBytesPerRow; ++i) rows.push_back(uint8_t(~G.GetScanLine(y)[i]));
  return rows;
}

// The eight ITU charts, or synthetic pages when the shared fixtures are
// not there.
std::vector<std::vector<uint8_t>> Pages() {
  std::vector<std::vector<uint8_t>> pages;
  const std::string dir = corvane::test::SharedFixtures();
  for (int i = 1; i <= 8 && !dir.empty(); ++i) {
    TMemoryStream s;
    s.LoadFromFile(dir + "/tiff/CCITT_" + std::to_string(i) + ".TIF");
    TTIFFGraphic chart;
    EXPECT_EQ(chart.LoadPageFromStream(&s, 1), 0) << i;
    pages.push_back(RowsOf(chart));
  }
  if (pages.empty()) pages = {TestPage(2200, 3), TestPage(1100, 4)};
  return pages;
}

}  // namespace

TEST(FaxPageStream, SpandspReceiverDecodesOurStreamToTheSamePixels) {
  TempDir dir;
  const std::vector<uint8_t> page = TestPage(1100, 7);
  TMemoryStream modem;
  ASSERT_EQ(gfEncodeFaxRows(page, modem, false), 0);
  int bad = -1;
  const std::vector<uint8_t> decoded = SpandspDecode(dir, Bytes(modem), &bad);
  EXPECT_EQ(bad, 0);
  ASSERT_EQ(decoded.size(), page.size());
  EXPECT_TRUE(decoded == page);
}

TEST(FaxPageStream, SpandspTransmitterStreamDecodesToItsPage) {
  TempDir dir;
  const std::vector<uint8_t> page = TestPage(1000, 11);
  WriteTiff(dir.File("page.tif"), page, 196);
  const std::vector<uint8_t> stream = SpandspEncode(dir.File("page.tif"));
  TMemoryStream received;
  received.WriteBuffer(stream.data(), static_cast<int32_t>(stream.size()));
  std::vector<uint8_t> rows;
  ASSERT_EQ(gfDecodeFaxRows(&received, 0, rows), 0);
  // spandsp ends the page with RTC: every line before it is kept.
  ASSERT_EQ(rows.size(), page.size());
  EXPECT_TRUE(rows == page);
}

TEST(TFaxGraphic, SpandspReceiverDecodesSaveToFAXStreamToTheSamePixels) {
  TempDir dir;
  for (const std::vector<uint8_t>& rows : Pages()) {
    TFaxGraphic page;
    const auto height = int32_t(rows.size() / CFaxBytesPerRow);
    page.NewImage(1728, height, corvane::graphics::ccBW, nullptr, 200, 200);
    for (int32_t y = 0; y < height; ++y)
      for (uint32_t i = 0; i < CFaxBytesPerRow; ++i) page.GetScanLine(y)[i] = uint8_t(~rows[y * CFaxBytesPerRow + i]);
    TMemoryStream modem;
    ASSERT_EQ(page.SaveToFAXStream(&modem, false), 0);
    int bad = -1;
    const std::vector<uint8_t> decoded = SpandspDecode(dir, Bytes(modem), &bad);
    EXPECT_EQ(bad, 0);
    ASSERT_EQ(decoded.size(), rows.size());
    EXPECT_TRUE(decoded == rows);
  }
}

TEST(TFaxGraphic, SpandspTransmitterStreamLoadsAsItsPage) {
  TempDir dir;
  for (const std::vector<uint8_t>& rows : Pages()) {
    WriteTiff(dir.File("page.tif"), rows, 196);
    TMemoryStream received;
    const std::vector<uint8_t> stream = SpandspEncode(dir.File("page.tif"));
    received.WriteBuffer(stream.data(), int32_t(stream.size()));
    TFaxGraphic page;
    ASSERT_EQ(page.LoadPageFromFAXStream(&received, 0, true), 0);
    EXPECT_EQ(page.YDotsPerInch(), 200);
    const std::vector<uint8_t> got = RowsOf(page);
    ASSERT_EQ(got.size(), rows.size());
    EXPECT_TRUE(got == rows);
  }
}
