// The editor's life, page, zoom and the redraw of the displayed copy.
#include "UnitZtFaxEditor.h"

#include "Desk.h"
#include "HandCursors.h"

#include <corvane/graphics/UnitZtBmp.h>
#include <corvane/tiff/UnitZtTiff.h>
#include <corvane/platform/core/MessageBox.h>
#include <corvane/platform/gdi/Clipboard.h>
#include <corvane/platform/gdi/Gdi.h>
#include <corvane/platform/vcl/Screen.h>

#include <QAbstractScrollArea>
#include <QPainter>
#include <QRect>
#include <QStyle>

#include <algorithm>
#include <cmath>

namespace corvane::editor {

namespace vcl = platform::vcl;
namespace gdi = platform::gdi;

namespace {

// Clears a flag on every way out of a scope.
class FlagGuard {
 public:
  explicit FlagGuard(bool& flag) : flag_(flag) { flag_ = true; }
  ~FlagGuard() { flag_ = false; }
  FlagGuard(const FlagGuard&) = delete;
  FlagGuard& operator=(const FlagGuard&) = delete;

 private:
  bool& flag_;
};

}  // namespace

ZtFaxEditor::ZtFaxEditor(vcl::TComponent* AOwner) : common::TComponentVCL2(AOwner) {
  FGraphic = std::make_unique<TZtGraphic>();
  FWorkImage = std::make_unique<TZtGraphic>();
  FAreaBackground = std::make_unique<TZtGraphic>();
  FAreaPicture = std::make_unique<TZtGraphic>();
  FSelection = std::make_unique<TSelection>(*this);
  FText = std::make_unique<TText>(*this);
  FDraw = std::make_unique<TDraw>(*this);
  FChangeNames = {"",          "None",           "Convert To BW",  "Insert Picture",  "Paste Picture",
                  "Resize",    "Rotate",         "Write Line Text", "Write Memo Text", "Draw Rectangle",
                  "Draw Line", "Cut",            "Move Picture",   "Stretch Picture"};
  FNextClipboardViewer = gdi::SetClipboardViewer(WindowHandle());
  graphics::RegisterDibGraphic("BMP", "Bitmap file", &graphics::TBitmapGraphic::Class);
  graphics::RegisterDibGraphic("TIF", "TIFF file", &tiff::TTIFFGraphic::Class);
  graphics::RegisterDibGraphic("TIFF", "TIFF file", &tiff::TTIFFGraphic::Class);
  graphics::RegisterDibGraphic("FAX", "FAX file", &tiff::TFaxGraphic::Class);

  vcl::Screen.SetCursors(crHandOpened, gfLoadHandCursor("HANDOPENEDCURSOR"));
  vcl::Screen.SetCursors(crHandClosed, gfLoadHandCursor("HANDCLOSEDCURSOR"));

  FDisplayed = std::make_unique<TZtGraphic>();
  FSmoothed = std::make_unique<TZtGraphic>();
  FImage = std::make_unique<vcl::TImage>(nullptr);
  FImage->SetParent(this);
  FImage->SetBounds(0, 0, 100, 100);
  FImage->SetStretch(false);
  FImage->SetVisible(false);
  FImage->OnPaint = [this](QPainter& p, const QRect& r) { cfPaintImage(p, r); };
  FImage->OnMouseDown = [this](TObject* s, TMouseButton b, TShiftState sh, int32_t x, int32_t y) {
    ImageMouseDown(s, b, sh, x, y);
  };
  FImage->OnMouseMove = [this](TObject* s, TShiftState sh, int32_t x, int32_t y) { ImageMouseMove(s, sh, x, y); };
  FImage->OnMouseUp = [this](TObject* s, TMouseButton b, TShiftState sh, int32_t x, int32_t y) {
    ImageMouseUp(s, b, sh, x, y);
  };

  FDesk = std::make_unique<TDesk>(ClientWidget(), FImage->Widget(),
                                  TDesk::TColors{CDeskColor, CBorderColor, CShadowColor, CShadowSize});

  SetBounds(Left(), Top(), 400, 100);
  SetAutoScroll(false);
  HorzScrollBar().SetTracking(true);
  VertScrollBar().SetTracking(true);
  SetMouseAction(maDrag);
}

ZtFaxEditor::~ZtFaxEditor() {
  Destroying();
  gdi::ChangeClipboardChain(WindowHandle(), FNextClipboardViewer);
  // The handler goes first: the rubber band unhooks itself from the
  // displayed copy and releases its canvas.
  SetMouseHandler(nullptr);
  FDesk.reset();
  FImage.reset();
  FSelection.reset();
}

uint32_t ZtFaxEditor::GetGraphicWidth() const { return IsEmpty() ? 0 : static_cast<uint32_t>(FGraphic->Width()); }

uint32_t ZtFaxEditor::GetGraphicHeight() const { return IsEmpty() ? 0 : static_cast<uint32_t>(FGraphic->Height()); }

bool ZtFaxEditor::IsEmpty() const { return !FGraphic || FGraphic->IsEmpty(); }

void ZtFaxEditor::SetGraphic(TZtGraphic* Value) {
  FGraphic->Assign(Value);
  Redraw(-1, -1);
}

void ZtFaxEditor::Clear() {
  FGraphic->Clear();
  FPictureChanged = true;
  Redraw(-1, -1);
}

void ZtFaxEditor::SetZoom(float Value) {
  if (Value < CMinZoom || Value > CMaxZoom) {
    platform::core::ShowMessage("Valid values are 0.1 to 1000");
    return;
  }
  if (Value == FZoom) return;
  FZoom = Value;
  if (cfGetDM() || IsEmpty()) return;
  FSelection->Remove();
  Redraw(-1, -1);
  if (OnZoomChange && !cfDestroying()) OnZoomChange(this, FZoom);
}

void ZtFaxEditor::ZoomToFit(TFitMode Mode) {
  if (IsEmpty()) return;
  SetAutoScroll(false);
  float scale = 1.0f;
  {
    FlagGuard guard(FRedrawing);
    HorzScrollBar().SetVisible(false);
    VertScrollBar().SetVisible(false);
    const double gw = FGraphic->Width(), gh = FGraphic->Height();
    const double cw = ClientWidth(), ch = ClientHeight();
    const int32_t extent = Widget()->style()->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, Widget());
    switch (Mode) {
      case fmFitWidth:
        scale = static_cast<float>(cw / gw);
        if (gh * scale > ch) {
          VertScrollBar().SetVisible(true);
          scale = static_cast<float>((cw - extent) / gw);
        }
        break;
      case fmFitHeight:
        scale = static_cast<float>(ch / gh);
        if (gw * scale > cw) scale = static_cast<float>((ch - extent) / gh);
        break;
      case fmFitToPage: {
        float sx = static_cast<float>(cw / gw), sy = static_cast<float>(ch / gh);
        scale = sx < sy ? sx : sy;
        break;
      }
    }
  }
  const float old = FZoom;
  SetZoom(static_cast<float>(static_cast<double>(scale) * 100.0));
  // An unchanged (or refused) zoom redraws nothing: give the bars back.
  if (FZoom == old) cfUpdateScrollBarVisibility();
}

void ZtFaxEditor::cfUpdateScrollBarVisibility() {
  for (int pass = 0; pass < 2; ++pass) {
    HorzScrollBar().SetVisible(FImage->Width() > ClientWidth());
    VertScrollBar().SetVisible(FImage->Height() > ClientHeight());
  }
  cfPlaceImage();
}

void ZtFaxEditor::cfPlaceImage() {
  // Along an axis that scrolls the image starts at minus the position; along
  // one that does not, it lies in the middle of the desk.
  auto start = [](const vcl::TControlScrollBar& bar, int32_t size, int32_t room) {
    return bar.IsScrollBarVisible() ? -bar.Position() : std::max(0, (room - size) / 2);
  };
  FImage->SetBounds(start(HorzScrollBar(), FImage->Width(), ClientWidth()),
                    start(VertScrollBar(), FImage->Height(), ClientHeight()), FImage->Width(), FImage->Height());
}

void ZtFaxEditor::Redraw(int32_t HorzPosition, int32_t VertPosition) {
  if (FRedrawing) return;
  FlagGuard guard(FRedrawing);
  if (HorzPosition == -1) HorzPosition = HorzScrollBar().Position();
  if (VertPosition == -1) VertPosition = VertScrollBar().Position();
  if (IsEmpty()) {
    FDisplayed->Clear();
    FSmoothed->Clear();
    HorzScrollBar().SetVisible(false);
    VertScrollBar().SetVisible(false);
    FImage->SetVisible(false);
    return;
  }
  FSelection->Remove();
  const int32_t dw = std::max(1, static_cast<int32_t>(std::trunc(FGraphic->Width() * 1.0 * FZoom / 100.0)));
  const int32_t dh = std::max(1, static_cast<int32_t>(std::trunc(FGraphic->Height() * 1.0 * FZoom / 100.0)));
  if (FZoom == 100.0f)
    FDisplayed->Assign(FGraphic.get());
  else
    TransformSize(FGraphic.get(), FDisplayed.get(), dw, dh);
  cfMakeSmoothCopy();

  FImage->SetBounds(FImage->Left(), FImage->Top(), dw, dh);
  HorzScrollBar().SetRange(dw);
  VertScrollBar().SetRange(dh);
  cfUpdateScrollBarVisibility();
  HorzScrollBar().SetPosition(0);
  VertScrollBar().SetPosition(0);
  cfPlaceImage();
  FImage->Invalidate();
  HorzScrollBar().SetPosition(HorzPosition);
  VertScrollBar().SetPosition(VertPosition);
  if (!FImage->Visible()) FImage->SetVisible(true);
}

void ZtFaxEditor::TransformSize(TZtGraphic* Source, TZtGraphic* Dest, int32_t NewWidth, int32_t NewHeight) {
  // A bitonal page stays 1-bit: the copy takes the source's colour count
  // and palette at every zoom.
  graphics::TMaxLogPalette palette = Source->LogPalette;
  Dest->NewImage(NewWidth, NewHeight, Source->ColorCount, &palette, Source->GetXDotsPerInch(),
                 Source->GetYDotsPerInch());
  if (Dest->LastError != 0) return;
  const int32_t w = Source->Width(), h = Source->Height();
  // HALFTONE blends only for larger true-colour pictures; COLORONCOLOR
  // drops or repeats whole rows and columns.
  const bool halftone = Source->ColorCount == graphics::ccTrueColor && int64_t{w} * h > 1024;
  gdi::SetStretchBltMode(Dest->DC, halftone ? gdi::HALFTONE : gdi::COLORONCOLOR);
  gdi::SetBrushOrgEx(Dest->DC, 0, 0, nullptr);
  gdi::StretchDIBits(Dest->DC, 0, 0, NewWidth, NewHeight, 0, 0, w, h, Source->Bits, Source->BitmapInfo.Info(),
                     gdi::DIB_RGB_COLORS, gdi::SRCCOPY);
}

void ZtFaxEditor::cfMakeSmoothCopy() {
  TZtGraphic& page = *FGraphic;
  const int32_t w = page.Width(), h = page.Height();
  const bool trueColour = page.ColorCount == graphics::ccTrueColor;
  // Shrinking drops whole rows and columns unless HALFTONE averages them;
  // larger true-colour pages are averaged in the displayed copy already.
  const bool needed = FSmoothView && FZoom < 100.0f && !(trueColour && int64_t{w} * h > 1024);
  if (!needed || FDisplayed->IsEmpty()) {
    FSmoothed->Clear();
    return;
  }
  const bool grey = page.ColorCount == graphics::ccBW || page.ColorCount == graphics::ccGray16 ||
                    page.ColorCount == graphics::ccGray256;
  const int32_t dw = FDisplayed->Width(), dh = FDisplayed->Height();
  FSmoothed->NewImage(dw, dh, grey ? graphics::ccGray256 : graphics::ccTrueColor, nullptr, page.GetXDotsPerInch(),
                      page.GetYDotsPerInch());
  if (FSmoothed->LastError != 0) {
    FSmoothed->Clear();  // the displayed copy serves
    return;
  }
  gdi::SetStretchBltMode(FSmoothed->DC, gdi::HALFTONE);
  gdi::SetBrushOrgEx(FSmoothed->DC, 0, 0, nullptr);
  gdi::StretchDIBits(FSmoothed->DC, 0, 0, dw, dh, 0, 0, w, h, page.Bits, page.BitmapInfo.Info(), gdi::DIB_RGB_COLORS,
                     gdi::SRCCOPY);
}

void ZtFaxEditor::SetSmoothView(bool Value) {
  if (Value == FSmoothView) return;
  FSmoothView = Value;
  if (cfGetDM() || IsEmpty()) return;
  // Only the screen changes: the selection stays where it is.
  cfMakeSmoothCopy();
  FImage->Invalidate();
}

void ZtFaxEditor::cfPaintImage(QPainter& Painter, const QRect&) {
  if (FDisplayed->IsEmpty()) return;
  gdi::HDC dc = gdi::CreatePainterDC(&Painter);
  if (!dc) return;
  vcl::TCanvas canvas;
  canvas.SetHandle(dc);
  FPaintDC = dc;
  TZtGraphic* shown = FSmoothed->IsEmpty() ? FDisplayed.get() : FSmoothed.get();
  shown->Draw(&canvas, vcl::Rect(0, 0, shown->Width(), shown->Height()));
  // The displayed copy's OnDraw is where the selection band paints.
  if (shown != FDisplayed.get() && FDisplayed->OnDraw) FDisplayed->OnDraw(FDisplayed.get());
  FPaintDC = 0;
  canvas.SetHandle(0);
  gdi::DeleteDC(dc);
}

void ZtFaxEditor::WMSize() {
  if (cfGetDM() || FRedrawing) return;
  Redraw(-1, -1);
}

void ZtFaxEditor::WMHScroll() {
  if (!cfGetDM()) Update();
}

void ZtFaxEditor::WMVScroll() {
  if (!cfGetDM()) Update();
}

}  // namespace corvane::editor
