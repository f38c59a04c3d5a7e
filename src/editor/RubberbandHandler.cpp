// The selection rubber band: drawing, hit tests and the mouse.
#include "UnitZtFaxEditor.h"
#include "UnitZtSelection.h"

#include <corvane/platform/gdi/Gdi.h>
#include <corvane/platform/vcl/Clipbrd.h>
#include <corvane/platform/vcl/Exception.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <utility>

namespace corvane::editor {

namespace vcl = platform::vcl;

namespace {

// The band is always painted as blue dots; the gaps take the background colour.
constexpr TColor CBandColor = 0xFF0000;
constexpr TColor CHandleColor = 0xFF0000;  // RGB (0, 0, 255)

// Swaps the two values in place when needed, so that A <= B afterwards; equal values stay as they
// are.
void Order(int32_t& A, int32_t& B) {
  if (A > B) std::swap(A, B);
}

}  // namespace

// Corners move both axes, edges one. MouseMove uses the result to pin the coordinate that an edge
// must not change.
TBandMovement GrabHandleToBandMovement(TGrabHandle Handle) {
  switch (Handle) {
    case ghTopLeft:
    case ghTopRight:
    case ghBottomRight:
    case ghBottomLeft: return bmAllDirections;
    case ghTop:
    case ghBottom: return bmTopBottom;
    case ghLeft:
    case ghRight: return bmLeftRight;
  }
  // Reached only by a value that has no case above; the switch has no default.
  throw vcl::Exception("Invalid GrabHandle, GrabHandleToBandMovement");
}

// Opposite corners share a cursor because they are dragged along the same diagonal.
TCursor GrabHandleToCursor(TGrabHandle Handle) {
  switch (Handle) {
    case ghTopLeft:
    case ghBottomRight: return vcl::crSizeNWSE;
    case ghTopRight:
    case ghBottomLeft: return vcl::crSizeNESW;
    case ghTop:
    case ghBottom: return vcl::crSizeNS;
    case ghLeft:
    case ghRight: return vcl::crSizeWE;
  }
  throw vcl::Exception("Invalid GrabHandle, GrabHandleToCursor");
}

// Hooks the handler into the painting of the displayed copy. The callback holds this object's
// address, so the destructor has to take it out again. FBandCanvas has no device context of its
// own; GraphicDraw lends it one for each paint.
TRubberbandMouseHandler::TRubberbandMouseHandler(ZtFaxEditor& AEditor)
    : TMouseHandler(AEditor), FBandCanvas(std::make_unique<vcl::TCanvas>()) {
  FBandCanvas->Pen().SetMode(vcl::pmCopy);
  FBandCanvas->Pen().SetStyle(vcl::psSolid);
  Editor.FDisplayed->OnDraw = [this](vcl::TObject* Sender) { GraphicDraw(Sender); };
  Editor.Image().SetCursor(Editor.CustomCursorEnabled() ? Editor.CustomCursor() : vcl::crDefault);
}

// Hides the band without telling the host, then clears OnDraw, since a later paint would otherwise
// call into a destroyed handler.
TRubberbandMouseHandler::~TRubberbandMouseHandler() {
  if (BandVisible) RemoveBand();
  Editor.FDisplayed->OnDraw = nullptr;
  FBandCanvas->SetHandle(0);
}

// The band moved from image to desk coordinates, as the hit tests need it. With the image at Left
// = -100, a band edge at 150 lies at 50 on the desk.
TRect TRubberbandMouseHandler::WindowBand() const {
  // The image control sits at minus the scroll positions, or centred on the
  // desk along an axis that does not scroll.
  const int32_t x = Editor.Image().Left(), y = Editor.Image().Top();
  return TRect{Band.Left + x, Band.Top + y, Band.Right + x, Band.Bottom + y};
}

void TRubberbandMouseHandler::DrawBand() {
  BandVisible = true;
  // The band lives on the screen only: it is painted over the displayed
  // copy each time the image control paints (GraphicDraw).
  Editor.Image().Invalidate();
}

void TRubberbandMouseHandler::RemoveBand() {
  if (!BandVisible) return;
  BandVisible = false;
  // Repainting puts the displayed copy's own pixels back.
  Editor.Image().Invalidate();
}

// Attaches the canvas to the editor's paint DC just for this call and detaches it again, so that
// no handle is kept after the paint.
void TRubberbandMouseHandler::GraphicDraw(vcl::TObject*) {
  if (!BandVisible || !Editor.PaintDC()) return;
  FBandCanvas->SetHandle(Editor.PaintDC());
  PaintBand(*FBandCanvas);
  FBandCanvas->SetHandle(0);
}

void TRubberbandMouseHandler::PaintBand(vcl::TCanvas& Canvas) {
  // The image control paints in image coordinates, where the band is kept.
  const TRect& b = Band;
  // Joins the four corners in a closed path, so a band whose edges are swapped during a drag gives
  // the same rectangle.
  auto outline = [&] {
    Canvas.MoveTo(b.Left, b.Top);
    Canvas.LineTo(b.Right, b.Top);
    Canvas.LineTo(b.Right, b.Bottom);
    Canvas.LineTo(b.Left, b.Bottom);
    Canvas.LineTo(b.Left, b.Top);
  };
  // The gaps between the dots take the background colour: a solid line of
  // it first (a device that paints through Qt leaves dotted gaps clear).
  Canvas.Brush().SetColor(FBackgroundColor);
  Canvas.Brush().SetStyle(vcl::bsSolid);
  Canvas.Pen().SetStyle(vcl::psSolid);
  Canvas.Pen().SetColor(FBackgroundColor);
  outline();
  Canvas.Pen().SetStyle(vcl::psDot);
  Canvas.Pen().SetColor(CBandColor);
  outline();
  // A plain selection ends here; grab handles belong to a floating area.
  if (!Floating) return;
  // Distance from a handle's first pixel to its last: the square from Right - s to Right, both
  // included, is CHandleSize pixels wide and stays inside the band's edges.
  const int32_t s = CHandleSize - 1;
  const int32_t midX = (b.Left + b.Right) / 2 - 2, midY = (b.Top + b.Bottom) / 2 - 2;
  const vcl::TPoint corners[8] = {{b.Left, b.Top},  {midX, b.Top},         {b.Right - s, b.Top},
                                  {b.Right - s, midY}, {b.Right - s, b.Bottom - s}, {midX, b.Bottom - s},
                                  {b.Left, b.Bottom - s}, {b.Left, midY}};
  for (const vcl::TPoint& c : corners)
    for (int32_t y = c.Y; y <= c.Y + s; ++y)
      for (int32_t x = c.X; x <= c.X + s; ++x) Canvas.SetPixels(x, y, CHandleColor);
}

void TRubberbandMouseHandler::BoundXY(int32_t& X, int32_t& Y) const {
  // A selection ends on the last pixel; a floating area's right and bottom
  // edges lie just outside its picture, so they may reach the page's size.
  const int32_t last = Floating ? 0 : 1;
  // On a displayed page 800 pixels wide, w is 799 for a selection and 800 for a floating area.
  const int32_t w = Editor.FDisplayed->Width() - last, h = Editor.FDisplayed->Height() - last;
  if (Moving) {
    // Limits the pointer so that the whole area stays on the page. An area from 100 to 300 pressed
    // at 150 has offsets 50 and -150; with w = 800 the pointer is held to 50..650, and at 650 the
    // area covers 600..800.
    X = std::min(std::max(X, FOffsetLeft), w + FOffsetRight);
    Y = std::min(std::max(Y, FOffsetTop), h + FOffsetBottom);
  } else {
    // The inner max keeps the upper limit from dropping below 0, which std::clamp requires.
    X = std::clamp(X, 0, std::max(0, w));
    Y = std::clamp(Y, 0, std::max(0, h));
  }
}

// Expects desk coordinates and a band with ordered edges. Handle is written only on a hit, so
// callers may read it only when the result is true.
bool TRubberbandMouseHandler::MouseOnGrabHandle(int32_t X, int32_t Y, TGrabHandle& Handle) const {
  if (!Floating) return false;
  const TRect b = WindowBand();
  const int32_t l = b.Left, t = b.Top, r = b.Right, bt = b.Bottom;
  auto near = [](int32_t a, int32_t e) { return std::abs(a - e) < CGrabDistance; };
  bool hit = false;
  auto take = [&](bool cond, TGrabHandle g) {
    if (cond) {
      Handle = g;
      hit = true;
    }
  };
  // Later tests win: whole edges grab, corners over edges.
  take(near(Y, t) && l <= X && X <= r, ghTop);
  take(near(Y, bt) && l <= X && X <= r, ghBottom);
  take(near(X, l) && t <= Y && Y <= bt, ghLeft);
  take(near(X, r) && t <= Y && Y <= bt, ghRight);
  take(near(X, r) && near(Y, bt), ghBottomRight);
  take(near(X, l) && near(Y, t), ghTopLeft);
  take(near(X, r) && near(Y, t), ghTopRight);
  take(near(X, l) && near(Y, bt), ghBottomLeft);
  return hit;
}

bool TRubberbandMouseHandler::MouseInsideGrabHandle(int32_t X, int32_t Y) const {
  const TRect b = WindowBand();
  return b.Left + CGrabDistance < X && X < b.Right + CGrabDistance && b.Top + CGrabDistance < Y &&
         Y < b.Bottom + CGrabDistance;
}

// A press does one of three things: it grabs a handle, picks up the floating area to move it, or
// starts a new selection. Handles are tested first, so they win where they overlap the area's
// inside.
void TRubberbandMouseHandler::MouseDown(TMouseButton, TShiftState Shift, int32_t X, int32_t Y) {
  if (!Shift.Contains(vcl::ssLeft)) return;
  MouseIsDown = true;
  const int32_t wx = X + Editor.Image().Left(), wy = Y + Editor.Image().Top();
  TGrabHandle handle;
  if (BandVisible && MouseOnGrabHandle(wx, wy, handle)) {
    GrabHandle = handle;
    BandMovement = GrabHandleToBandMovement(handle);
    // The dragged corner or edge becomes (Right, Bottom).
    if (handle == ghTopLeft || handle == ghBottomLeft || handle == ghLeft) std::swap(Band.Left, Band.Right);
    // Because of these swaps MouseMove has just Right and Bottom to write. Grabbing the top-left
    // handle of a band from 100 to 300 makes Left 300, the fixed edge, and Right 100, the dragged
    // one.
    if (handle == ghTopLeft || handle == ghTopRight || handle == ghTop) std::swap(Band.Top, Band.Bottom);
  } else if (BandVisible && Floating && MouseInsideGrabHandle(wx, wy)) {
    Moving = true;
    // The pointer's distance from each edge, kept for the whole drag; BoundXY and MouseMove work
    // out the new place from these four values.
    FOffsetLeft = X - Band.Left;
    FOffsetRight = X - Band.Right;
    FOffsetTop = Y - Band.Top;
    FOffsetBottom = Y - Band.Bottom;
  } else {
    if (BandVisible) {
      RemoveBand();
      DoRubberbandChange(0, 0, 0, 0);
    }
    // A picture that was floating is already drawn into the page, so ending the floating state
    // leaves it where it lies.
    Floating = false;
    BandMovement = bmAllDirections;
    GrabHandle = ghBottomRight;
    // Lifts the one-pixel minimum in MouseMove, so a new band can be pulled in any direction
    // across its starting point.
    Creating = true;
    // The band is empty and still hidden: the first MouseMove shows it, and a click without
    // movement leaves no selection.
    Band = TRect{X, Y, X, Y};
  }
}

void TRubberbandMouseHandler::MouseMove(TShiftState Shift, int32_t X, int32_t Y) {
  if (!MouseIsDown) {
    const int32_t wx = X + Editor.Image().Left(), wy = Y + Editor.Image().Top();
    TGrabHandle handle;
    TCursor cursor = vcl::crDefault;
    // An enabled custom cursor takes precedence over the handle and move cursors.
    if (Editor.CustomCursorEnabled())
      cursor = Editor.CustomCursor();
    else if (BandVisible && MouseOnGrabHandle(wx, wy, handle))
      cursor = GrabHandleToCursor(handle);
    else if (BandVisible && Floating && MouseInsideGrabHandle(wx, wy))
      cursor = vcl::crSizeAll;
    Editor.Image().SetCursor(cursor);
    return;
  }
  BoundXY(X, Y);
  if (!Shift.Contains(vcl::ssLeft)) return;
  if (Moving) {
    RemoveBand();
    // Both edges shift by the same amount, so the size is kept: an area from 100 to 300 pressed at
    // 150 and dragged to 170 goes to 120..320.
    Band = TRect{X - FOffsetLeft, Y - FOffsetTop, X - FOffsetRight, Y - FOffsetBottom};
    DrawBand();
    DoRubberbandChange(Band.Left, Band.Top, Band.Right, Band.Bottom);
    return;
  }
  // An edge handle changes one axis; the other coordinate is put back to the band's own value,
  // whatever the pointer does.
  if (BandMovement == bmTopBottom) X = Band.Right;
  if (BandMovement == bmLeftRight) Y = Band.Bottom;
  if (!Creating) {
    // A stretched edge stops one pixel short of the fixed opposite edge;
    // on a side that the press swapped, the fixed edge lies to the right
    // (or below) of the dragged one.
    const bool swappedX = GrabHandle == ghTopLeft || GrabHandle == ghBottomLeft || GrabHandle == ghLeft;
    const bool swappedY = GrabHandle == ghTopLeft || GrabHandle == ghTopRight || GrabHandle == ghTop;
    if (BandMovement != bmTopBottom) {
      // With the fixed left edge at 100 and the pointer at 90, the dragged edge stops at 101.
      if (!swappedX && X <= Band.Left) X = Band.Left + 1;
      // After a press on the left handle of 100..300 the fixed edge is Left = 300, so a pointer at
      // 310 stops at 299.
      if (swappedX && X >= Band.Left) X = Band.Left - 1;
    }
    if (BandMovement != bmLeftRight) {
      if (!swappedY && Y <= Band.Top) Y = Band.Top + 1;
      if (swappedY && Y >= Band.Top) Y = Band.Top - 1;
    }
  }
  RemoveBand();
  Band.Right = X;
  Band.Bottom = Y;
  DrawBand();
  DoRubberbandChange(Band.Left, Band.Top, Band.Right, Band.Bottom);
}

// Finishes the drag: orders the edges that a press or a drag backwards left swapped, because the
// hit tests and AreaRect need Left <= Right, and then settles a floating area.
void TRubberbandMouseHandler::MouseUp(TMouseButton, TShiftState, int32_t, int32_t) {
  if (!MouseIsDown) return;
  if (BandVisible) {
    Order(Band.Left, Band.Right);
    Order(Band.Top, Band.Bottom);
    // A band without width or height selects nothing, so it is removed and reported as 0, 0, 0, 0.
    if (Band.Right == Band.Left || Band.Bottom == Band.Top) {
      RemoveBand();
      Editor.Invalidate();
      DoRubberbandChange(0, 0, 0, 0);
    }
  }
  if (Floating && BandVisible) DropFloatingArea();
  MouseIsDown = false;
  Creating = false;
  Moving = false;
}

// Moves the picture within the page itself. The old place must be restored before the picture is
// drawn, since the two places may overlap, and before AreaRect is overwritten, since it tells
// where that place is.
void TRubberbandMouseHandler::DropFloatingArea() {
  TZtGraphic* page = Editor.FGraphic.get();
  const TRect old = AreaRect;
  // The page under the old place comes back, the picture goes to the new one.
  platform::gdi::BitBlt(page->DC, AreaRect.Left, AreaRect.Top, AreaRect.Width(), AreaRect.Height(),
                        Editor.FAreaBackground->DC, AreaRect.Left, AreaRect.Top, platform::gdi::SRCCOPY);
  AreaRect = Band;
  // Scales from the kept FAreaPicture and not from the page, so repeated stretching does not add
  // up losses.
  Editor.FAreaPicture->Draw(page->Canvas, AreaRect);
  // A new place or size is a step of its own, so undo puts the picture back
  // where it lay and redo brings it here again.
  if (!(AreaRect == old))
    Editor.cfFloatingAreaPlaced(AreaRect.Width() == old.Width() && AreaRect.Height() == old.Height()
                                    ? ZtFaxEditor::CMovePictureKind
                                    : ZtFaxEditor::CStretchPictureKind);
  Editor.Redraw(-1, -1);
  SelectionAreaDraw(AreaRect.Left, AreaRect.Top, AreaRect.Right, AreaRect.Bottom, true);
}

// Replaces the band by the given rectangle and reports it. For a floating area AreaRect is set as
// well: it marks the place that DropFloatingArea restores on the next drop.
int32_t TRubberbandMouseHandler::SelectionAreaDraw(int32_t X1, int32_t Y1, int32_t X2, int32_t Y2, bool AFloating) {
  RemoveBand();
  Band = TRect{X1, Y1, X2, Y2};
  // Floating decides whether the handles are painted.
  Floating = AFloating;
  DrawBand();
  DoRubberbandChange(X1, Y1, X2, Y2);
  if (AFloating) AreaRect = Band;
  return 0;
}

int32_t TRubberbandMouseHandler::SelectionAreaRemove() {
  RemoveBand();
  DoRubberbandChange(0, 0, 0, 0);
  Floating = false;
  return 0;
}

// Hides the band before the host is told, so a host that asks during the call finds no active
// selection. Unlike SelectionAreaRemove, it leaves Floating as it is.
void TRubberbandMouseHandler::ClearSelection() {
  RemoveBand();
  DoRubberbandChange(0, 0, 0, 0);
}

// Takes its coordinates by value, so ordering them here does not disturb a Band that is still
// swapped in mid-drag. Four zeros stand for no selection.
void TRubberbandMouseHandler::DoRubberbandChange(int32_t X1, int32_t Y1, int32_t X2, int32_t Y2) {
  Order(X1, X2);
  Order(Y1, Y2);
  if (Editor.cfDestroying()) return;
  if (Editor.OnSelectionChange) {
    // At 100 percent the coordinates are passed on as they are; at other zooms they are converted
    // from the image control's size to the page's.
    if (Editor.FZoom != 100.0f) {
      const int32_t pw = Editor.FGraphic->Width(), ph = Editor.FGraphic->Height();
      const int32_t iw = Editor.Image().Width(), ih = Editor.Image().Height();
      X1 = Editor.cfToPicture(X1, pw, iw);
      X2 = Editor.cfToPicture(X2, pw, iw);
      Y1 = Editor.cfToPicture(Y1, ph, ih);
      Y2 = Editor.cfToPicture(Y2, ph, ih);
    }
    Editor.OnSelectionChange(this, static_cast<uint32_t>(X1), static_cast<uint32_t>(Y1), static_cast<uint32_t>(X2),
                             static_cast<uint32_t>(Y2));
  }
  if (Editor.OnEditChange) Editor.OnEditChange(this, ctSelection);
}

// The band in page pixels with ordered edges, whatever the zoom; Right and Bottom are exclusive
// when pixels are copied.
TRect TRubberbandMouseHandler::PageBand() const {
  TRect r = Band;
  if (Editor.FZoom != 100.0f) {
    TZtGraphic* page = Editor.FGraphic.get();
    const int32_t iw = Editor.Image().Width(), ih = Editor.Image().Height();
    r = TRect{Editor.cfToPicture(r.Left, page->Width(), iw), Editor.cfToPicture(r.Top, page->Height(), ih),
              Editor.cfToPicture(r.Right, page->Width(), iw), Editor.cfToPicture(r.Bottom, page->Height(), ih)};
  }
  Order(r.Left, r.Right);
  Order(r.Top, r.Bottom);
  return r;
}

int32_t TRubberbandMouseHandler::CopySelectionToClipBoard() {
  if (!BandVisible) return errFailed;
  TZtGraphic* page = Editor.FGraphic.get();
  const TRect r = PageBand();
  // A band on a zoomed page can shrink to nothing in page pixels. That counts as success with the
  // clipboard untouched, and EditCut repeats the test for this reason.
  if (r.Right <= r.Left || r.Bottom <= r.Top) return 0;
  TZtGraphic piece;
  if (r == TRect{0, 0, page->Width(), page->Height()}) {
    piece.Assign(page);
  } else {
    // The piece gets the page's own palette, which is why the loop below can copy palette indices
    // without matching colours.
    piece.NewImage(r.Width(), r.Height(), page->ColorCount, &page->LogPalette, page->GetXDotsPerInch(),
                   page->GetYDotsPerInch());
    if (piece.LastError != 0) return piece.LastError;
    const bool paletted = page->ColorCount != graphics::ccTrueColor;
    for (int32_t y = r.Top; y < r.Bottom; ++y)
      for (int32_t x = r.Left; x < r.Right; ++x) {
        if (paletted)
          piece.SetPaletteIndex(x - r.Left, y - r.Top, page->GetPaletteIndex(x, y));
        else
          piece.SetRGB(x - r.Left, y - r.Top, page->GetRGB(x, y));
      }
  }
  if (piece.LastError != 0) return piece.LastError;
  vcl::Clipboard()->Assign(&piece);
  return 0;
}

// Display coordinates with ordered edges. BandVisible is not tested, and Band keeps its last edges
// after RemoveBand, so the caller must know whether a selection exists.
void TRubberbandMouseHandler::GetSelection(TRect& Rect) const {
  Rect = Band;
  Order(Rect.Left, Rect.Right);
  Order(Rect.Top, Rect.Bottom);
}

// Scales by the ratio of page to displayed copy and cuts off fractions: with 1000 page pixels
// shown on 300, an edge at 100 becomes 333.
void TRubberbandMouseHandler::GetSourceSelection(TRect& Rect) const {
  GetSelection(Rect);
  const double sx = static_cast<double>(Editor.FGraphic->Width()) / Editor.FDisplayed->Width();
  const double sy = static_cast<double>(Editor.FGraphic->Height()) / Editor.FDisplayed->Height();
  Rect.Left = static_cast<int32_t>(std::trunc(Rect.Left * sx));
  Rect.Right = static_cast<int32_t>(std::trunc(Rect.Right * sx));
  Rect.Top = static_cast<int32_t>(std::trunc(Rect.Top * sy));
  Rect.Bottom = static_cast<int32_t>(std::trunc(Rect.Bottom * sy));
}

}  // namespace corvane::editor
