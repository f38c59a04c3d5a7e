// The desk of the editor's view: the client area is grey, and the image
// control showing the page has a thin border and a shadow on it, so one
// sees where a page smaller than the window ends.
#pragma once

#include <corvane/platform/vcl/Graphics.h>

#include <QObject>
#include <QPointer>

class QWidget;

namespace corvane::editor {

class TDesk : public QObject {
 public:
  struct TColors {
    platform::vcl::TColor Desk, Border, Shadow;
    int32_t ShadowSize;
  };
  // Watches the client area (Viewport) for its paints and the image
  // control (Page) for its moves; both outlive nothing of ours, so either
  // may go first.
  TDesk(QWidget* Viewport, QWidget* Page, const TColors& Colors);
  ~TDesk() override;

 protected:
  bool eventFilter(QObject* Watched, QEvent* Event) override;

 private:
  void Paint(const QRect& Area);
  // The desk pixels that the border and shadow of a page at Page cover.
  QRegion Frame(const QRect& Page) const;

  QPointer<QWidget> FViewport;
  QPointer<QWidget> FPage;
  TColors FColors;
};

}  // namespace corvane::editor
