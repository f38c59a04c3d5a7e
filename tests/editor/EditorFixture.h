// A shown editor of a fixed size and pages made for the tests.
#pragma once

#include <corvane/editor/UnitZtFaxEditor.h>

#include <gtest/gtest.h>

#include <QAbstractScrollArea>
#include <QWindow>
#include <QImage>
#include <QTest>
#include <QWidget>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace corvane::test {

using editor::ZtFaxEditor;
using graphics::TZtGraphic;

// Opens up the editor's protected parts that a test drives directly.
class TestEditor : public ZtFaxEditor {
 public:
  using ZtFaxEditor::cfInsertMovebleArea;
  using ZtFaxEditor::MouseHandler;
  using ZtFaxEditor::ZtFaxEditor;
};

// A white page; a ccBW page is white where its bits are set.
inline std::unique_ptr<TZtGraphic> WhitePage(int w, int h, graphics::TColorCount cc = graphics::ccBW) {
  auto g = std::make_unique<TZtGraphic>();
  g->NewImage(w, h, cc, nullptr, 200, 200);
  EXPECT_EQ(g->LastError, 0);
  std::memset(g->Bits, 0xFF, static_cast<size_t>(g->BytesPerLine) * h);
  return g;
}

// Paints a black rectangle (right and bottom excluded) into a page.
inline void BlackBox(TZtGraphic& g, int l, int t, int r, int b) {
  for (int y = t; y < b; ++y)
    for (int x = l; x < r; ++x) g.SetRGB(x, y, graphics::CBlackRgb);
}

// The page's pixels as bytes, to show that nothing touched them.
inline std::string PixelBytes(TZtGraphic& g) {
  return std::string(reinterpret_cast<const char*>(g.Bits), static_cast<size_t>(g.BytesPerLine) * g.Height());
}

// The editor shown inside a host window, 10 pixels in from its corner.
// Mouse actions go to the window as a user's would, so Qt routes them to
// the image control (and keeps sending them there while a button is held).
struct ShownEditor {
  QWidget host;
  TestEditor ed{nullptr};
  explicit ShownEditor(int w = 400, int h = 300) {
    ed.SetParentWidget(&host);
    ed.SetBounds(10, 10, w, h);
    host.resize(w + 20, h + 20);
    host.show();
    EXPECT_TRUE(QTest::qWaitForWindowExposed(&host));
  }
  QWidget* image() const { return ed.Image().Widget(); }
  void Load(TZtGraphic& page) { ed.SetGraphic(&page); }
  // What the image control shows, band included.
  QImage Screen() const { return image()->grab().toImage().convertToFormat(QImage::Format_RGB32); }
  // Mouse actions at positions on the image control.
  QPoint OnWindow(QPoint p) const { return image()->mapTo(&host, p); }
  void Press(QPoint p, Qt::MouseButton b = Qt::LeftButton) {
    QTest::mousePress(host.windowHandle(), b, Qt::NoModifier, OnWindow(p));
  }
  void Move(QPoint p) { QTest::mouseMove(host.windowHandle(), OnWindow(p)); }
  void Release(QPoint p, Qt::MouseButton b = Qt::LeftButton) {
    QTest::mouseRelease(host.windowHandle(), b, Qt::NoModifier, OnWindow(p));
  }
  void Drag(QPoint from, QPoint to) {
    Press(from);
    Move(to);
    Release(to);
  }
};

inline bool IsBandBlue(QRgb c) { return qRed(c) == 0 && qGreen(c) == 0 && qBlue(c) == 255; }

}  // namespace corvane::test
