#include "Screen.h"

#include <QGuiApplication>

namespace corvane::platform::vcl {

TScreen Screen;

namespace {

Qt::CursorShape StandardShape(TCursor Index) {
  switch (Index) {
    case crNone: return Qt::BlankCursor;
    case crCross: return Qt::CrossCursor;
    case crIBeam: return Qt::IBeamCursor;
    case crSizeNESW: return Qt::SizeBDiagCursor;
    case crSizeNS: return Qt::SizeVerCursor;
    case crSizeNWSE: return Qt::SizeFDiagCursor;
    case crSizeWE: return Qt::SizeHorCursor;
    case crUpArrow: return Qt::UpArrowCursor;
    case crHourGlass:
    case crSQLWait: return Qt::WaitCursor;
    case crDrag: return Qt::DragMoveCursor;
    case crNoDrop:
    case crNo: return Qt::ForbiddenCursor;
    case crHSplit: return Qt::SplitHCursor;
    case crVSplit: return Qt::SplitVCursor;
    case crMultiDrag: return Qt::DragCopyCursor;
    case crAppStart: return Qt::BusyCursor;
    case crHelp: return Qt::WhatsThisCursor;
    case crHandPoint: return Qt::PointingHandCursor;
    case crSizeAll: return Qt::SizeAllCursor;
    default: return Qt::ArrowCursor;
  }
}

}  // namespace

QCursor TScreen::Cursors(TCursor Index) const {
  auto it = FCursors.find(Index);
  return it != FCursors.end() ? it->second : QCursor(StandardShape(Index));
}

void TScreen::SetCursors(TCursor Index, const QCursor& Cursor) { FCursors[Index] = Cursor; }

bool TScreen::HasCursor(TCursor Index) const { return Index <= 0 || FCursors.count(Index) != 0; }

void TScreen::SetCursor(TCursor Value) {
  if (Value == FCursor) return;
  if (Value == crDefault) {
    QGuiApplication::restoreOverrideCursor();
  } else if (FCursor == crDefault) {
    QGuiApplication::setOverrideCursor(Cursors(Value));
  } else {
    QGuiApplication::changeOverrideCursor(Cursors(Value));
  }
  FCursor = Value;
}

}  // namespace corvane::platform::vcl
