#include "ScrollingWinControl.h"

#include <QAbstractScrollArea>
#include <QApplication>

namespace corvane::platform::vcl {

TScrollingWinControl::TScrollingWinControl(TComponent* AOwner) : TComponent(AOwner) {
  if (!qobject_cast<QApplication*>(QCoreApplication::instance()))
    throw Exception("A visual control needs a widget application: create a QApplication first.");
  widget_ = std::make_unique<QAbstractScrollArea>();
}

TScrollingWinControl::~TScrollingWinControl() = default;

void TScrollingWinControl::SetParentWidget(QWidget* Parent) { widget_->setParent(Parent); }

void TScrollingWinControl::ReplaceWidget(QAbstractScrollArea* Area) { widget_.reset(Area); }

}  // namespace corvane::platform::vcl
