// Pictures to fax pages: reading the inputs, fitting and bitonal conversion.
#include "FaxPageMaker.h"

#include "UnitZtFaxC.h"

#include <corvane/common/UnitZtCommon.h>
#include <corvane/graphics/UnitZtBmp.h>
#include <corvane/platform/gdi/Gdi.h>
#include <corvane/platform/vcl/Exception.h>

#include <QByteArray>
#include <QBuffer>
#include <QImage>
#include <QImageReader>

#include <poppler-qt6.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>

#include <tiffio.h>

namespace corvane::tiff {

namespace gdi = corvane::platform::gdi;
namespace core = corvane::platform::core;
namespace vcl = corvane::platform::vcl;
using graphics::TBitmapGraphic;

namespace {

constexpr int32_t kFaxWidth = 1728;
constexpr double kA4Inches = 297.0 / 25.4;

// Picture into a fresh 1-bit page of the given size at (x, 0): averaged
// into 256 greys first, then thresholded into black and white, or averaged
// and dithered straight into the 1-bit page.
void cfDraw(TZtGraphic& Picture, TTIFFGraphic& Page, int32_t X, int32_t W, int32_t H, bool Halftone) {
  const int32_t w = Picture.Width(), h = Picture.Height();
  gdi::SetBrushOrgEx(Page.DC, 0, 0, nullptr);
  if (Halftone) {
    gdi::SetStretchBltMode(Page.DC, gdi::HALFTONE);
    gdi::StretchDIBits(Page.DC, X, 0, W, H, 0, 0, w, h, Picture.Bits, Picture.BitmapInfo.Info(), gdi::DIB_RGB_COLORS,
                       gdi::SRCCOPY);
    return;
  }
  TBitmapGraphic grey;
  grey.NewImage(W, H, graphics::ccGray256, nullptr, Page.GetXDotsPerInch(), Page.GetYDotsPerInch());
  if (grey.LastError != 0) return;
  gdi::SetStretchBltMode(grey.DC, gdi::HALFTONE);
  gdi::StretchDIBits(grey.DC, 0, 0, W, H, 0, 0, w, h, Picture.Bits, Picture.BitmapInfo.Info(), gdi::DIB_RGB_COLORS,
                     gdi::SRCCOPY);
  // One to one, each grey takes the nearer of black and white.
  gdi::SetStretchBltMode(Page.DC, gdi::COLORONCOLOR);
  gdi::StretchDIBits(Page.DC, X, 0, W, H, 0, 0, W, H, grey.Bits, grey.BitmapInfo.Info(), gdi::DIB_RGB_COLORS,
                     gdi::SRCCOPY);
}

// A QImage (any format) as a true-colour picture; transparent parts are paper.
bool cfFromQImage(const QImage& Image, TBitmapGraphic& Picture) {
  QImage flat(Image.size(), QImage::Format_BGR888);
  flat.fill(Qt::white);
  {
    QImage src = Image.convertToFormat(QImage::Format_ARGB32);
    for (int y = 0; y < src.height(); ++y) {
      const QRgb* in = reinterpret_cast<const QRgb*>(src.constScanLine(y));
      uint8_t* out = flat.scanLine(y);
      for (int x = 0; x < src.width(); ++x, out += 3) {
        const unsigned a = qAlpha(in[x]);
        auto over = [a](int c) { return uint8_t((c * a + 255 * (255 - a) + 127) / 255); };
        out[0] = over(qBlue(in[x])), out[1] = over(qGreen(in[x])), out[2] = over(qRed(in[x]));
      }
    }
  }
  auto dpi = [](int perMeter) { return uint16_t(std::clamp<long>(std::lround(perMeter * 0.0254), 0, 65535)); };
  // A picture with a resolution of 0 would take the screen's: say 0 in both.
  uint16_t xdpi = dpi(Image.dotsPerMeterX()), ydpi = dpi(Image.dotsPerMeterY());
  Picture.NewImage(Image.width(), Image.height(), graphics::ccTrueColor, nullptr, std::max<uint16_t>(xdpi, 1),
                   std::max<uint16_t>(ydpi, 1));
  if (Picture.LastError != 0) return false;
  if (xdpi == 0 || ydpi == 0) Picture.SetXDotsPerInch(1), Picture.SetYDotsPerInch(1);
  for (int y = 0; y < flat.height(); ++y) std::memcpy(Picture.GetScanLine(y), flat.constScanLine(y), size_t(flat.width()) * 3);
  return true;
}

// A TIFF page our TIFF class does not take (16 bits a sample, an alpha
// channel, CMYK ...) through libtiff's RGBA reader: 0, or 431.
int32_t cfReadTiffRgba(vcl::TStream& File, int32_t Page, TBitmapGraphic& Picture) {
  File.SetPosition(0);
  void* h = TIFFOpen(&File, omRead);
  if (h == nullptr) return errTiffFormat;
  int32_t error = errTiffFormat;
  uint32_t w = 0, hgt = 0;
  uint16_t unit = RESUNIT_INCH;
  float x = 0, y = 0;
  if (TIFFSetDirectory(h, uint16_t(Page - 1)) != 0 && TIFFGetField(h, TIFFTAG_IMAGEWIDTH, &w) != 0 &&
      TIFFGetField(h, TIFFTAG_IMAGELENGTH, &hgt) != 0 && w > 0 && hgt > 0 &&
      int64_t(w) * hgt * 4 <= CMaxPagePixelBytes) {
    TIFFGetField(h, TIFFTAG_RESOLUTIONUNIT, &unit);
    TIFFGetField(h, TIFFTAG_XRESOLUTION, &x);
    TIFFGetField(h, TIFFTAG_YRESOLUTION, &y);
    std::vector<uint32_t> raster(size_t(w) * hgt);
    if (TIFFReadRGBAImage(h, w, hgt, raster.data(), 1) != 0) {
      auto dpi = [](int32_t d) { return uint16_t(std::clamp(d, 1, 65535)); };
      Picture.NewImage(int32_t(w), int32_t(hgt), graphics::ccTrueColor, nullptr, dpi(gfTiffDpi(x, unit)),
                       dpi(gfTiffDpi(y, unit)));
      if ((error = Picture.LastError) == 0) {
        // The raster's first row is the bottom of the picture; alpha lies over paper.
        for (uint32_t r = 0; r < hgt; ++r) {
          const uint32_t* in = raster.data() + size_t(hgt - 1 - r) * w;
          uint8_t* out = Picture.GetScanLine(int32_t(r));
          for (uint32_t c = 0; c < w; ++c, out += 3) {
            const unsigned a = TIFFGetA(in[c]);
            auto over = [a](unsigned v) { return uint8_t((v * a + 255 * (255 - a) + 127) / 255); };
            out[0] = over(TIFFGetB(in[c])), out[1] = over(TIFFGetG(in[c])), out[2] = over(TIFFGetR(in[c]));
          }
        }
      }
    }
  }
  TIFFClose(h);
  return error;
}

bool StartsWith(const QByteArray& Data, const char* Magic, int Size) {
  return Data.size() >= Size && std::memcmp(Data.constData(), Magic, size_t(Size)) == 0;
}

// The pages of a PDF file drawn by poppler at 200 dpi, the fax's own
// resolution across, each as a picture.
template <typename Each>
int32_t cfForEachPdfPage(const QByteArray& Data, std::string& Why, Each&& each) {
  std::unique_ptr<Poppler::Document> doc = Poppler::Document::loadFromData(Data);
  if (!doc) return Why = "a PDF file that cannot be read", errImageCompression;
  if (doc->isLocked()) return Why = "a PDF file protected by a password", errImageCompression;
  doc->setRenderHint(Poppler::Document::Antialiasing);
  doc->setRenderHint(Poppler::Document::TextAntialiasing);
  for (int i = 0; i < doc->numPages(); ++i) {
    std::unique_ptr<Poppler::Page> page = doc->page(i);
    QImage image = page ? page->renderToImage(200, 200) : QImage();
    if (image.isNull()) return Why = "PDF page " + std::to_string(i + 1) + " cannot be drawn", errImageCompression;
    image.setDotsPerMeterX(7874);
    image.setDotsPerMeterY(7874);
    TBitmapGraphic picture;
    if (!cfFromQImage(image, picture)) return picture.LastError;
    if (int32_t e = each(picture)) return e;
  }
  return doc->numPages() > 0 ? 0 : (Why = "a PDF file without pages", errImageCompression);
}

// The pictures of one input, one call of Each per picture; 0 or the error.
template <typename Each>
int32_t cfForEachPicture(const std::string& Name, std::string& Why, Each&& each) {
  int32_t error = 0;
  common::TZtFileStream file(Name, core::fmOpenRead | core::fmShareDenyNone, error);
  if (error != 0) return error;
  QByteArray head(8, '\0');
  head.resize(std::max(0, file.Read(head.data(), 8)));
  file.SetPosition(0);
  if (StartsWith(head, "II*\0", 4) || StartsWith(head, "MM\0*", 4)) {
    TTIFFGraphic page;
    int32_t count = 0;
    if ((error = page.GetImageCount(&file, count)) != 0) return error;
    for (int32_t i = 1; i <= count; ++i) {
      file.SetPosition(0);
      error = page.LoadPageFromStream(&file, i);
      if (error == errTiffFormat) {
        TBitmapGraphic picture;
        if ((error = cfReadTiffRgba(file, i, picture)) == 0) error = each(picture);
      } else if (error == 0) {
        error = each(page);
      }
      if (error != 0) return error;
    }
    return 0;
  }
  if (StartsWith(head, "BM", 2) || StartsWith(head, "BA", 2)) {
    TBitmapGraphic picture;
    if ((error = picture.LoadPageFromStream(&file, 1)) != 0) return error;
    return each(picture);
  }
  QByteArray data(int(file.Size()), '\0');
  if (file.Read(data.data(), int32_t(data.size())) != int32_t(data.size())) return errImageOpen;
  if (StartsWith(head, "%PDF", 4)) return cfForEachPdfPage(data, Why, each);
  QBuffer buffer(&data);
  QImageReader reader(&buffer);
  if (!reader.canRead()) {
    Why = "not a picture Qt's image readers know (" + QImageReader::supportedImageFormats().join(' ').toStdString() + ")";
    return errImageCompression;
  }
  do {
    QImage image = reader.read();
    if (image.isNull()) {
      Why = reader.errorString().toStdString();
      return errImageCompression;
    }
    TBitmapGraphic picture;
    if (!cfFromQImage(image, picture)) return picture.LastError;
    if ((error = each(picture)) != 0) return error;
  } while (reader.jumpToNextImage());
  return 0;
}

}  // namespace

int32_t gfMakeFaxPage(TZtGraphic& Picture, TTIFFGraphic& Page, const TFaxPageOptions& Options) {
  const int32_t w = Picture.Width(), h = Picture.Height();
  if (Picture.IsEmpty() || w <= 0 || h <= 0) return errEditorPictureEmpty;
  const uint16_t lines = Options.Fine ? 200 : 100;
  // The picture's height in page lines when its width is the page's.
  const double xdpi = std::max<uint16_t>(1, Picture.GetXDotsPerInch()), ydpi = std::max<uint16_t>(1, Picture.GetYDotsPerInch());
  const double height = double(kFaxWidth) * h / w * (xdpi / ydpi) * lines / 200.0;
  const double maxLines = std::floor(kA4Inches * lines);
  const double scale = height > maxLines ? maxLines / height : 1.0;
  const int32_t W = std::max<int32_t>(1, int32_t(std::lround(kFaxWidth * scale)));
  const int32_t H = std::max<int32_t>(1, int32_t(std::lround(height * scale)));
  Page.NewImage(kFaxWidth, H, graphics::ccBW, graphics::pBlackWhitePalette, 200, lines);
  if (Page.LastError != 0) return Page.LastError;
  // Paper first: the page is narrower than the picture only when it is cut
  // to the length of A4, and then lies in the middle.
  const graphics::TRgb white(255, 255, 255);
  Page.SetRGB(0, 0, white);
  const uint8_t paper = (Page.GetScanLine(0)[0] & 0x80) ? 0xFF : 0x00;
  for (int32_t y = 0; y < H; ++y) std::memset(Page.GetScanLine(y), paper, size_t(Page.BytesPerLine));
  cfDraw(Picture, Page, (kFaxWidth - W) / 2, W, H, Options.Halftone);
  Page.SetCompression(tcGroup3_2d);
  return 0;
}

int32_t gfMakeFaxFile(const std::vector<std::string>& Inputs, const std::string& Output, const TFaxPageOptions& Options,
                      std::string& Failed, std::string& Why, int32_t& Pages) {
  Pages = 0;
  Failed.clear();
  Why.clear();
  int32_t error = 0;
  common::TZtReplaceStream out(Output, error);
  if (error != 0) return Failed = Output, error;
  TFaxGraphic page;
  for (const std::string& input : Inputs) {
    try {
      error = cfForEachPicture(input, Why, [&](TZtGraphic& picture) {
        if (int32_t e = gfMakeFaxPage(picture, page, Options)) return e;
        if (Pages == 0) {
          page.SaveToStream(&out);
          if (page.LastError != 0) return page.LastError;
        } else if (int32_t e = page.AppendToStream(&out)) {
          return e;
        }
        ++Pages;
        return int32_t(0);
      });
    } catch (const platform::vcl::Exception& e) {
      Why = e.what();
      error = errTiffFormat;
    }
    if (error != 0) {
      Failed = input;
      out.Discard();
      Pages = 0;
      return error;
    }
  }
  if (Pages == 0) return Failed = Output, Why = "no pictures given", errEditorPictureEmpty;
  if ((error = out.Commit()) != 0) return Failed = Output, Pages = 0, error;
  return 0;
}

}  // namespace corvane::tiff
