// TGraphic, TBitmap and TPicture with its registry of graphic classes by
// clipboard format.
#include "Graphics.h"

#include <corvane/platform/gdi/Gdi.h>

#include <algorithm>
#include <vector>

namespace corvane::platform::vcl {

namespace g = corvane::platform::gdi;

bool InheritsFrom(TGraphicClass Class, TGraphicClass Ancestor) {
  for (; Class; Class = Class->Parent)
    if (Class == Ancestor) return true;
  return false;
}

// ---- TGraphic ----

void TGraphic::Changed(TObject*) {
  FModified = true;
  if (OnChange) OnChange(this);
}

bool TGraphic::Equals(TGraphic* Graphic) {
  return Graphic && Graphic->ClassType() == ClassType() && Graphic->GetEmpty() && GetEmpty();
}

void TGraphic::SetTransparent(bool Value) {
  if (Value == FTransparent) return;
  FTransparent = Value;
  Changed(this);
}

void TGraphic::SetModified(bool Value) {
  if (Value) {
    Changed(this);
  } else {
    FModified = false;
  }
}

void TGraphic::LoadFromFile(const std::string& FileName) {
  TFileStream stream(FileName, core::fmOpenRead | core::fmShareDenyWrite);
  LoadFromStream(&stream);
}

void TGraphic::SaveToFile(const std::string& FileName) {
  SaveFileWhole(FileName, [this](TStream& stream) { SaveToStream(&stream); });
}

// ---- TBitmap ----

namespace {
TGraphic* NewBitmap() { return new TBitmap(); }
}  // namespace

const TGraphicClassInfo TBitmap::Class{"TBitmap", &NewBitmap, nullptr};

TBitmap::TBitmap() = default;

TBitmap::~TBitmap() {
  FreeContext();
  delete FCanvas;
  if (FHandle) g::DeleteObject(FHandle);
}

void TBitmap::FreeContext() {
  if (FCanvas) FCanvas->SetHandle(0);
  if (FDC) {
    g::SelectObject(FDC, FOldBitmap);
    g::DeleteDC(FDC);
  }
  FDC = 0;
  FOldBitmap = 0;
}

void TBitmap::SetHandle(gdi::HBITMAP Value) {
  FreeContext();
  if (FHandle && FHandle != Value) g::DeleteObject(FHandle);
  FHandle = Value;
  g::BITMAP bm;
  if (Value && g::GetObject(Value, sizeof bm, &bm)) {
    FWidth = bm.bmWidth;
    FHeight = bm.bmHeight;
    FMonochrome = bm.bmBitsPixel == 1;
  } else {
    FWidth = FHeight = 0;
  }
  Changed(this);
}

gdi::HBITMAP TBitmap::ReleaseHandle() {
  FreeContext();
  g::HBITMAP h = FHandle;
  FHandle = 0;
  FWidth = FHeight = 0;
  return h;
}

void TBitmap::SetSize(int32_t Width, int32_t Height) {
  if (Width <= 0 || Height <= 0) {
    SetHandle(0);
    FWidth = std::max(0, Width);
    FHeight = std::max(0, Height);
    return;
  }
  g::HBITMAP h = FMonochrome ? g::CreateBitmap(Width, Height, 1, 1, nullptr) : g::CreateCompatibleBitmap(0, Width, Height);
  // New bitmaps are white, as the framework's are.
  g::HDC dc = g::CreateCompatibleDC(0);
  g::HGDIOBJ old = g::SelectObject(dc, h);
  g::PatBlt(dc, 0, 0, Width, Height, g::WHITENESS);
  if (FHandle) {
    g::HDC src = g::CreateCompatibleDC(0);
    g::HGDIOBJ oldSrc = 0;
    FreeContext();
    oldSrc = g::SelectObject(src, FHandle);
    g::BitBlt(dc, 0, 0, std::min(Width, FWidth), std::min(Height, FHeight), src, 0, 0, g::SRCCOPY);
    g::SelectObject(src, oldSrc);
    g::DeleteDC(src);
  }
  g::SelectObject(dc, old);
  g::DeleteDC(dc);
  SetHandle(h);
}

void TBitmap::SetMonochrome(bool Value) {
  if (Value == FMonochrome) return;
  FMonochrome = Value;
  if (FHandle) SetSize(FWidth, FHeight);
}

TCanvas& TBitmap::Canvas() {
  if (!FCanvas) FCanvas = new TCanvas();
  if (!FDC && FHandle) {
    FDC = g::CreateCompatibleDC(0);
    FOldBitmap = g::SelectObject(FDC, FHandle);
    FCanvas->SetHandle(FDC);
  }
  return *FCanvas;
}

void TBitmap::Assign(TPersistent* Source) {
  auto* b = dynamic_cast<TBitmap*>(Source);
  if (!b && Source) {
    TGraphic::Assign(Source);
    return;
  }
  FMonochrome = b && b->FMonochrome;
  if (!b || !b->FHandle) {
    SetHandle(0);
    return;
  }
  g::HBITMAP h = FMonochrome ? g::CreateBitmap(b->FWidth, b->FHeight, 1, 1, nullptr)
                             : g::CreateCompatibleBitmap(0, b->FWidth, b->FHeight);
  g::HDC dc = g::CreateCompatibleDC(0), src = g::CreateCompatibleDC(0);
  g::HGDIOBJ o1 = g::SelectObject(dc, h);
  b->FreeContext();
  g::HGDIOBJ o2 = g::SelectObject(src, b->FHandle);
  g::BitBlt(dc, 0, 0, b->FWidth, b->FHeight, src, 0, 0, g::SRCCOPY);
  g::SelectObject(dc, o1);
  g::SelectObject(src, o2);
  g::DeleteDC(dc);
  g::DeleteDC(src);
  SetHandle(h);
}

void TBitmap::Draw(TCanvas* ACanvas, const TRect& Rect) {
  if (!FHandle) return;
  g::HDC src = g::CreateCompatibleDC(0);
  FreeContext();
  g::HGDIOBJ old = g::SelectObject(src, FHandle);
  g::StretchBlt(ACanvas->Handle(), Rect.Left, Rect.Top, Rect.Width(), Rect.Height(), src, 0, 0, FWidth, FHeight,
                ACanvas->CopyMode());
  g::SelectObject(src, old);
  g::DeleteDC(src);
}

void TBitmap::LoadFromStream(TStream*) { throw EInvalidGraphicOperation("Bitmap streaming is not supported"); }
void TBitmap::SaveToStream(TStream*) { throw EInvalidGraphicOperation("Bitmap streaming is not supported"); }

void TBitmap::LoadFromClipboardFormat(uint16_t AFormat, core::HANDLE AData, gdi::HPALETTE APalette) {
  if (AFormat != g::CF_BITMAP || !AData) throw EInvalidGraphic("Unsupported clipboard format");
  g::BITMAP bm;
  if (!g::GetObject(static_cast<g::HBITMAP>(AData), sizeof bm, &bm)) throw EInvalidGraphic("Invalid bitmap");
  // The clipboard keeps its bitmap: copy it.
  g::HDC dc = g::CreateCompatibleDC(0), src = g::CreateCompatibleDC(0);
  g::HBITMAP h = bm.bmBitsPixel == 1 ? g::CreateBitmap(bm.bmWidth, bm.bmHeight, 1, 1, nullptr)
                                     : g::CreateCompatibleBitmap(0, bm.bmWidth, bm.bmHeight);
  g::HGDIOBJ o1 = g::SelectObject(dc, h), o2 = g::SelectObject(src, static_cast<g::HBITMAP>(AData));
  g::BitBlt(dc, 0, 0, bm.bmWidth, bm.bmHeight, src, 0, 0, g::SRCCOPY);
  g::SelectObject(dc, o1);
  g::SelectObject(src, o2);
  g::DeleteDC(dc);
  g::DeleteDC(src);
  FPalette = APalette;
  SetHandle(h);
}

void TBitmap::SaveToClipboardFormat(uint16_t& AFormat, core::HANDLE& AData, gdi::HPALETTE& APalette) {
  AFormat = g::CF_BITMAP;
  TBitmap copy;
  copy.Assign(this);
  AData = static_cast<core::HANDLE>(copy.ReleaseHandle());
  APalette = 0;
}

// ---- TPicture ----

namespace {

struct FormatEntry {
  uint16_t format;
  TGraphicClass graphicClass;
};

std::vector<FormatEntry>& Formats() {
  static std::vector<FormatEntry> formats{{g::CF_BITMAP, &TBitmap::Class}};
  return formats;
}

}  // namespace

TPicture::~TPicture() { delete FGraphic; }

void TPicture::Changed(TObject*) {
  if (OnChange) OnChange(this);
}

void TPicture::AdoptGraphic(TGraphic* Value) {
  if (Value == FGraphic) return;
  delete FGraphic;
  FGraphic = Value;
  if (FGraphic) FGraphic->OnChange = [this](TObject* s) { Changed(s); };
  Changed(this);
}

void TPicture::SetGraphic(TGraphic* Value) {
  TGraphic* copy = nullptr;
  if (Value) {
    copy = Value->ClassType()->Create();
    try {
      copy->Assign(Value);
    } catch (...) {
      delete copy;
      throw;
    }
  }
  AdoptGraphic(copy);
}

void TPicture::Assign(TPersistent* Source) {
  if (!Source) {
    AdoptGraphic(nullptr);
  } else if (auto* p = dynamic_cast<TPicture*>(Source)) {
    SetGraphic(p->FGraphic);
  } else if (auto* gr = dynamic_cast<TGraphic*>(Source)) {
    SetGraphic(gr);
  } else {
    TPersistent::Assign(Source);
  }
}

int32_t TPicture::Width() const { return FGraphic ? FGraphic->Width() : 0; }
int32_t TPicture::Height() const { return FGraphic ? FGraphic->Height() : 0; }

void TPicture::LoadFromClipboardFormat(uint16_t AFormat, core::HANDLE AData, gdi::HPALETTE APalette) {
  TGraphicClass cls = ClipboardFormatClass(AFormat);
  if (!cls) throw EInvalidGraphic("Unsupported clipboard format");
  TGraphic* graphic = cls->Create();
  try {
    graphic->LoadFromClipboardFormat(AFormat, AData, APalette);
  } catch (...) {
    delete graphic;
    throw;
  }
  AdoptGraphic(graphic);
}

void TPicture::SaveToClipboardFormat(uint16_t& AFormat, core::HANDLE& AData, gdi::HPALETTE& APalette) {
  if (FGraphic) FGraphic->SaveToClipboardFormat(AFormat, AData, APalette);
}

void TPicture::RegisterClipboardFormat(uint16_t AFormat, TGraphicClass AGraphicClass) {
  Formats().push_back(FormatEntry{AFormat, AGraphicClass});
}

void TPicture::UnregisterGraphicClass(TGraphicClass AClass) {
  auto& f = Formats();
  f.erase(std::remove_if(f.begin(), f.end(), [&](const FormatEntry& e) { return InheritsFrom(e.graphicClass, AClass); }),
          f.end());
}

bool TPicture::SupportsClipboardFormat(uint16_t AFormat) { return ClipboardFormatClass(AFormat) != nullptr; }

TGraphicClass TPicture::ClipboardFormatClass(uint16_t AFormat) {
  auto& f = Formats();
  for (auto it = f.rbegin(); it != f.rend(); ++it)
    if (it->format == AFormat) return it->graphicClass;
  return nullptr;
}

}  // namespace corvane::platform::vcl
