// libFuzzer target: clipboard data on its way into a graphic, as the editor
// pastes it (TZtGraphic::Assign from the clipboard: CF_BITMAP and
// CF_PALETTE), and the packed DIB of CF_DIB both ways. Byte 0 picks what
// the clipboard gets:
//   0  a packed DIB (what a host hands to SetClipboardData(CF_DIB))
//   1  a BMP file, as another program offers "image/bmp"
//   2  a PNG file, as another program offers "image/png"
//   3  an image in any of Qt's pixel formats: format, width and height
//      from the next three bytes, a colour table of the next byte's length
//      for indexed formats, then the pixel bytes
// The seeds are the bmpsuite pictures (scripts/fuzz) in each form.
#include <corvane/graphics/unitZtGraphic.h>
#include <corvane/platform/gdi/Clipboard.h>
#include <corvane/platform/vcl/Clipbrd.h>

#include <QClipboard>
#include <QGuiApplication>
#include <QImage>
#include <QMimeData>

#include <cstdlib>
#include <cstring>
#include <exception>

namespace gdi = corvane::platform::gdi;

namespace {

void PutPackedDib(const uint8_t* data, size_t size) {
  gdi::HGLOBAL block = gdi::GlobalAlloc(gdi::GHND, size);
  if (!block) return;
  if (size) std::memcpy(gdi::GlobalLock(block), data, size);
  gdi::GlobalUnlock(block);
  if (!gdi::OpenClipboard(0)) {
    gdi::GlobalFree(block);
    return;
  }
  gdi::EmptyClipboard();
  if (!gdi::SetClipboardData(gdi::CF_DIB, block)) gdi::GlobalFree(block);
  gdi::CloseClipboard();
}

void PutFile(const char* mime, const uint8_t* data, size_t size) {
  auto* mimeData = new QMimeData;
  mimeData->setData(mime, QByteArray(reinterpret_cast<const char*>(data), qsizetype(size)));
  QGuiApplication::clipboard()->setMimeData(mimeData);
}

void PutImage(const uint8_t* data, size_t size) {
  if (size < 4) return;
  const auto format = QImage::Format(1 + data[0] % (QImage::NImageFormats - 1));
  const int width = 1 + data[1] % 48, height = 1 + data[2] % 48, colours = data[3];
  data += 4;
  size -= 4;
  QImage image(width, height, format);
  if (image.isNull()) return;
  if (image.colorCount() || format == QImage::Format_Indexed8 || format == QImage::Format_Mono ||
      format == QImage::Format_MonoLSB) {
    QList<QRgb> table;
    for (int i = 0; i < colours && size >= 4; ++i, data += 4, size -= 4)
      table.push_back(qRgba(data[0], data[1], data[2], data[3]));
    image.setColorTable(table);
  }
  const size_t bytes = std::min<size_t>(size, size_t(image.sizeInBytes()));
  if (bytes) std::memcpy(image.bits(), data, bytes);
  QGuiApplication::clipboard()->setImage(image);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
  setenv("QT_QPA_PLATFORM", "offscreen", 0);
  static QGuiApplication app(*argc, *argv);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  switch (data[0] % 4) {
    case 0: PutPackedDib(data + 1, size - 1); break;
    case 1: PutFile("image/bmp", data + 1, size - 1); break;
    case 2: PutFile("image/png", data + 1, size - 1); break;
    default: PutImage(data + 1, size - 1); break;
  }
  corvane::graphics::TZtGraphic pasted;
  try {
    pasted.Assign(corvane::platform::vcl::Clipboard());
  } catch (const std::exception&) {
    // refusals of the graphic come as exceptions with their fixed texts
  }
  // The packed DIB another reader of the clipboard gets.
  if (gdi::OpenClipboard(0)) {
    if (gdi::HGLOBAL dib = static_cast<gdi::HGLOBAL>(gdi::GetClipboardData(gdi::CF_DIB))) {
      const size_t n = gdi::GlobalSize(dib);
      if (n < 40 && n != 0) std::abort();
    }
    gdi::EmptyClipboard();
    gdi::CloseClipboard();
  }
  return 0;
}
