// The framework's image control: a child control that shows a picture and
// has its own mouse events.
//
// The control is a plain widget placed in the client area of a scrolling
// control (or any widget); its position moves when the parent scrolls.
// Mouse events carry positions on the control itself and the framework's
// shift state: the buttons held (ssLeft, ssRight, ssMiddle, including the
// one just pressed, excluding the one just released), the modifier keys and
// ssDouble on a double click. A press captures the mouse, so moves and the
// release are reported to the control even outside it.
#pragma once

#include "Classes.h"
#include "Controls.h"

#include <cstdint>
#include <functional>
#include <QPointer>

class QPainter;
class QRect;
class QWidget;

namespace corvane::platform::vcl {

class TScrollingWinControl;

using TMouseEvent = std::function<void(TObject* Sender, TMouseButton Button, TShiftState Shift, int32_t X, int32_t Y)>;
using TMouseMoveEvent = std::function<void(TObject* Sender, TShiftState Shift, int32_t X, int32_t Y)>;
// Paints the control's content; Rect is the part to repaint.
using TPaintEvent = std::function<void(QPainter& Painter, const QRect& Rect)>;

class TImage : public TControl {
 public:
  explicit TImage(TComponent* AOwner);
  ~TImage() override;

  QWidget* Widget() const;
  QWidget* ControlWidget() const override { return Widget(); }
  // Places the control in the client area of a scrolling control.
  void SetParent(TScrollingWinControl* Parent);


  bool Visible() const { return FVisible; }
  void SetVisible(bool Value);
  bool Stretch() const { return FStretch; }
  void SetStretch(bool Value) { FStretch = Value; }

  // A number of the screen's cursor table (Screen.h).
  TCursor Cursor() const { return FCursor; }
  void SetCursor(TCursor Value);

  void Invalidate();
  // Paints what is pending at once.
  void Repaint();

  TMouseEvent OnMouseDown;
  TMouseEvent OnMouseUp;
  TMouseMoveEvent OnMouseMove;
  TPaintEvent OnPaint;

 private:
  class Surface;
  // A parent widget that is destroyed first deletes the surface with it;
  // then the control does nothing more on screen.
  QPointer<Surface> FSurface;
  bool FVisible = true;
  bool FStretch = false;
  TCursor FCursor = crDefault;
};

}  // namespace corvane::platform::vcl
