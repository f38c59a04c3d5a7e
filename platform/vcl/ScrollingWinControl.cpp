#include "ScrollingWinControl.h"

#include <QAbstractScrollArea>
#include <QApplication>
#include <QEvent>
#include <QScrollBar>
#include <QStyle>

#include <algorithm>

namespace corvane::platform::vcl {

// The scroll area that stands for the control's window: it hands the
// viewport's resizes and the bars' moves to the control.
class ScrollAreaWidget : public QAbstractScrollArea {
 public:
  explicit ScrollAreaWidget(TScrollingWinControl& control) : control_(control) {
    setFrameShape(QFrame::NoFrame);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  }
  QSize RoomWithoutBars() const { return maximumViewportSize(); }
  // Watches the parent's size for the alignment.
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (watched == parentWidget() && event->type() == QEvent::Resize) control_.ApplyAlign();
    return false;
  }

 protected:
  bool viewportEvent(QEvent* event) override {
    if (event->type() == QEvent::Resize) {
      control_.UpdateScrollBars();
      control_.WMSize();
    }
    return QAbstractScrollArea::viewportEvent(event);
  }
  void scrollContentsBy(int dx, int dy) override { control_.ScrollChildren(dx, dy); }

 private:
  TScrollingWinControl& control_;
};

namespace {

// Runs f with the flag set, restoring its old value afterwards.
template <class F>
void WithFlag(bool& flag, F&& f) {
  bool old = flag;
  flag = true;
  f();
  flag = old;
}

}  // namespace

QScrollBar* TControlScrollBar::Bar() const {
  QAbstractScrollArea* area = FControl.Widget();
  return FKind == sbHorizontal ? area->horizontalScrollBar() : area->verticalScrollBar();
}

void TControlScrollBar::SetRange(int32_t Value) {
  Value = std::max<int32_t>(0, Value);
  if (Value == FRange) return;
  FRange = Value;
  FControl.UpdateScrollBars();
}

int32_t TControlScrollBar::Position() const { return Bar()->value(); }

void TControlScrollBar::SetPosition(int32_t Value) {
  WithFlag(FControl.FUpdatingBars, [&] { Bar()->setValue(Value); });
}

void TControlScrollBar::SetVisible(bool Value) {
  if (Value == FVisible) return;
  FVisible = Value;
  FControl.UpdateScrollBars();
}

bool TControlScrollBar::Tracking() const { return Bar()->hasTracking(); }

void TControlScrollBar::SetTracking(bool Value) { Bar()->setTracking(Value); }

bool TControlScrollBar::IsScrollBarVisible() const {
  QAbstractScrollArea* area = FControl.Widget();
  auto policy = FKind == sbHorizontal ? area->horizontalScrollBarPolicy() : area->verticalScrollBarPolicy();
  return policy == Qt::ScrollBarAlwaysOn;
}

TScrollingWinControl::TScrollingWinControl(TComponent* AOwner) : TControl(AOwner) {
  if (!qobject_cast<QApplication*>(QCoreApplication::instance()))
    throw Exception("A visual control needs a widget application: create a QApplication first.");
  widget_ = std::make_unique<ScrollAreaWidget>(*this);
  widgetAlive_ = widget_.get();
  ConnectBars();
}

TScrollingWinControl::~TScrollingWinControl() {
  if (!widgetAlive_) (void)widget_.release();
}

void TScrollingWinControl::ConnectBars() {
  // The area's own connection (which moves the children) runs first; the
  // control hears only the moves that the user made.
  QObject::connect(widget_->horizontalScrollBar(), &QScrollBar::valueChanged, widget_.get(), [this] {
    if (!FUpdatingBars) WMHScroll();
  });
  QObject::connect(widget_->verticalScrollBar(), &QScrollBar::valueChanged, widget_.get(), [this] {
    if (!FUpdatingBars) WMVScroll();
  });
}

QWidget* TScrollingWinControl::ClientWidget() const { return widget_->viewport(); }

void TScrollingWinControl::SetParentWidget(QWidget* Parent) {
  if (QWidget* old = widget_->parentWidget()) old->removeEventFilter(widget_.get());
  widget_->setParent(Parent);
  if (Parent) Parent->installEventFilter(widget_.get());
  ApplyAlign();
}

void TScrollingWinControl::SetAlign(TAlign Value) {
  FAlign = Value;
  ApplyAlign();
}

void TScrollingWinControl::ApplyAlign() {
  QWidget* parent = widget_->parentWidget();
  if (!parent) return;
  const QRect r = parent->rect();
  switch (FAlign) {
    case alClient: widget_->setGeometry(r); break;
    case alTop: widget_->setGeometry(0, 0, r.width(), Height()); break;
    case alBottom: widget_->setGeometry(0, r.height() - Height(), r.width(), Height()); break;
    case alLeft: widget_->setGeometry(0, 0, Width(), r.height()); break;
    case alRight: widget_->setGeometry(r.width() - Width(), 0, Width(), r.height()); break;
    case alNone:
    case alCustom: break;
  }
}

QWidget* TScrollingWinControl::ControlWidget() const { return widget_.get(); }

int32_t TScrollingWinControl::ClientWidth() const { return widget_->viewport()->width(); }
int32_t TScrollingWinControl::ClientHeight() const { return widget_->viewport()->height(); }

void TScrollingWinControl::SetHint(const std::string& Value) {
  FHint = Value;
  widget_->setToolTip(QString::fromStdString(Value));
}

void TScrollingWinControl::Invalidate() { widget_->viewport()->update(); }

void TScrollingWinControl::Update() { widget_->viewport()->repaint(); }

void TScrollingWinControl::UpdateScrollBars() {
  auto* area = static_cast<ScrollAreaWidget*>(widget_.get());
  WithFlag(FUpdatingBars, [&] {
    // Showing one bar takes room from the other: decide twice.
    QSize room = area->RoomWithoutBars();
    int extent = area->style()->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, area);
    bool showH = false, showV = false;
    for (int pass = 0; pass < 2; ++pass) {
      showV = FVertScrollBar.FVisible && FVertScrollBar.FRange > room.height() - (showH ? extent : 0);
      showH = FHorzScrollBar.FVisible && FHorzScrollBar.FRange > room.width() - (showV ? extent : 0);
    }
    area->setHorizontalScrollBarPolicy(showH ? Qt::ScrollBarAlwaysOn : Qt::ScrollBarAlwaysOff);
    area->setVerticalScrollBarPolicy(showV ? Qt::ScrollBarAlwaysOn : Qt::ScrollBarAlwaysOff);
    QSize client = area->viewport()->size();
    QScrollBar* h = area->horizontalScrollBar();
    QScrollBar* v = area->verticalScrollBar();
    h->setRange(0, showH ? std::max(0, FHorzScrollBar.FRange - client.width()) : 0);
    h->setPageStep(std::max(1, client.width()));
    v->setRange(0, showV ? std::max(0, FVertScrollBar.FRange - client.height()) : 0);
    v->setPageStep(std::max(1, client.height()));
  });
}

void TScrollingWinControl::ScrollChildren(int32_t dx, int32_t dy) {
  for (QObject* o : widget_->viewport()->children())
    if (auto* w = qobject_cast<QWidget*>(o)) w->move(w->x() + dx, w->y() + dy);
}

}  // namespace corvane::platform::vcl
