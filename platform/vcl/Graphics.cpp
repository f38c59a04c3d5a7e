// TFont, TPen, TBrush and TCanvas over the GDI stand-in.
#include "Graphics.h"

#include <corvane/platform/gdi/Gdi.h>

#include <cmath>
#include <cstring>

namespace corvane::platform::vcl {

namespace g = corvane::platform::gdi;

gdi::COLORREF ColorToRGB(TColor Color) { return static_cast<gdi::COLORREF>(Color) & 0xFFFFFF; }

void TGraphicsObject::Changed() {
  if (OnChange) OnChange(this);
}

// ---- TFont ----

namespace {

int32_t ScreenPixelsPerInch() {
  g::HDC dc = g::GetDC(0);
  int32_t ppi = g::GetDeviceCaps(dc, g::LOGPIXELSY);
  g::ReleaseDC(0, dc);
  return ppi > 0 ? ppi : 96;
}

int32_t MulDivRound(int32_t a, int32_t b, int32_t c) {
  return static_cast<int32_t>(std::lround(static_cast<double>(a) * b / c));
}

}  // namespace

TFont::TFont() : FPixelsPerInch(ScreenPixelsPerInch()) { FHeight = -MulDivRound(8, FPixelsPerInch, 72); }

TFont::~TFont() { Release(); }

void TFont::Release() {
  if (FHandle) g::DeleteObject(FHandle);
  FHandle = 0;
}

void TFont::Assign(TPersistent* Source) {
  if (auto* f = dynamic_cast<TFont*>(Source)) {
    FName = f->FName;
    FHeight = f->FHeight;
    FColor = f->FColor;
    FStyle = f->FStyle;
    FCharset = f->FCharset;
    FPitch = f->FPitch;
    if (f->FPixelsPerInch != FPixelsPerInch) FHeight = MulDivRound(f->FHeight, FPixelsPerInch, f->FPixelsPerInch);
    Changed();
    Release();
    return;
  }
  TGraphicsObject::Assign(Source);
}

#define CORVANE_FONT_SETTER(Name, Type, Field) \
  void TFont::Set##Name(Type Value) {          \
    if (Field == Value) return;                \
    Field = Value;                             \
    Changed();                                 \
    Release();                                 \
  }
CORVANE_FONT_SETTER(Name, const std::string&, FName)
CORVANE_FONT_SETTER(Height, int32_t, FHeight)
CORVANE_FONT_SETTER(Color, TColor, FColor)
CORVANE_FONT_SETTER(Style, TFontStyles, FStyle)
CORVANE_FONT_SETTER(Charset, uint8_t, FCharset)
CORVANE_FONT_SETTER(Pitch, TFontPitch, FPitch)
#undef CORVANE_FONT_SETTER

int32_t TFont::Size() const { return -MulDivRound(FHeight, 72, FPixelsPerInch); }

void TFont::SetSize(int32_t Value) { SetHeight(-MulDivRound(Value, FPixelsPerInch, 72)); }

gdi::HFONT TFont::Handle() {
  if (!FHandle) {
    g::LOGFONT lf;
    lf.lfHeight = FHeight;
    lf.lfWeight = FStyle.Contains(fsBold) ? g::FW_BOLD : g::FW_NORMAL;
    lf.lfItalic = FStyle.Contains(fsItalic);
    lf.lfUnderline = FStyle.Contains(fsUnderline);
    lf.lfStrikeOut = FStyle.Contains(fsStrikeOut);
    lf.lfCharSet = FCharset;
    std::strncpy(lf.lfFaceName, FName.c_str(), g::LF_FACESIZE - 1);
    FHandle = g::CreateFontIndirect(&lf);
  }
  return FHandle;
}

// ---- TPen ----

TPen::~TPen() { Release(); }

void TPen::Release() {
  if (FHandle) g::DeleteObject(FHandle);
  FHandle = 0;
}

void TPen::Assign(TPersistent* Source) {
  if (auto* p = dynamic_cast<TPen*>(Source)) {
    FColor = p->FColor;
    FWidth = p->FWidth;
    FStyle = p->FStyle;
    FMode = p->FMode;
    Changed();
    Release();
    return;
  }
  TGraphicsObject::Assign(Source);
}

#define CORVANE_PEN_SETTER(Cls, Name, Type, Field) \
  void Cls::Set##Name(Type Value) {                \
    if (Field == Value) return;                    \
    Field = Value;                                 \
    Changed();                                     \
    Release();                                     \
  }
CORVANE_PEN_SETTER(TPen, Color, TColor, FColor)
CORVANE_PEN_SETTER(TPen, Width, int32_t, FWidth)
CORVANE_PEN_SETTER(TPen, Style, TPenStyle, FStyle)
CORVANE_PEN_SETTER(TBrush, Color, TColor, FColor)
CORVANE_PEN_SETTER(TBrush, Style, TBrushStyle, FStyle)
#undef CORVANE_PEN_SETTER

void TPen::SetMode(TPenMode Value) {
  if (FMode == Value) return;
  FMode = Value;
  Changed();
}

gdi::HPEN TPen::Handle() {
  static constexpr int styles[] = {g::PS_SOLID, g::PS_DASH, g::PS_DOT, g::PS_DASHDOT, g::PS_DASHDOTDOT,
                                   g::PS_NULL,  g::PS_INSIDEFRAME};
  if (!FHandle) FHandle = g::CreatePen(styles[FStyle], FWidth, ColorToRGB(FColor));
  return FHandle;
}

// ---- TBrush ----

TBrush::~TBrush() { Release(); }

void TBrush::Release() {
  if (FHandle) g::DeleteObject(FHandle);
  FHandle = 0;
}

void TBrush::Assign(TPersistent* Source) {
  if (auto* b = dynamic_cast<TBrush*>(Source)) {
    FColor = b->FColor;
    FStyle = b->FStyle;
    Changed();
    Release();
    return;
  }
  TGraphicsObject::Assign(Source);
}

gdi::HBRUSH TBrush::Handle() {
  if (!FHandle) {
    if (FStyle == bsSolid)
      FHandle = g::CreateSolidBrush(ColorToRGB(FColor));
    else if (FStyle == bsClear)
      FHandle = g::CreateBrushIndirect(std::array<g::LOGBRUSH, 1>{g::LOGBRUSH{g::BS_NULL, 0, 0}}.data());
    else
      FHandle = g::CreateHatchBrush(FStyle - bsHorizontal, ColorToRGB(FColor));
  }
  return FHandle;
}

// ---- TCanvas ----

namespace {

int Rop2Of(TPenMode mode) {
  static constexpr int modes[] = {g::R2_BLACK,       g::R2_WHITE,      g::R2_NOP,        g::R2_NOT,
                                  g::R2_COPYPEN,     g::R2_NOTCOPYPEN, g::R2_MERGEPENNOT, g::R2_MASKPENNOT,
                                  g::R2_MERGENOTPEN, g::R2_MASKNOTPEN, g::R2_MERGEPEN,   g::R2_NOTMERGEPEN,
                                  g::R2_MASKPEN,     g::R2_NOTMASKPEN, g::R2_XORPEN,     g::R2_NOTXORPEN};
  return modes[mode];
}

g::RECT RectOf(const TRect& r) { return g::RECT{r.Left, r.Top, r.Right, r.Bottom}; }

}  // namespace

TCanvas::TCanvas() {
  FPen.OnChange = [this](TObject*) { ObjectChanged(csPenValid); };
  FBrush.OnChange = [this](TObject*) { ObjectChanged(csBrushValid); };
  FFont.OnChange = [this](TObject*) { ObjectChanged(csFontValid); };
}

TCanvas::~TCanvas() { SetHandle(0); }

void TCanvas::ObjectChanged(TStateItem Which) {
  // Take the object out of the DC before its handle is replaced.
  if (!FState.Contains(Which) || !FHandle) return;
  if (Which == csPenValid) g::SelectObject(FHandle, g::GetStockObject(g::BLACK_PEN));
  if (Which == csBrushValid) g::SelectObject(FHandle, g::GetStockObject(g::NULL_BRUSH));
  if (Which == csFontValid) g::SelectObject(FHandle, g::GetStockObject(g::SYSTEM_FONT));
  FState.Exclude(Which);
}

void TCanvas::DeselectHandles() {
  if (!FHandle) return;
  if (FState.Contains(csPenValid)) g::SelectObject(FHandle, FOldPen);
  if (FState.Contains(csBrushValid)) g::SelectObject(FHandle, FOldBrush);
  if (FState.Contains(csFontValid)) g::SelectObject(FHandle, FOldFont);
  FState = TSet<TStateItem>();
  FOldPen = FOldBrush = FOldFont = 0;
}

void TCanvas::SetHandle(gdi::HDC Value) {
  if (FHandle == Value) return;
  DeselectHandles();
  FHandle = Value;
  if (FHandle) FState.Include(csHandleValid);
}

void TCanvas::RequiredState(TSet<TStateItem> Required) {
  if (!FHandle) throw EInvalidOperation("Canvas does not allow drawing");
  if (Required.Contains(csPenValid) && !FState.Contains(csPenValid)) {
    g::HGDIOBJ old = g::SelectObject(FHandle, FPen.Handle());
    if (!FOldPen) FOldPen = old;
    g::SetROP2(FHandle, Rop2Of(FPen.Mode()));
    FState.Include(csPenValid);
  }
  if (Required.Contains(csBrushValid) && !FState.Contains(csBrushValid)) {
    g::HGDIOBJ old = g::SelectObject(FHandle, FBrush.Handle());
    if (!FOldBrush) FOldBrush = old;
    FState.Include(csBrushValid);
  }
  if (Required.Contains(csBrushValid)) {
    g::SetBkColor(FHandle, ColorToRGB(FBrush.Color()));
    g::SetBkMode(FHandle, FBrush.Style() == bsSolid ? g::OPAQUE : g::TRANSPARENT);
  }
  if (Required.Contains(csFontValid) && !FState.Contains(csFontValid)) {
    g::HGDIOBJ old = g::SelectObject(FHandle, FFont.Handle());
    if (!FOldFont) FOldFont = old;
    FState.Include(csFontValid);
  }
  if (Required.Contains(csFontValid)) g::SetTextColor(FHandle, ColorToRGB(FFont.Color()));
  if (Required.Contains(csPenValid)) g::SetROP2(FHandle, Rop2Of(FPen.Mode()));
}

void TCanvas::Changing() {
  if (OnChanging) OnChanging(this);
}
void TCanvas::Changed() {
  if (OnChange) OnChange(this);
}

TPoint TCanvas::PenPos() const {
  g::POINT p;
  if (FHandle) g::GetCurrentPositionEx(FHandle, &p);
  return TPoint{p.x, p.y};
}

TColor TCanvas::Pixels(int32_t X, int32_t Y) {
  RequiredState(TSet<TStateItem>{csHandleValid});
  return static_cast<TColor>(g::GetPixel(FHandle, X, Y));
}

void TCanvas::SetPixels(int32_t X, int32_t Y, TColor Value) {
  Changing();
  RequiredState(TSet<TStateItem>{csHandleValid, csPenValid});
  g::SetPixel(FHandle, X, Y, ColorToRGB(Value));
  Changed();
}

void TCanvas::MoveTo(int32_t X, int32_t Y) {
  RequiredState(TSet<TStateItem>{csHandleValid});
  g::MoveToEx(FHandle, X, Y, nullptr);
}

void TCanvas::LineTo(int32_t X, int32_t Y) {
  Changing();
  RequiredState(TSet<TStateItem>{csHandleValid, csPenValid, csBrushValid});
  g::LineTo(FHandle, X, Y);
  Changed();
}

void TCanvas::Polyline(const TPoint* Points, int32_t Count) {
  Changing();
  RequiredState(TSet<TStateItem>{csHandleValid, csPenValid, csBrushValid});
  std::vector<g::POINT> pts;
  for (int32_t i = 0; i < Count; ++i) pts.push_back(g::POINT{Points[i].X, Points[i].Y});
  g::Polyline(FHandle, pts.data(), Count);
  Changed();
}

void TCanvas::Rectangle(int32_t X1, int32_t Y1, int32_t X2, int32_t Y2) {
  Changing();
  RequiredState(TSet<TStateItem>{csHandleValid, csPenValid, csBrushValid});
  g::Rectangle(FHandle, X1, Y1, X2, Y2);
  Changed();
}

void TCanvas::Ellipse(int32_t X1, int32_t Y1, int32_t X2, int32_t Y2) {
  Changing();
  RequiredState(TSet<TStateItem>{csHandleValid, csPenValid, csBrushValid});
  g::Ellipse(FHandle, X1, Y1, X2, Y2);
  Changed();
}

void TCanvas::FillRect(const TRect& R) {
  Changing();
  RequiredState(TSet<TStateItem>{csHandleValid, csBrushValid});
  g::RECT r = RectOf(R);
  g::FillRect(FHandle, &r, FBrush.Handle());
  Changed();
}

void TCanvas::FrameRect(const TRect& R) {
  Changing();
  RequiredState(TSet<TStateItem>{csHandleValid, csBrushValid});
  g::RECT r = RectOf(R);
  g::FrameRect(FHandle, &r, FBrush.Handle());
  Changed();
}

void TCanvas::TextOut(int32_t X, int32_t Y, const std::string& Text) {
  Changing();
  RequiredState(TSet<TStateItem>{csHandleValid, csFontValid, csBrushValid});
  g::ExtTextOut(FHandle, X, Y, 0, nullptr, Text.data(), static_cast<g::UINT>(Text.size()), nullptr);
  g::SIZE s;
  g::GetTextExtentPoint32(FHandle, Text.data(), static_cast<int>(Text.size()), &s);
  g::MoveToEx(FHandle, X + s.cx, Y, nullptr);
  Changed();
}

void TCanvas::TextRect(const TRect& R, int32_t X, int32_t Y, const std::string& Text) {
  Changing();
  RequiredState(TSet<TStateItem>{csHandleValid, csFontValid, csBrushValid});
  g::UINT options = g::ETO_CLIPPED | (FBrush.Style() != bsClear ? g::UINT(g::ETO_OPAQUE) : 0u);
  g::RECT r = RectOf(R);
  g::ExtTextOut(FHandle, X, Y, options, &r, Text.data(), static_cast<g::UINT>(Text.size()), nullptr);
  Changed();
}

gdi::SIZE TCanvas::TextExtent(const std::string& Text) {
  RequiredState(TSet<TStateItem>{csHandleValid, csFontValid});
  g::SIZE s;
  g::GetTextExtentPoint32(FHandle, Text.data(), static_cast<int>(Text.size()), &s);
  return s;
}

void TCanvas::CopyRect(const TRect& Dest, TCanvas* Canvas, const TRect& Source) {
  Changing();
  RequiredState(TSet<TStateItem>{csHandleValid, csBrushValid});
  Canvas->RequiredState(TSet<TStateItem>{csHandleValid, csBrushValid});
  g::StretchBlt(FHandle, Dest.Left, Dest.Top, Dest.Width(), Dest.Height(), Canvas->Handle(), Source.Left, Source.Top,
                Source.Width(), Source.Height(), FCopyMode);
  Changed();
}

void TCanvas::Draw(int32_t X, int32_t Y, TGraphic* Graphic) {
  if (!Graphic || Graphic->Empty()) return;
  Changing();
  RequiredState(TSet<TStateItem>{csHandleValid});
  Graphic->Draw(this, Rect(X, Y, X + Graphic->Width(), Y + Graphic->Height()));
  Changed();
}

void TCanvas::StretchDraw(const TRect& R, TGraphic* Graphic) {
  if (!Graphic || Graphic->Empty()) return;
  Changing();
  RequiredState(TSet<TStateItem>{csHandleValid});
  Graphic->Draw(this, R);
  Changed();
}

}  // namespace corvane::platform::vcl
