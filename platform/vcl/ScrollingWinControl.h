// The framework's scrolling windowed control, over a Qt scroll area.
// This is the base of the visual components; it owns its widget, which
// needs a widget application (QApplication).
#pragma once

#include "Classes.h"
#include "Controls.h"

#include <memory>

class QAbstractScrollArea;
class QWidget;

namespace corvane::platform::vcl {

class TScrollingWinControl : public TComponent {
 public:
  explicit TScrollingWinControl(TComponent* AOwner);
  ~TScrollingWinControl() override;

  // The control's own visible window.
  QAbstractScrollArea* Widget() const { return widget_.get(); }
  // Puts the control into a parent widget (nullptr: a top-level window).
  void SetParentWidget(QWidget* Parent);

 protected:
  // Lets a derived control supply its own scroll area (taking ownership).
  void ReplaceWidget(QAbstractScrollArea* Area);

 private:
  std::unique_ptr<QAbstractScrollArea> widget_;
};

}  // namespace corvane::platform::vcl
