// TClipboard over the GDI clipboard.
#include "Clipbrd.h"

#include "Graphics.h"

#include <corvane/platform/gdi/Clipboard.h>
#include <corvane/platform/gdi/Gdi.h>

namespace corvane::platform::vcl {

namespace g = corvane::platform::gdi;

void TClipboard::Open() {
  if (FOpenRefCount == 0 && !g::OpenClipboard(0)) throw Exception("Cannot open clipboard");
  ++FOpenRefCount;
}

void TClipboard::Close() {
  if (FOpenRefCount == 0) return;
  if (--FOpenRefCount == 0) g::CloseClipboard();
}

void TClipboard::Clear() {
  Open();
  g::EmptyClipboard();
  Close();
}

bool TClipboard::HasFormat(uint16_t Format) { return g::IsClipboardFormatAvailable(Format) != 0; }

core::HANDLE TClipboard::GetAsHandle(uint16_t Format) {
  Open();
  core::HANDLE h = g::GetClipboardData(Format);
  Close();
  return h;
}

void TClipboard::SetAsHandle(uint16_t Format, core::HANDLE Value) {
  Open();
  try {
    g::EmptyClipboard();
    g::SetClipboardData(Format, Value);
  } catch (...) {
    Close();
    throw;
  }
  Close();
}

void TClipboard::Assign(TPersistent* Source) {
  TGraphic* graphic = dynamic_cast<TGraphic*>(Source);
  if (auto* picture = dynamic_cast<TPicture*>(Source)) graphic = picture->Graphic();
  if (!graphic) {
    TPersistent::Assign(Source);
    return;
  }
  uint16_t format = 0;
  core::HANDLE data = 0;
  g::HPALETTE palette = 0;
  graphic->SaveToClipboardFormat(format, data, palette);
  Open();
  try {
    g::EmptyClipboard();
    g::SetClipboardData(format, data);
    if (palette) g::SetClipboardData(g::CF_PALETTE, static_cast<core::HANDLE>(palette));
  } catch (...) {
    Close();
    throw;
  }
  Close();
}

void TClipboard::AssignTo(TPersistent* Dest) {
  if (auto* picture = dynamic_cast<TPicture*>(Dest)) {
    Open();
    try {
      for (uint16_t format : {uint16_t(g::CF_BITMAP)}) {
        if (HasFormat(format) && TPicture::SupportsClipboardFormat(format)) {
          picture->LoadFromClipboardFormat(format, g::GetClipboardData(format),
                                           static_cast<g::HPALETTE>(g::GetClipboardData(g::CF_PALETTE)));
          break;
        }
      }
    } catch (...) {
      Close();
      throw;
    }
    Close();
    return;
  }
  TPersistent::AssignTo(Dest);
}

TClipboard* Clipboard() {
  static TClipboard clipboard;
  return &clipboard;
}

}  // namespace corvane::platform::vcl
