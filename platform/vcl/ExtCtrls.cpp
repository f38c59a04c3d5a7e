#include "ExtCtrls.h"

#include "Screen.h"
#include "ScrollingWinControl.h"

#include <QMouseEvent>
#include <QPaintEvent>
#include <QPainter>
#include <QWidget>

namespace corvane::platform::vcl {

namespace {

TShiftState ShiftOf(Qt::MouseButtons buttons, Qt::KeyboardModifiers mods) {
  TShiftState s;
  if (mods & Qt::ShiftModifier) s.Include(ssShift);
  if (mods & Qt::AltModifier) s.Include(ssAlt);
  if (mods & Qt::ControlModifier) s.Include(ssCtrl);
  if (buttons & Qt::LeftButton) s.Include(ssLeft);
  if (buttons & Qt::RightButton) s.Include(ssRight);
  if (buttons & Qt::MiddleButton) s.Include(ssMiddle);
  return s;
}

bool ButtonOf(Qt::MouseButton b, TMouseButton& out) {
  switch (b) {
    case Qt::LeftButton: out = mbLeft; return true;
    case Qt::RightButton: out = mbRight; return true;
    case Qt::MiddleButton: out = mbMiddle; return true;
    default: return false;
  }
}

}  // namespace

// The widget of the control: forwards paint and mouse events to it.
class TImage::Surface : public QWidget {
 public:
  explicit Surface(TImage& owner) : owner_(owner) {
    setMouseTracking(true);
    setAttribute(Qt::WA_OpaquePaintEvent);
  }

 protected:
  void paintEvent(QPaintEvent* e) override {
    if (!owner_.OnPaint) return;
    QPainter p(this);
    owner_.OnPaint(p, e->rect());
  }
  void mousePressEvent(QMouseEvent* e) override { Button(e, true); }
  void mouseDoubleClickEvent(QMouseEvent* e) override { Button(e, true, true); }
  void mouseReleaseEvent(QMouseEvent* e) override { Button(e, false); }
  void mouseMoveEvent(QMouseEvent* e) override {
    if (!owner_.OnMouseMove) return;
    QPoint p = e->position().toPoint();
    owner_.OnMouseMove(&owner_, ShiftOf(e->buttons(), e->modifiers()), p.x(), p.y());
  }

 private:
  void Button(QMouseEvent* e, bool down, bool dbl = false) {
    TMouseButton b;
    if (!ButtonOf(e->button(), b)) return;
    TShiftState s = ShiftOf(e->buttons(), e->modifiers());
    if (dbl) s.Include(ssDouble);
    QPoint p = e->position().toPoint();
    const TMouseEvent& ev = down ? owner_.OnMouseDown : owner_.OnMouseUp;
    if (ev) ev(&owner_, b, s, p.x(), p.y());
  }

  TImage& owner_;
};

TImage::TImage(TComponent* AOwner) : TControl(AOwner), FSurface(new Surface(*this)) {}

TImage::~TImage() { delete FSurface.data(); }

QWidget* TImage::Widget() const { return FSurface.data(); }

void TImage::SetParent(TScrollingWinControl* Parent) {
  if (!FSurface) return;
  FSurface->setParent(Parent ? Parent->ClientWidget() : nullptr);
  FSurface->setVisible(FVisible && Parent);
}

void TImage::SetVisible(bool Value) {
  FVisible = Value;
  if (FSurface && FSurface->parentWidget()) FSurface->setVisible(Value);
}

void TImage::SetCursor(TCursor Value) {
  FCursor = Value;
  if (!FSurface) return;
  if (Value == crDefault)
    FSurface->unsetCursor();
  else
    FSurface->setCursor(Screen.Cursors(Value));
}

void TImage::Invalidate() {
  if (FSurface) FSurface->update();
}

void TImage::Repaint() {
  if (FSurface) FSurface->repaint();
}

}  // namespace corvane::platform::vcl
