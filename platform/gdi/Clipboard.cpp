// The clipboard over QClipboard, global memory blocks and the viewer chain.
#include "Clipboard.h"

#include "GdiPrivate.h"

#include <corvane/platform/core/Messages.h>

#include <QClipboard>
#include <QGuiApplication>
#include <QImage>
#include <QMimeData>
#include <QObject>
#include <QPointer>

#include <cstring>
#include <map>
#include <memory>
#include <vector>

namespace corvane::platform::gdi {

using namespace detail;
using core::SetLastError;

namespace {

struct GlobalBlock {
  std::vector<uint8_t> bytes;
  int locks = 0;
};

struct ClipState {
  std::map<HGLOBAL, std::unique_ptr<GlobalBlock>> blocks;
  HGLOBAL nextBlock = 0x10000;
  bool open = false;
  core::HWND owner = 0;
  core::HWND firstViewer = 0;
  bool connected = false;
  // Data handed out by GetClipboardData, owned here until the content changes.
  HBITMAP bitmap = 0;
  HGLOBAL dib = 0;
  // A palette put with CF_PALETTE belongs to the content of that moment.
  HPALETTE palette = 0;
  int generation = 0;
  int paletteGeneration = -1;
  bool settingOwn = false;
  // Changes made while we hold the clipboard open are told once, at close.
  bool changedWhileOpen = false;
};

ClipState& state() {
  static ClipState s;
  return s;
}

QClipboard* Board() {
  if (!qobject_cast<QGuiApplication*>(QCoreApplication::instance())) return nullptr;
  return QGuiApplication::clipboard();
}

void DropHandedOut() {
  ClipState& s = state();
  if (s.bitmap) DeleteObject(s.bitmap);
  if (s.dib) GlobalFree(s.dib);
  s.bitmap = 0;
  s.dib = 0;
}

void OnChanged() {
  ClipState& s = state();
  DropHandedOut();
  s.generation++;
  if (!s.settingOwn && s.palette) {
    DeleteObject(s.palette);
    s.palette = 0;
  }
  if (s.open) {
    s.changedWhileOpen = true;
    return;
  }
  if (s.firstViewer) core::SendMessage(s.firstViewer, core::WM_DRAWCLIPBOARD, 0, 0);
}

void Connect() {
  ClipState& s = state();
  QClipboard* board = Board();
  if (s.connected || !board) return;
  QObject::connect(board, &QClipboard::dataChanged, board, [] { OnChanged(); });
  s.connected = true;
}

QImage ImageOnBoard() {
  QClipboard* board = Board();
  if (!board) return QImage();
  const QMimeData* data = board->mimeData();
  if (!data || !data->hasImage()) return QImage();
  return qvariant_cast<QImage>(data->imageData());
}

// A device-dependent bitmap of the image: monochrome when the image is a
// two-colour black-and-white one, else of the screen's format.
HBITMAP DdbOfImage(const QImage& image) {
  bool mono = (image.format() == QImage::Format_Mono || image.format() == QImage::Format_MonoLSB) &&
              image.colorCount() == 2;
  HBITMAP h = CreateBitmap(image.width(), image.height(), 1, mono ? 1 : 32, nullptr);
  BitmapObject* b = LookupAs<BitmapObject>(h, OBJ_BITMAP);
  if (!b) return 0;
  if (mono) {
    QImage m = image.convertToFormat(QImage::Format_Mono);
    // Bit 1 of a monochrome bitmap is white.
    bool invert = qGray(m.color(1)) < qGray(m.color(0));
    int bytes = (m.width() + 7) / 8;
    for (int y = 0; y < m.height(); ++y) {
      uint8_t* row = b->surface.Row(y);
      std::memcpy(row, m.constScanLine(y), static_cast<size_t>(bytes));
      if (invert)
        for (int i = 0; i < bytes; ++i) row[i] = static_cast<uint8_t>(~row[i]);
    }
  } else {
    QImage c = image.convertToFormat(QImage::Format_RGB32);
    for (int y = 0; y < c.height(); ++y) std::memcpy(b->surface.Row(y), c.constScanLine(y), size_t(c.width()) * 4);
  }
  return h;
}

// A packed DIB (header, colour table, rows) in a global block.
HGLOBAL PackedDibOfImage(const QImage& image) {
  HBITMAP h = ImageToBitmap(image);
  BitmapObject* b = LookupAs<BitmapObject>(h, OBJ_BITMAP);
  if (!b) return 0;
  int bpp = b->surface.bpp == 32 ? 24 : b->surface.bpp;
  int colors = bpp <= 8 ? 1 << bpp : 0;
  int stride = StrideOf(b->surface.width, bpp);
  size_t size = 40 + 4 * size_t(colors) + size_t(stride) * b->surface.height;
  HGLOBAL g = GlobalAlloc(GHND, size);
  auto* info = static_cast<BITMAPINFO*>(GlobalLock(g));
  info->bmiHeader.biSize = 40;
  info->bmiHeader.biBitCount = static_cast<WORD>(bpp);
  GetDIBits(0, h, 0, static_cast<UINT>(b->surface.height), reinterpret_cast<uint8_t*>(info) + 40 + 4 * colors, info,
            DIB_RGB_COLORS);
  info->bmiHeader.biClrUsed = static_cast<DWORD>(colors);
  GlobalUnlock(g);
  DeleteObject(h);
  return g;
}

QImage ImageOfPackedDib(HGLOBAL g) {
  auto* info = static_cast<const BITMAPINFO*>(GlobalLock(g));
  QImage result;
  size_t size = GlobalSize(g);
  if (info && size >= 40) {
    // The header, its colour table and the rows must all lie in the block
    // (whatever the header says: the block may come from anyone).
    const BITMAPINFOHEADER& h = info->bmiHeader;
    const uint64_t table = 4 * uint64_t(ColorTableSize(h));
    Surface s;
    if (h.biSize >= 40 && h.biSize + table <= size &&
        DibSurface(info, reinterpret_cast<const uint8_t*>(info) + h.biSize + table, DIB_RGB_COLORS, 0, &s) &&
        h.biSize + table + uint64_t(s.stride) * uint64_t(s.height) <= size) {
      result = SurfaceToImage(s, 0, 0, s.width, s.height);
    }
  }
  GlobalUnlock(g);
  return result;
}

// The data calls need the clipboard opened by us.
bool IsOpen() {
  if (state().open) return true;
  SetLastError(core::ERROR_ACCESS_DENIED);
  return false;
}

void SetBoardImage(const QImage& image) {
  QClipboard* board = Board();
  if (!board) return;
  ClipState& s = state();
  s.settingOwn = true;
  board->setImage(image);
  s.settingOwn = false;
}

}  // namespace

HGLOBAL GlobalAlloc(UINT flags, size_t bytes) {
  ClipState& s = state();
  auto block = std::make_unique<GlobalBlock>();
  try {
    block->bytes.assign(bytes, 0);
  } catch (const std::bad_alloc&) {
    SetLastError(core::ERROR_NOT_ENOUGH_MEMORY);
    return 0;
  }
  (void)flags;
  HGLOBAL h = s.nextBlock;
  s.nextBlock += 8;
  s.blocks.emplace(h, std::move(block));
  return h;
}

void* GlobalLock(HGLOBAL memory) {
  auto& b = state().blocks;
  auto it = b.find(memory);
  if (it == b.end()) {
    SetLastError(core::ERROR_INVALID_HANDLE);
    return nullptr;
  }
  it->second->locks++;
  return it->second->bytes.data();
}

BOOL GlobalUnlock(HGLOBAL memory) {
  auto& b = state().blocks;
  auto it = b.find(memory);
  if (it == b.end() || it->second->locks == 0) return FALSE;
  return --it->second->locks > 0;
}

size_t GlobalSize(HGLOBAL memory) {
  auto& b = state().blocks;
  auto it = b.find(memory);
  return it == b.end() ? 0 : it->second->bytes.size();
}

HGLOBAL GlobalFree(HGLOBAL memory) {
  auto& b = state().blocks;
  if (b.erase(memory) == 0) {
    SetLastError(core::ERROR_INVALID_HANDLE);
    return memory;
  }
  return 0;
}

BOOL OpenClipboard(core::HWND owner) {
  ClipState& s = state();
  if (s.open || !Board()) {
    SetLastError(core::ERROR_ACCESS_DENIED);
    return FALSE;
  }
  Connect();
  s.open = true;
  s.owner = owner;
  return TRUE;
}

BOOL CloseClipboard() {
  ClipState& s = state();
  if (!s.open) return FALSE;
  s.open = false;
  if (s.changedWhileOpen && s.firstViewer) core::SendMessage(s.firstViewer, core::WM_DRAWCLIPBOARD, 0, 0);
  s.changedWhileOpen = false;
  return TRUE;
}

BOOL EmptyClipboard() {
  ClipState& s = state();
  if (!IsOpen()) return FALSE;
  if (s.palette) DeleteObject(s.palette);
  s.palette = 0;
  if (QClipboard* board = Board()) board->clear();
  return TRUE;
}

core::HANDLE SetClipboardData(UINT format, core::HANDLE data) {
  ClipState& s = state();
  if (!IsOpen()) return 0;
  switch (format) {
    case CF_BITMAP: {
      QImage image = BitmapToImage(static_cast<HBITMAP>(data));
      if (image.isNull()) return 0;
      DeleteObject(static_cast<HBITMAP>(data));
      SetBoardImage(image);
      return data;
    }
    case CF_DIB: {
      QImage image = ImageOfPackedDib(static_cast<HGLOBAL>(data));
      if (image.isNull()) return 0;
      GlobalFree(static_cast<HGLOBAL>(data));
      SetBoardImage(image);
      return data;
    }
    case CF_PALETTE:
      if (GetObjectType(static_cast<HGDIOBJ>(data)) != OBJ_PAL) return 0;
      if (s.palette && s.palette != static_cast<HPALETTE>(data)) DeleteObject(s.palette);
      s.palette = static_cast<HPALETTE>(data);
      s.paletteGeneration = s.generation;
      return data;
    default:
      SetLastError(core::ERROR_INVALID_PARAMETER);
      return 0;
  }
}

BOOL IsClipboardFormatAvailable(UINT format) {
  Connect();
  switch (format) {
    case CF_BITMAP:
    case CF_DIB: {
      QClipboard* board = Board();
      const QMimeData* data = board ? board->mimeData() : nullptr;
      return data && data->hasImage();
    }
    case CF_PALETTE:
      return state().palette != 0;
    default:
      return FALSE;
  }
}

core::HANDLE GetClipboardData(UINT format) {
  ClipState& s = state();
  if (!IsOpen()) return 0;
  switch (format) {
    case CF_BITMAP: {
      if (!s.bitmap) {
        QImage image = ImageOnBoard();
        if (!image.isNull()) s.bitmap = DdbOfImage(image);
      }
      return s.bitmap;
    }
    case CF_DIB: {
      if (!s.dib) {
        QImage image = ImageOnBoard();
        if (!image.isNull()) s.dib = PackedDibOfImage(image);
      }
      return s.dib;
    }
    case CF_PALETTE:
      return s.palette;
    default:
      return 0;
  }
}

core::HWND SetClipboardViewer(core::HWND viewer) {
  Connect();
  ClipState& s = state();
  core::HWND previous = s.firstViewer;
  s.firstViewer = viewer;
  if (viewer) core::SendMessage(viewer, core::WM_DRAWCLIPBOARD, 0, 0);
  return previous;
}

BOOL ChangeClipboardChain(core::HWND remove, core::HWND next) {
  ClipState& s = state();
  // The removed window may be on its way out: when it is the first viewer
  // the chain simply starts at its successor; otherwise the chain is told.
  if (remove == s.firstViewer) {
    s.firstViewer = next;
    return TRUE;
  }
  if (s.firstViewer)
    core::SendMessage(s.firstViewer, core::WM_CHANGECBCHAIN, static_cast<core::WPARAM>(remove),
                      static_cast<core::LPARAM>(next));
  return TRUE;
}

core::HWND GetClipboardViewer() { return state().firstViewer; }

}  // namespace corvane::platform::gdi
