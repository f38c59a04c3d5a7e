// A shown editor of a fixed size and pages made for the tests.
#pragma once

#include <corvane/editor/UnitZtFaxEditor.h>

#include <gtest/gtest.h>

#include <QAbstractScrollArea>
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

struct ShownEditor {
  TestEditor ed{nullptr};
  explicit ShownEditor(int w = 400, int h = 300) {
    ed.SetBounds(0, 0, w, h);
    ed.Widget()->show();
    EXPECT_TRUE(QTest::qWaitForWindowExposed(ed.Widget()));
  }
  QWidget* image() const { return ed.Image().Widget(); }
  void Load(TZtGraphic& page) { ed.SetGraphic(&page); }
  // What the image control shows, band included.
  QImage Screen() const { return image()->grab().toImage().convertToFormat(QImage::Format_RGB32); }
  // Mouse actions on the image control, in its own coordinates.
  void Press(QPoint p, Qt::MouseButton b = Qt::LeftButton) { QTest::mousePress(image(), b, Qt::NoModifier, p); }
  void Move(QPoint p) { QTest::mouseMove(image(), p); }
  void Release(QPoint p, Qt::MouseButton b = Qt::LeftButton) { QTest::mouseRelease(image(), b, Qt::NoModifier, p); }
  void Drag(QPoint from, QPoint to) {
    Press(from);
    Move(to);
    Release(to);
  }
};

inline bool IsBandBlue(QRgb c) { return qRed(c) == 0 && qGreen(c) == 0 && qBlue(c) == 255; }

}  // namespace corvane::test
