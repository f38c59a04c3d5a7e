// The editor's selection: a dotted rubber band that the user drags over the
// displayed page, and the floating area of a pasted picture, whose band has
// eight grab handles: dragging inside moves the picture, dragging a handle
// stretches it.
//
// The band is kept in display pixels of the displayed copy (page pixels at
// zoom 100) and is painted over the page whenever the image control paints,
// never into the page itself; erasing it repaints the page's own pixels.
// Every change is reported through the editor's OnSelectionChange (in page
// pixels, in order) and OnEditChange (ctSelection).
#pragma once

#include "MouseHandler.h"

#include <corvane/platform/vcl/Graphics.h>

#include <cstdint>
#include <memory>

namespace corvane::editor {

using platform::vcl::TColor;
using platform::vcl::TRect;

enum TGrabHandle : uint8_t { ghTopLeft, ghTop, ghTopRight, ghRight, ghBottomRight, ghBottom, ghBottomLeft, ghLeft };
enum TBandMovement : uint8_t { bmAllDirections, bmTopBottom, bmLeftRight };

// The directions a handle may move in, and the cursor shown over it. A
// value outside the enumeration raises Exception.
TBandMovement GrabHandleToBandMovement(TGrabHandle Handle);
TCursor GrabHandleToCursor(TGrabHandle Handle);

class TRubberbandMouseHandler : public TMouseHandler {
 public:
  // A grab handle is hit closer than this to its band edge.
  static constexpr int32_t CGrabDistance = 4;
  // Handles are squares of this side.
  static constexpr int32_t CHandleSize = 5;

  explicit TRubberbandMouseHandler(ZtFaxEditor& AEditor);
  ~TRubberbandMouseHandler() override;

  void MouseDown(TMouseButton Button, TShiftState Shift, int32_t X, int32_t Y) override;
  void MouseUp(TMouseButton Button, TShiftState Shift, int32_t X, int32_t Y) override;
  void MouseMove(TShiftState Shift, int32_t X, int32_t Y) override;

  // Shows the band (and the handles of a floating area).
  void DrawBand();
  // Takes the band off the screen; Floating stays.
  void RemoveBand();
  // Hook on the displayed copy's OnDraw: paints the band over the page.
  void GraphicDraw(platform::vcl::TObject* Sender);
  // Clamps an image position to the displayed copy (or, while moving, so
  // that the moved band stays inside it).
  void BoundXY(int32_t& X, int32_t& Y) const;
  // Hit tests in window coordinates.
  bool MouseOnGrabHandle(int32_t X, int32_t Y, TGrabHandle& Handle) const;
  bool MouseInsideGrabHandle(int32_t X, int32_t Y) const;
  // Shows a band by code; returns 0.
  int32_t SelectionAreaDraw(int32_t X1, int32_t Y1, int32_t X2, int32_t Y2, bool AFloating);
  // Erases the band, reports an empty selection and ends floating; returns 0.
  int32_t SelectionAreaRemove();
  void ClearSelection();
  void DoRubberbandChange(int32_t X1, int32_t Y1, int32_t X2, int32_t Y2);
  // Puts the selected part of the page on the clipboard as a bitmap: -1
  // without a band, 0 (copying nothing for an empty band) or the image's error.
  int32_t CopySelectionToClipBoard();
  // The band in page pixels, in order; Right and Bottom lie just outside.
  TRect PageBand() const;
  // The band in display pixels, in order; and scaled to page pixels.
  void GetSelection(TRect& Rect) const;
  void GetSourceSelection(TRect& Rect) const;

  TColor GetForegroundColor() const { return FForegroundColor; }
  void SetForegroundColor(TColor Value) { FForegroundColor = Value; }
  TColor GetBackgroundColor() const { return FBackgroundColor; }
  void SetBackgroundColor(TColor Value) { FBackgroundColor = Value; }
  platform::vcl::TPenStyle GetLineStyle() const { return FLineStyle; }
  void SetLineStyle(platform::vcl::TPenStyle Value) { FLineStyle = Value; }

  TRect Band;
  bool BandVisible = false;
  bool Floating = false;
  TRect AreaRect;
  TGrabHandle GrabHandle = ghBottomRight;
  TBandMovement BandMovement = bmAllDirections;
  bool Creating = false;
  bool Moving = false;

 private:
  void PaintBand(platform::vcl::TCanvas& Canvas);
  void DropFloatingArea();
  // The band's edges in window coordinates.
  TRect WindowBand() const;

  int32_t FOffsetLeft = 0;
  int32_t FOffsetRight = 0;
  int32_t FOffsetTop = 0;
  int32_t FOffsetBottom = 0;
  std::unique_ptr<platform::vcl::TCanvas> FBandCanvas;
  TColor FForegroundColor = 0x800000;
  TColor FBackgroundColor = 0xFFFFFF;
  platform::vcl::TPenStyle FLineStyle = platform::vcl::psDot;
};

// The editor's Selection property.
class TSelection {
 public:
  explicit TSelection(ZtFaxEditor& AEditor) : FEditor(AEditor) {}

  // The band as stored (display pixels; inverted while being drawn); 0
  // unless IsActive.
  uint32_t Left() const;
  uint32_t Top() const;
  uint32_t Right() const;
  uint32_t Bottom() const;

  // A selection band is shown.
  bool IsActive() const;
  void Remove();
  // Stretch or move the floating area as a user would with the mouse:
  // -1 without a floating selection, -10 when it would leave the page.
  int32_t RubberbandResize(uint32_t NewWidth, uint32_t NewHeight);
  int32_t RubberbandMove(uint32_t X, uint32_t Y);

 private:
  TRubberbandMouseHandler* Handler() const;
  ZtFaxEditor& FEditor;
};

}  // namespace corvane::editor
