// The scrolling control, the image control and the screen's cursors, as the
// editor relies on them: bars with range, position, visibility and
// tracking, children moved by scrolling, mouse events with the framework's
// shift state, and numbered cursors.
#include <corvane/platform/vcl/ExtCtrls.h>
#include <corvane/platform/vcl/Screen.h>
#include <corvane/platform/vcl/ScrollingWinControl.h>

#include <gtest/gtest.h>

#include <QAbstractScrollArea>
#include <QGuiApplication>
#include <QPixmap>
#include <QScrollBar>
#include <QStyle>
#include <QTest>

#include <string>
#include <vector>

using namespace corvane::platform::vcl;

namespace {

class Area : public TScrollingWinControl {
 public:
  using TScrollingWinControl::TScrollingWinControl;
  int hscrolls = 0, vscrolls = 0, sizes = 0;

 protected:
  void WMHScroll() override { ++hscrolls; }
  void WMVScroll() override { ++vscrolls; }
  void WMSize() override { ++sizes; }
};

int BarExtent(QWidget* w) { return w->style()->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, w); }

struct Shown {
  Area area{nullptr};
  TImage image{nullptr};
  Shown(int w, int h) {
    area.SetBounds(0, 0, w, h);
    image.SetParent(&area);
    area.Widget()->show();
    EXPECT_TRUE(QTest::qWaitForWindowExposed(area.Widget()));
  }
};

}  // namespace

TEST(ScrollingWinControl, BarsShowOnlyWhenTheRangeExceedsTheRoom) {
  Shown s(300, 200);
  const int e = BarExtent(s.area.Widget());
  struct Case {
    int hRange, vRange;
    bool hShown, vShown;
    int clientW, clientH;
  };
  const std::vector<Case> cases = {
      {100, 100, false, false, 300, 200},
      {1000, 100, true, false, 300, 200 - e},
      {100, 1000, false, true, 300 - e, 200},
      {1000, 1000, true, true, 300 - e, 200 - e},
      // The vertical bar fits alone, but the horizontal one takes its room.
      {1000, 190, true, true, 300 - e, 200 - e},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.hRange) + "x" + std::to_string(c.vRange));
    s.area.HorzScrollBar().SetRange(c.hRange);
    s.area.VertScrollBar().SetRange(c.vRange);
    EXPECT_EQ(s.area.HorzScrollBar().IsScrollBarVisible(), c.hShown);
    EXPECT_EQ(s.area.VertScrollBar().IsScrollBarVisible(), c.vShown);
    EXPECT_EQ(s.area.Widget()->horizontalScrollBar()->isVisible(), c.hShown);
    EXPECT_EQ(s.area.ClientWidth(), c.clientW);
    EXPECT_EQ(s.area.ClientHeight(), c.clientH);
  }
  // A bar that is not Visible stays hidden whatever its range.
  s.area.HorzScrollBar().SetVisible(false);
  EXPECT_FALSE(s.area.HorzScrollBar().IsScrollBarVisible());
  EXPECT_EQ(s.area.HorzScrollBar().Position(), 0);
}

TEST(ScrollingWinControl, PositionIsClampedAndMovesTheChildren) {
  Shown s(300, 200);
  s.image.SetBounds(0, 0, 1000, 800);
  s.area.HorzScrollBar().SetRange(1000);
  s.area.VertScrollBar().SetRange(800);
  s.area.HorzScrollBar().SetPosition(150);
  s.area.VertScrollBar().SetPosition(40);
  EXPECT_EQ(s.image.Left(), -150);
  EXPECT_EQ(s.image.Top(), -40);
  s.area.HorzScrollBar().SetPosition(5000);
  EXPECT_EQ(s.area.HorzScrollBar().Position(), 1000 - s.area.ClientWidth());
  EXPECT_EQ(s.image.Left(), -(1000 - s.area.ClientWidth()));
  s.area.VertScrollBar().SetPosition(-7);
  EXPECT_EQ(s.area.VertScrollBar().Position(), 0);
  EXPECT_EQ(s.image.Top(), 0);
  // A smaller range pulls the position (and the child) back.
  s.area.HorzScrollBar().SetRange(400);
  EXPECT_EQ(s.area.HorzScrollBar().Position(), 400 - s.area.ClientWidth());
  EXPECT_EQ(s.image.Left(), -(400 - s.area.ClientWidth()));
  // Code moving the bars is not a user's scroll.
  EXPECT_EQ(s.area.hscrolls, 0);
  EXPECT_EQ(s.area.vscrolls, 0);
}

TEST(ScrollingWinControl, UserScrollingIsReportedAndTracksLive) {
  Shown s(300, 200);
  s.area.HorzScrollBar().SetRange(1000);
  s.area.VertScrollBar().SetRange(1000);
  s.area.HorzScrollBar().SetTracking(true);
  EXPECT_TRUE(s.area.HorzScrollBar().Tracking());
  QScrollBar* h = s.area.Widget()->horizontalScrollBar();
  h->triggerAction(QAbstractSlider::SliderPageStepAdd);
  EXPECT_EQ(s.area.hscrolls, 1);
  EXPECT_EQ(s.area.HorzScrollBar().Position(), s.area.ClientWidth());
  // Dragging the thumb: with tracking, every step scrolls.
  h->setSliderDown(true);
  h->setSliderPosition(300);
  h->setSliderPosition(310);
  EXPECT_EQ(s.area.hscrolls, 3);
  EXPECT_EQ(s.area.HorzScrollBar().Position(), 310);
  h->setSliderDown(false);
  s.area.VertScrollBar().SetTracking(false);
  QScrollBar* v = s.area.Widget()->verticalScrollBar();
  v->setSliderDown(true);
  v->setSliderPosition(50);
  EXPECT_EQ(s.area.VertScrollBar().Position(), 0);
  v->setSliderDown(false);
  EXPECT_EQ(s.area.VertScrollBar().Position(), 50);
  EXPECT_EQ(s.area.vscrolls, 1);
}

TEST(ScrollingWinControl, ResizingTheControlIsReported) {
  Shown s(300, 200);
  int before = s.area.sizes;
  s.area.SetBounds(0, 0, 350, 220);
  QCoreApplication::processEvents();
  EXPECT_GT(s.area.sizes, before);
  EXPECT_EQ(s.area.ClientWidth(), 350);
  EXPECT_EQ(s.area.Width(), 350);
}

TEST(TImage, MouseEventsCarryButtonShiftAndPositionInOrder) {
  Shown s(300, 200);
  s.image.SetBounds(0, 0, 200, 150);
  std::vector<std::string> log;
  auto shift = [](TShiftState sh) {
    std::string t;
    if (sh.Contains(ssShift)) t += "S";
    if (sh.Contains(ssCtrl)) t += "C";
    if (sh.Contains(ssLeft)) t += "L";
    if (sh.Contains(ssRight)) t += "R";
    if (sh.Contains(ssDouble)) t += "D";
    return t;
  };
  s.image.OnMouseDown = [&](TObject* sender, TMouseButton b, TShiftState sh, int x, int y) {
    EXPECT_EQ(sender, &s.image);
    log.push_back("down " + std::to_string(b) + " " + shift(sh) + " " + std::to_string(x) + "," + std::to_string(y));
  };
  s.image.OnMouseMove = [&](TObject*, TShiftState sh, int x, int y) {
    log.push_back("move " + shift(sh) + " " + std::to_string(x) + "," + std::to_string(y));
  };
  s.image.OnMouseUp = [&](TObject*, TMouseButton b, TShiftState sh, int x, int y) {
    log.push_back("up " + std::to_string(b) + " " + shift(sh) + " " + std::to_string(x) + "," + std::to_string(y));
  };
  QWidget* w = s.image.Widget();
  QTest::mousePress(w, Qt::LeftButton, Qt::ShiftModifier, QPoint(10, 20));
  QTest::mouseMove(w, QPoint(30, 25));
  // Captured: a move beyond the control still comes with its own position.
  QTest::mouseMove(w, QPoint(250, 40));
  QTest::mouseRelease(w, Qt::LeftButton, Qt::NoModifier, QPoint(250, 40));
  QTest::mousePress(w, Qt::RightButton, Qt::ControlModifier, QPoint(5, 6));
  QTest::mouseRelease(w, Qt::RightButton, Qt::ControlModifier, QPoint(5, 6));
  const std::vector<std::string> want = {
      "down 0 SL 10,20", "move L 30,25", "move L 250,40", "up 0  250,40", "down 1 CR 5,6", "up 1 C 5,6",
  };
  EXPECT_EQ(log, want);
}

TEST(TScreen, NumberedCursorsAndTheScreenCursor) {
  QPixmap pm(16, 16);
  pm.fill(Qt::red);
  Screen.SetCursors(4242, QCursor(pm, 3, 4));
  EXPECT_TRUE(Screen.HasCursor(4242));
  EXPECT_FALSE(Screen.HasCursor(4243));
  EXPECT_EQ(Screen.Cursors(4242).hotSpot(), QPoint(3, 4));
  EXPECT_EQ(Screen.Cursors(4242).pixmap().toImage().pixelColor(8, 8), QColor(Qt::red));
  EXPECT_EQ(Screen.Cursors(crSizeNS).shape(), Qt::SizeVerCursor);
  EXPECT_EQ(Screen.Cursors(crSizeAll).shape(), Qt::SizeAllCursor);

  TImage image(nullptr);
  image.SetCursor(4242);
  EXPECT_EQ(image.Cursor(), 4242);
  EXPECT_EQ(image.Widget()->cursor().hotSpot(), QPoint(3, 4));

  ASSERT_EQ(QGuiApplication::overrideCursor(), nullptr);
  Screen.SetCursor(crSizeWE);
  ASSERT_NE(QGuiApplication::overrideCursor(), nullptr);
  EXPECT_EQ(QGuiApplication::overrideCursor()->shape(), Qt::SizeHorCursor);
  Screen.SetCursor(4242);
  EXPECT_EQ(QGuiApplication::overrideCursor()->hotSpot(), QPoint(3, 4));
  Screen.SetCursor(crDefault);
  EXPECT_EQ(QGuiApplication::overrideCursor(), nullptr);
  EXPECT_EQ(Screen.Cursor(), crDefault);
}

TEST(ScrollingWinControl, AlignmentFollowsTheParent) {
  struct Case {
    TAlign align;
    QRect before, after;  // in a 500 x 400 parent, then in 600 x 450
  };
  const std::vector<Case> cases = {
      {alNone, {10, 20, 100, 80}, {10, 20, 100, 80}},     {alClient, {0, 0, 500, 400}, {0, 0, 600, 450}},
      {alTop, {0, 0, 500, 80}, {0, 0, 600, 80}},          {alBottom, {0, 320, 500, 80}, {0, 370, 600, 80}},
      {alLeft, {0, 0, 100, 400}, {0, 0, 100, 450}},       {alRight, {400, 0, 100, 400}, {500, 0, 100, 450}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.align));
    QWidget parent;
    parent.resize(500, 400);
    Area area(nullptr);
    area.SetBounds(10, 20, 100, 80);
    area.SetParentWidget(&parent);
    area.SetAlign(c.align);
    parent.show();
    EXPECT_TRUE(QTest::qWaitForWindowExposed(&parent));
    EXPECT_EQ(area.Widget()->geometry(), c.before);
    parent.resize(600, 450);
    QCoreApplication::processEvents();
    EXPECT_EQ(area.Widget()->geometry(), c.after);
    area.SetParentWidget(nullptr);
  }
}
