#include "Desk.h"

#include <QEvent>
#include <QMoveEvent>
#include <QPaintEvent>
#include <QPainter>
#include <QRegion>
#include <QResizeEvent>
#include <QWidget>

namespace corvane::editor {

namespace {

QColor ColorOf(platform::vcl::TColor c) {
  return QColor(static_cast<int>(c & 0xFF), static_cast<int>((c >> 8) & 0xFF), static_cast<int>((c >> 16) & 0xFF));
}

}  // namespace

TDesk::TDesk(QWidget* Viewport, QWidget* Page, const TColors& Colors)
    : FViewport(Viewport), FPage(Page), FColors(Colors) {
  // The desk paints the whole client area itself.
  FViewport->setAutoFillBackground(false);
  FViewport->installEventFilter(this);
  FPage->installEventFilter(this);
}

TDesk::~TDesk() {
  if (FViewport) FViewport->removeEventFilter(this);
  if (FPage) FPage->removeEventFilter(this);
}

QRegion TDesk::Frame(const QRect& Page) const {
  const int s = FColors.ShadowSize;
  return QRegion(Page.adjusted(-1, -1, 1 + s, 1 + s)).subtracted(QRegion(Page));
}

bool TDesk::eventFilter(QObject* Watched, QEvent* Event) {
  if (Watched == FViewport && Event->type() == QEvent::Paint) {
    Paint(static_cast<QPaintEvent*>(Event)->rect());
    return false;
  }
  if (Watched != FPage || !FViewport) return false;
  // The border and shadow lie outside the image control: a move or resize
  // of it (scrolling, a new zoom) repaints them at the old and new place.
  switch (Event->type()) {
    case QEvent::Move: {
      auto* e = static_cast<QMoveEvent*>(Event);
      const QSize size = FPage->size();
      FViewport->update(Frame(QRect(e->oldPos(), size)) + Frame(QRect(e->pos(), size)));
      break;
    }
    case QEvent::Resize: {
      auto* e = static_cast<QResizeEvent*>(Event);
      const QPoint at = FPage->pos();
      FViewport->update(Frame(QRect(at, e->oldSize())) + Frame(QRect(at, e->size())));
      break;
    }
    case QEvent::Show:
    case QEvent::Hide: FViewport->update(); break;
    default: break;
  }
  return false;
}

void TDesk::Paint(const QRect& Area) {
  QPainter p(FViewport);
  p.fillRect(Area, ColorOf(FColors.Desk));
  if (!FPage || !FPage->isVisibleTo(FViewport)) return;
  const QRect page = FPage->geometry();
  // The bordered page casts its shadow ShadowSize pixels right and down.
  const QRect bordered = page.adjusted(-1, -1, 1, 1);
  const QRegion shadow = QRegion(bordered.translated(FColors.ShadowSize, FColors.ShadowSize)).subtracted(bordered);
  for (const QRect& r : shadow) p.fillRect(r, ColorOf(FColors.Shadow));
  for (const QRect& r : QRegion(bordered).subtracted(page)) p.fillRect(r, ColorOf(FColors.Border));
}

}  // namespace corvane::editor
