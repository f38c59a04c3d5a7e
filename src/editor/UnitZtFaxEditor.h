// ZtFaxEditor: a scrolling, zooming control that shows one fax page or
// picture (a TZtGraphic) and turns mouse actions on it into scrolling by
// dragging, a rubber-band selection, or nothing.
//
// How it works: the page (Graphic) is never painted directly. For each zoom
// or page change the control makes a displayed copy of the zoomed size
// (scaled with COLORONCOLOR, or HALFTONE for larger true-colour pictures; a
// bitonal page stays 1-bit), puts it into an inner image control and sets
// the scroll ranges to its size, so painting and scrolling only copy pixels.
// Mouse events of the image control go to the current mouse handler (drag
// or selection) and, converted to picture coordinates, to the host's
// OnImageMouse* events. The selection band is an overlay painted after the
// page (UnitZtSelection.h).
#pragma once

#include "MouseHandler.h"
#include "UnitZtSelection.h"

#include <corvane/common/UnitZtCommon.h>
#include <corvane/graphics/unitZtGraphic.h>
#include <corvane/platform/vcl/ExtCtrls.h>
#include <corvane/platform/vcl/Graphics.h>

#include <cstdint>
#include <functional>
#include <memory>

class QPainter;
class QRect;

namespace corvane::editor {

using graphics::TZtGraphic;
using platform::vcl::TObject;

enum TMouseAction : uint8_t { maDrag, maSelect, maNothing };
enum TFitMode : uint8_t { fmFitWidth, fmFitHeight, fmFitToPage };
// What OnEditChange reports: the clipboard content, the selection
// rectangle, or the undo history changed.
enum TChangeType : uint8_t { ctClipboard, ctSelection, ctUndoRedo };

using TZoomChangeEvent = std::function<void(TObject* Sender, float Zoom)>;
using TEditChangeEvent = std::function<void(TObject* Sender, TChangeType ChangeType)>;
using TSelectionChangeEvent = std::function<void(TObject* Sender, uint32_t X1, uint32_t Y1, uint32_t X2, uint32_t Y2)>;
using platform::vcl::TMouseEvent;
using platform::vcl::TMouseMoveEvent;

class ZtFaxEditor : public common::TComponentVCL2 {
 public:
  static constexpr float CMinZoom = 0.1f;
  static constexpr float CMaxZoom = 1000.0f;
  static constexpr uint32_t CMaxUndos = 20;

  explicit ZtFaxEditor(platform::vcl::TComponent* AOwner);
  ~ZtFaxEditor() override;

  TSelection& Selection() { return *FSelection; }

  // The cursor over the picture when CustomCursorEnabled.
  TCursor Cursor() const { return FCustomCursor; }
  TCursor CustomCursor() const { return FCustomCursor; }
  void SetCustomCursor(TCursor Value) { FCustomCursor = Value; }
  bool CustomCursorEnabled() const { return FCustomCursorEnabled; }
  void SetCustomCursorEnabled(bool Value) { cfSetCustomCursorEnabled(Value); }

  TMouseAction MouseAction() const { return FMouseAction; }
  void SetMouseAction(TMouseAction Value);
  uint32_t EditNumberOfUndos() const { return FEditNumberOfUndos; }
  void SetNumberOfUndos(uint32_t Value);
  void SetEditNumberOfUndos(uint32_t Value) { SetNumberOfUndos(Value); }

  // Display scale in percent, 0.1 ... 1000.
  float Zoom() const { return FZoom; }
  void SetZoom(float Value);
  void ZoomToFit(TFitMode Mode);

  bool PictureChanged() const { return FPictureChanged; }
  uint32_t PictureWidth() const { return GetGraphicWidth(); }
  uint32_t PictureHeight() const { return GetGraphicHeight(); }
  uint32_t GetGraphicWidth() const;
  uint32_t GetGraphicHeight() const;

  // The page, and the zoomed copy on screen.
  TZtGraphic* GetGraphic() const { return FGraphic.get(); }
  TZtGraphic* GetDisplayedGraphic() const { return FDisplayed.get(); }
  // Copies Value into the page and redraws keeping the scroll positions;
  // PictureChanged stays as it is.
  void SetGraphic(TZtGraphic* Value);
  bool IsEmpty() const;
  // Empties the page (PictureChanged becomes true) and hides the view.
  void Clear();

  // The inner image control that shows the displayed copy.
  platform::vcl::TImage& Image() const { return *FImage; }

  TZoomChangeEvent OnZoomChange;
  TMouseMoveEvent OnImageMouseMove;
  TMouseEvent OnImageMouseDown;
  TMouseEvent OnImageMouseUp;
  TEditChangeEvent OnEditChange;
  TSelectionChangeEvent OnSelectionChange;

 protected:
  // Remakes the displayed copy and the scroll ranges; -1 keeps a bar's
  // current position.
  virtual void Redraw(int32_t HorzPosition, int32_t VertPosition);
  void cfWndProc(common::TMessage& Message) override;
  void WMSize() override;
  void WMHScroll() override;
  void WMVScroll() override;

  void cfSetCustomCursorEnabled(bool Value);
  // Frees the current handler and installs Handler (nullptr: none).
  void SetMouseHandler(TMouseHandler* Handler);
  TMouseHandler* MouseHandler() const { return FMouseHandler; }

  void ImageMouseDown(TObject* Sender, TMouseButton Button, TShiftState Shift, int32_t X, int32_t Y);
  void ImageMouseMove(TObject* Sender, TShiftState Shift, int32_t X, int32_t Y);
  void ImageMouseUp(TObject* Sender, TMouseButton Button, TShiftState Shift, int32_t X, int32_t Y);

  // Draws Picture into the page at (X, Y) as the floating area of a paste.
  int32_t cfInsertMovebleArea(int32_t X, int32_t Y, TZtGraphic* Picture);

  bool cfDestroying() const { return ComponentState().Contains(platform::vcl::csDestroying); }

 private:
  friend class TDragMouseHandler;
  friend class TRubberbandMouseHandler;
  friend class TSelection;

  void TransformSize(TZtGraphic* Source, TZtGraphic* Dest, int32_t NewWidth, int32_t NewHeight);
  // Shows a bar exactly when the displayed copy exceeds the client area.
  void cfUpdateScrollBarVisibility();
  // Display position to picture position along one axis.
  int32_t cfToPicture(int32_t Display, int32_t PictureSize, int32_t ImageSize) const;
  // An image position as a picture position, clamped to the page.
  void cfPicturePoint(int32_t X, int32_t Y, int32_t& PX, int32_t& PY) const;
  void cfPaintImage(QPainter& Painter, const QRect& Rect);
  // The paint DC of the image control while it paints, else 0.
  platform::gdi::HDC PaintDC() const { return FPaintDC; }

  std::unique_ptr<TZtGraphic> FGraphic;
  std::unique_ptr<TZtGraphic> FDisplayed;
  std::unique_ptr<TZtGraphic> FWorkImage;
  std::unique_ptr<TZtGraphic> FAreaBackground;
  std::unique_ptr<TZtGraphic> FAreaPicture;
  std::unique_ptr<platform::vcl::TImage> FImage;
  std::unique_ptr<TSelection> FSelection;
  TMouseHandler* FMouseHandler = nullptr;
  platform::gdi::HDC FPaintDC = 0;
  bool FRedrawing = false;
  bool FPictureChanged = false;
  float FZoom = 100.0f;
  TMouseAction FMouseAction = maNothing;
  uint32_t FEditNumberOfUndos = 5;
  TCursor FCustomCursor = 0;
  bool FCustomCursorEnabled = false;
};

}  // namespace corvane::editor
