// Drawing primitives (Draw) and text writing (Text) on the page's canvas.
#include "UnitZtFaxEditor.h"

#include <algorithm>
#include <cmath>

namespace corvane::editor {

namespace vcl = platform::vcl;

namespace {

constexpr TColor CBlack = 0x000000;
constexpr TColor CWhite = 0xFFFFFF;

TColor FaxColor(TFaxColor Color) { return Color == fcBlack ? CBlack : CWhite; }

// Text positions are worked out in 64 bits and handed to the canvas
// clamped: a position far beyond any page stays beyond it.
int32_t OnCanvas(int64_t Value) { return static_cast<int32_t>(std::clamp<int64_t>(Value, -0x40000000, 0x40000000)); }

// Half of a distance, rounded to the nearest integer (ties to even).
int64_t Half(int64_t Value) { return static_cast<int64_t>(std::nearbyint(static_cast<double>(Value) / 2.0)); }

// The dash-dot-dot pen stands for the dashed fax line.
vcl::TPenStyle PenStyle(TFaxLineStyle Style) { return Style == lsDash ? vcl::psDashDotDot : vcl::psSolid; }

}  // namespace

// ---- TDraw ----

void TDraw::Pixel(uint32_t X, uint32_t Y, TFaxColor Color) {
  if (X >= FEditor.PictureWidth() || Y >= FEditor.PictureHeight() || Color == fcTransparent) return;
  FEditor.FGraphic->Canvas->SetPixels(static_cast<int32_t>(X), static_cast<int32_t>(Y), FaxColor(Color));
  FEditor.FPictureChanged = true;
}

void TDraw::Line(uint32_t X1, uint32_t Y1, uint32_t X2, uint32_t Y2, TFaxLineStyle LineStyle, TFaxColor Color) {
  if (X1 > X2 || Y1 > Y2 || Color == fcTransparent || FEditor.IsEmpty()) return;
  if (X2 > FEditor.PictureWidth() || Y2 > FEditor.PictureHeight()) return;
  vcl::TCanvas& canvas = *FEditor.FGraphic->Canvas;
  canvas.Pen().SetColor(FaxColor(Color));
  canvas.Pen().SetStyle(PenStyle(LineStyle));
  canvas.MoveTo(static_cast<int32_t>(X1), static_cast<int32_t>(Y1));
  canvas.LineTo(static_cast<int32_t>(X2), static_cast<int32_t>(Y2));
  FEditor.cfEditDone(10);
}

void TDraw::Rectangle(uint32_t X1, uint32_t Y1, uint32_t X2, uint32_t Y2, TFaxLineStyle LineStyle,
                      TFaxColor LineColor, TFaxColor FillColor) {
  if ((LineColor == fcTransparent && FillColor == fcTransparent) || X2 < X1 || Y2 < Y1 || FEditor.IsEmpty()) return;
  if (X2 > FEditor.PictureWidth() || Y2 > FEditor.PictureHeight()) return;
  vcl::TCanvas& canvas = *FEditor.FGraphic->Canvas;
  const auto l = static_cast<int32_t>(X1), t = static_cast<int32_t>(Y1);
  const auto r = static_cast<int32_t>(X2), b = static_cast<int32_t>(Y2);
  canvas.Pen().SetStyle(PenStyle(LineStyle));
  if (LineColor != fcTransparent) canvas.Pen().SetColor(FaxColor(LineColor));
  if (FillColor != fcTransparent) {
    canvas.Brush().SetColor(FaxColor(FillColor));
    canvas.Brush().SetStyle(vcl::bsSolid);
    if (LineColor == fcTransparent) {
      // No outline at all: the fill covers what the outlined figure would.
      canvas.FillRect(vcl::Rect(l, t, r, b));
    } else {
      canvas.Rectangle(l, t, r, b);
    }
  } else {
    canvas.MoveTo(l, t);
    canvas.LineTo(r, t);
    canvas.LineTo(r, b);
    canvas.LineTo(l, b);
    canvas.LineTo(l, t);
  }
  FEditor.cfEditDone(9);
}

void TDraw::GetPixelColor(uint32_t X, uint32_t Y, uint32_t& R, uint32_t& G, uint32_t& B) {
  R = G = B = 0;
  if (X >= FEditor.PictureWidth() || Y >= FEditor.PictureHeight()) return;
  const TColor c = FEditor.FGraphic->Canvas->Pixels(static_cast<int32_t>(X), static_cast<int32_t>(Y));
  R = c & 0xFF;
  G = (c >> 8) & 0xFF;
  B = (c >> 16) & 0xFF;
}

// ---- TText ----

TText::TText(ZtFaxEditor& AEditor) : FEditor(AEditor), FFont(std::make_unique<vcl::TFont>()) {
  FFont->SetColor(CBlack);
  FFont->SetSize(18);
}

TText::~TText() = default;

vcl::TCanvas* TText::cfCanvas() {
  vcl::TCanvas* canvas = FEditor.FGraphic ? FEditor.FGraphic->Canvas : nullptr;
  if (canvas) canvas->Font().Assign(FFont.get());
  return canvas;
}

int32_t TText::CalcWidth(const std::string& Text) {
  vcl::TCanvas* canvas = cfCanvas();
  return canvas ? canvas->TextWidth(Text) : 0;
}

int32_t TText::CalcHeight(const std::string& Text) {
  vcl::TCanvas* canvas = cfCanvas();
  return canvas ? canvas->TextHeight(Text) : 0;
}

int32_t TText::CalcFontHeight() { return CalcHeight("Typgjq"); }

int32_t TText::WriteLine(uint32_t X1, uint32_t Y1, int32_t X2, int32_t Y2, const std::string& Text) {
  if ((X2 < 0 && X2 != -1) || (Y2 < 0 && Y2 != -1)) return errFailed;
  if (Text.empty()) return 0;
  vcl::TCanvas* canvas = cfCanvas();
  if (!canvas) return errEditorNoImage;
  const platform::gdi::SIZE size = canvas->TextExtent(Text);
  const int64_t left = X1, top = Y1;
  const int64_t right = X2 == -1 ? left + size.cx : X2;
  const int64_t bottom = Y2 == -1 ? top + size.cy : Y2;
  int64_t x = left, y = top;
  switch (FAlignmentHorz) {
    case ahLeftJustify: x = left; break;
    case ahCenter: x = left + Half(right - left - size.cx); break;
    case ahRightJustify: x = right - size.cx; break;
    default: return errFailed;
  }
  switch (FAlignmentVert) {
    case avTop: y = top; break;
    case avCenter: y = top + Half(bottom - top - size.cy); break;
    case avBottom: y = bottom - size.cy; break;
    default: return errFailed;
  }
  canvas->TextRect(vcl::Rect(OnCanvas(left), OnCanvas(top), OnCanvas(right), OnCanvas(bottom)), OnCanvas(x),
                   OnCanvas(y), Text);
  return FEditor.cfEditDone(7);
}

int32_t TText::WriteMemo(uint32_t X1, uint32_t Y1, uint32_t X2, int32_t Y2, const std::string& Text) {
  if (Y2 < -1 || X1 > X2 || (Y2 != -1 && Y1 > static_cast<uint32_t>(Y2))) return errInvalidArgument;
  if (Text.empty()) return 0;
  vcl::TCanvas* canvas = cfCanvas();
  if (!canvas) return errEditorNoImage;
  const int64_t left = X1, right = X2;
  const int32_t step = CalcFontHeight();
  int64_t x = left, y = Y1;
  // A new line; false when it would pass the lower limit.
  auto newLine = [&] {
    y += step;
    if (Y2 > 0 && y + step > Y2) return false;
    x = left;
    return true;
  };
  std::string rest = Text;
  while (!rest.empty()) {
    // The next piece: up to a line break that comes before any space, up to
    // and including the first space, or the rest.
    const size_t brk = rest.find("\r\n"), space = rest.find(' ');
    std::string piece;
    bool breakAfter = false;
    if (brk != std::string::npos && (space == std::string::npos || brk < space)) {
      piece = rest.substr(0, brk);
      rest.erase(0, brk + 2);
      breakAfter = true;
    } else if (space != std::string::npos) {
      piece = rest.substr(0, space + 1);
      rest.erase(0, space + 1);
    } else {
      piece.swap(rest);
    }
    int32_t width = canvas->TextWidth(piece);
    if (x != left && x + width > right && !newLine()) break;
    if (x == left && width > right - left) {
      // A word wider than the column is split where it stops fitting.
      std::string moved;
      while (!piece.empty() && width > right - left) {
        moved.insert(moved.begin(), piece.back());
        piece.pop_back();
        width = canvas->TextWidth(piece);
      }
      if (piece.empty()) return errFailed;
      if (breakAfter) moved += "\r\n";
      breakAfter = false;
      rest = moved + rest;
    }
    canvas->TextOut(OnCanvas(x), OnCanvas(y), piece);
    x += width;
    if (breakAfter && !newLine()) break;
  }
  return FEditor.cfEditDone(8);
}

}  // namespace corvane::editor
