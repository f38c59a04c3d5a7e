// The editor's view: zoom, fit, the displayed copy, scroll bars, dragging,
// picture coordinates and the cursors of the mouse actions.
#include "EditorFixture.h"
#include "TestSupport.h"

#include <corvane/common/UnitZtCommon.h>
#include <corvane/graphics/UnitZtBmp.h>
#include <corvane/platform/vcl/Screen.h>
#include <corvane/tiff/UnitZtTiff.h>

#include <QGuiApplication>
#include <QScrollBar>
#include <QStyle>

using namespace corvane;
using namespace corvane::editor;
using corvane::test::ShownEditor;
using corvane::test::WhitePage;
namespace vcl = corvane::platform::vcl;

namespace {

int BarExtent(ShownEditor& v) {
  return v.ed.Widget()->style()->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, v.ed.Widget());
}

}  // namespace

TEST(ZtFaxEditorView, StartsEmptyWithTheDragHandCursor) {
  ShownEditor v;
  EXPECT_TRUE(v.ed.IsEmpty());
  EXPECT_EQ(v.ed.PictureWidth(), 0u);
  EXPECT_EQ(v.ed.PictureHeight(), 0u);
  EXPECT_FALSE(v.ed.PictureChanged());
  EXPECT_EQ(v.ed.Zoom(), 100.0f);
  EXPECT_EQ(v.ed.MouseAction(), maDrag);
  EXPECT_EQ(v.ed.EditNumberOfUndos(), 5u);
  EXPECT_FALSE(v.ed.Image().Visible());
  EXPECT_EQ(v.ed.Image().Cursor(), crHandOpened);
  EXPECT_EQ(v.ed.Version(), "2.0 (Build 31)");
  EXPECT_FALSE(v.ed.AutoScroll());
  EXPECT_TRUE(v.ed.HorzScrollBar().Tracking());  // the thumb scrolls live
  EXPECT_TRUE(v.ed.VertScrollBar().Tracking());
  // The application's cursor table holds the two hands.
  EXPECT_TRUE(vcl::Screen.HasCursor(crHandOpened));
  EXPECT_TRUE(vcl::Screen.HasCursor(crHandClosed));
  EXPECT_EQ(v.image()->cursor().pixmap().toImage(), vcl::Screen.Cursors(crHandOpened).pixmap().toImage());
  EXPECT_NE(vcl::Screen.Cursors(crHandOpened).pixmap().toImage(), vcl::Screen.Cursors(crHandClosed).pixmap().toImage());
}

TEST(ZtFaxEditorView, ZoomGivesTheDisplayedSizeAndScrollRanges) {
  struct Case {
    int w, h;
    float zoom;
    int dw, dh;
  };
  const std::vector<Case> cases = {
      {1728, 2200, 50, 864, 1100}, {1728, 2200, 0.1f, 1, 2},  {1728, 2200, 100, 1728, 2200},
      {200, 100, 200, 400, 200},   {20, 10, 1000, 200, 100}, {1728, 1100, 33.3f, 575, 366},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.w) + "x" + std::to_string(c.h) + " at " + std::to_string(c.zoom));
    ShownEditor v;
    auto page = WhitePage(c.w, c.h);
    v.Load(*page);
    v.ed.SetZoom(c.zoom);
    EXPECT_EQ(v.ed.Zoom(), c.zoom);
    EXPECT_EQ(v.ed.Image().Width(), c.dw);
    EXPECT_EQ(v.ed.Image().Height(), c.dh);
    TZtGraphic* shown = v.ed.GetDisplayedGraphic();
    EXPECT_EQ(shown->Width(), c.dw);
    EXPECT_EQ(shown->Height(), c.dh);
    // A bitonal page stays bitonal on screen.
    EXPECT_EQ(shown->ColorCount, graphics::ccBW);
    EXPECT_EQ(v.ed.HorzScrollBar().Range(), c.dw);
    EXPECT_EQ(v.ed.VertScrollBar().Range(), c.dh);
    EXPECT_EQ(v.ed.HorzScrollBar().IsScrollBarVisible(), c.dw > v.ed.ClientWidth());
    EXPECT_EQ(v.ed.VertScrollBar().IsScrollBarVisible(), c.dh > v.ed.ClientHeight());
    EXPECT_TRUE(v.ed.Image().Visible());
    EXPECT_EQ(v.ed.PictureWidth(), static_cast<uint32_t>(c.w));
  }
}

TEST(ZtFaxEditorView, ZoomOutsideItsRangeIsRefusedWithTheMessage) {
  ShownEditor v;
  auto page = WhitePage(200, 100);
  v.Load(*page);
  std::vector<float> zooms;
  v.ed.OnZoomChange = [&](TObject* sender, float z) {
    EXPECT_EQ(sender, &v.ed);
    zooms.push_back(z);
  };
  test::MessageBoxCapture boxes;
  v.ed.SetZoom(0.1f);
  v.ed.SetZoom(1000.0f);
  v.ed.SetZoom(0.09f);
  v.ed.SetZoom(1000.5f);
  v.ed.SetZoom(1000.0f);  // unchanged: no event
  EXPECT_EQ(zooms, (std::vector<float>{0.1f, 1000.0f}));
  EXPECT_EQ(boxes.Texts(), (std::vector<std::string>{"Valid values are 0.1 to 1000", "Valid values are 0.1 to 1000"}));
  EXPECT_EQ(v.ed.Zoom(), 1000.0f);
  EXPECT_EQ(v.ed.Image().Width(), 2000);
}

TEST(ZtFaxEditorView, ZoomChangeIsReportedAfterTheViewWasRedrawn) {
  ShownEditor v;
  auto page = WhitePage(400, 200);
  v.Load(*page);
  int widthSeen = 0;
  v.ed.OnZoomChange = [&](TObject*, float) { widthSeen = v.ed.Image().Width(); };
  v.ed.SetZoom(25);
  EXPECT_EQ(widthSeen, 100);
}

TEST(ZtFaxEditorView, EmptyPageStoresTheZoomAndFitsNothing) {
  ShownEditor v;
  int events = 0;
  v.ed.OnZoomChange = [&](TObject*, float) { ++events; };
  v.ed.SetZoom(50);
  EXPECT_EQ(v.ed.Zoom(), 50.0f);
  v.ed.ZoomToFit(fmFitToPage);
  EXPECT_EQ(v.ed.Zoom(), 50.0f);
  EXPECT_EQ(events, 0);
  EXPECT_FALSE(v.ed.Image().Visible());
  // The stored zoom applies to the next page.
  auto page = WhitePage(200, 100);
  v.Load(*page);
  EXPECT_EQ(v.ed.Image().Width(), 100);
}

TEST(ZtFaxEditorView, FitModes) {
  {
    // Twice as tall as wide in a square client: the height decides.
    ShownEditor v(400, 400);
    auto page = WhitePage(500, 1000);
    v.Load(*page);
    v.ed.ZoomToFit(fmFitToPage);
    EXPECT_FLOAT_EQ(v.ed.Zoom(), 40.0f);
    EXPECT_EQ(v.ed.Image().Width(), 200);
    EXPECT_EQ(v.ed.Image().Height(), 400);
    EXPECT_FALSE(v.ed.HorzScrollBar().IsScrollBarVisible());
    EXPECT_FALSE(v.ed.VertScrollBar().IsScrollBarVisible());
  }
  {
    // A tall page fitted to the width leaves room for the vertical bar.
    ShownEditor v(400, 300);
    auto page = WhitePage(1728, 2200);
    v.Load(*page);
    v.ed.ZoomToFit(fmFitWidth);
    EXPECT_TRUE(v.ed.VertScrollBar().IsScrollBarVisible());
    EXPECT_FALSE(v.ed.HorzScrollBar().IsScrollBarVisible());
    EXPECT_EQ(v.ed.ClientWidth(), 400 - BarExtent(v));
    EXPECT_LE(v.ed.Image().Width(), v.ed.ClientWidth());
    EXPECT_GE(v.ed.Image().Width(), v.ed.ClientWidth() - 1);
    // Fitting again changes nothing and keeps the bar.
    float z = v.ed.Zoom();
    v.ed.ZoomToFit(fmFitWidth);
    EXPECT_EQ(v.ed.Zoom(), z);
    EXPECT_TRUE(v.ed.VertScrollBar().IsScrollBarVisible());
  }
  {
    ShownEditor v(400, 300);
    auto page = WhitePage(3000, 500);
    v.Load(*page);
    v.ed.ZoomToFit(fmFitHeight);
    EXPECT_TRUE(v.ed.HorzScrollBar().IsScrollBarVisible());
    EXPECT_FALSE(v.ed.VertScrollBar().IsScrollBarVisible());
    EXPECT_LE(v.ed.Image().Height(), v.ed.ClientHeight());
    EXPECT_GE(v.ed.Image().Height(), v.ed.ClientHeight() - 1);
  }
}

TEST(ZtFaxEditorView, DisplayedCopyShowsThePageScaled) {
  ShownEditor v;
  auto page = WhitePage(400, 200);
  test::BlackBox(*page, 0, 0, 200, 200);  // left half black
  v.Load(*page);
  v.ed.SetZoom(50);
  TZtGraphic* shown = v.ed.GetDisplayedGraphic();
  EXPECT_EQ(shown->GetRGB(10, 50).Value(), graphics::CBlackRgb);
  EXPECT_EQ(shown->GetRGB(150, 50).Value(), graphics::CWhiteRgb);
  QImage screen = v.Screen();
  EXPECT_EQ(screen.pixel(10, 50) & 0xFFFFFF, 0x000000u);
  EXPECT_EQ(screen.pixel(150, 50) & 0xFFFFFF, 0xFFFFFFu);
  // A true-colour picture keeps its colours.
  auto colour = WhitePage(300, 300, graphics::ccTrueColor);
  for (int y = 0; y < 300; ++y)
    for (int x = 0; x < 150; ++x) colour->SetRGB(x, y, graphics::TRgb(255, 0, 0));
  v.Load(*colour);
  v.ed.SetZoom(50);
  shown = v.ed.GetDisplayedGraphic();
  EXPECT_EQ(shown->ColorCount, graphics::ccTrueColor);
  EXPECT_EQ(shown->GetRGB(20, 20).Value(), graphics::TRgb(255, 0, 0).Value());
  EXPECT_EQ(shown->GetRGB(130, 20).Value(), graphics::CWhiteRgb);
}

TEST(ZtFaxEditorView, SetGraphicCopiesAndClearEmpties) {
  ShownEditor v;
  auto page = WhitePage(200, 100);
  v.Load(*page);
  page->SetRGB(0, 0, graphics::CBlackRgb);  // the editor holds its own copy
  EXPECT_EQ(v.ed.GetGraphic()->GetRGB(0, 0).Value(), graphics::CWhiteRgb);
  EXPECT_FALSE(v.ed.PictureChanged());
  v.ed.Clear();
  EXPECT_TRUE(v.ed.IsEmpty());
  EXPECT_TRUE(v.ed.PictureChanged());
  EXPECT_FALSE(v.ed.Image().Visible());
  EXPECT_FALSE(v.ed.HorzScrollBar().IsScrollBarVisible());
  EXPECT_TRUE(v.ed.GetDisplayedGraphic()->IsEmpty());
}

TEST(ZtFaxEditorView, ResizingRedrawsAndKeepsTheScrollPositions) {
  ShownEditor v(400, 300);
  auto page = WhitePage(1000, 1000);
  v.Load(*page);
  v.ed.HorzScrollBar().SetPosition(120);
  v.ed.VertScrollBar().SetPosition(80);
  v.ed.SetBounds(0, 0, 500, 350);
  QCoreApplication::processEvents();
  EXPECT_EQ(v.ed.HorzScrollBar().Position(), 120);
  EXPECT_EQ(v.ed.VertScrollBar().Position(), 80);
  EXPECT_EQ(v.ed.Image().Left(), -120);
  v.ed.SetBounds(0, 0, 1200, 1200);
  QCoreApplication::processEvents();
  EXPECT_FALSE(v.ed.HorzScrollBar().IsScrollBarVisible());
  EXPECT_FALSE(v.ed.VertScrollBar().IsScrollBarVisible());
  // The whole page lies in the middle of the desk.
  EXPECT_EQ(v.ed.Image().Left(), 100);
  EXPECT_EQ(v.ed.Image().Top(), 100);
}

TEST(ZtFaxEditorView, PictureCoordinatesAtSeveralZooms) {
  struct Case {
    int w, h;
    float zoom;
    QPoint display, picture;
  };
  const std::vector<Case> cases = {
      {200, 100, 200, {1, 1}, {0, 0}},
      {200, 100, 200, {399, 199}, {199, 99}},
      {200, 100, 200, {201, 101}, {100, 50}},
      {200, 100, 100, {57, 33}, {57, 33}},
      {1728, 2200, 50, {100, 100}, {200, 200}},
      {1728, 2200, 50, {863, 1099}, {1727, 2199}},
      // Captured beyond the picture: never reported outside the page.
      {200, 100, 200, {600, -30}, {199, 0}},
      {200, 100, 100, {-5, 150}, {0, 99}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.zoom) + " at " + std::to_string(c.display.x()) + "," +
                 std::to_string(c.display.y()));
    ShownEditor v(1000, 1000);
    v.ed.SetMouseAction(maNothing);
    auto page = WhitePage(c.w, c.h);
    v.Load(*page);
    v.ed.SetZoom(c.zoom);
    std::vector<std::string> log;
    auto pt = [](int x, int y) { return std::to_string(x) + "," + std::to_string(y); };
    v.ed.OnImageMouseDown = [&](TObject* s, vcl::TMouseButton b, vcl::TShiftState sh, int x, int y) {
      EXPECT_EQ(s, &v.ed.Image());
      EXPECT_EQ(b, vcl::mbLeft);
      EXPECT_TRUE(sh.Contains(vcl::ssLeft));
      log.push_back("down " + pt(x, y));
    };
    v.ed.OnImageMouseMove = [&](TObject*, vcl::TShiftState, int x, int y) { log.push_back("move " + pt(x, y)); };
    v.ed.OnImageMouseUp = [&](TObject*, vcl::TMouseButton, vcl::TShiftState, int x, int y) {
      log.push_back("up " + pt(x, y));
    };
    v.Move({0, 0});
    log.clear();  // the pointer is there before the press
    v.Press({0, 0});
    v.Move(c.display);
    v.Release(c.display);
    const std::string p = pt(c.picture.x(), c.picture.y());
    EXPECT_EQ(log, (std::vector<std::string>{"down 0,0", "move " + p, "up " + p}));
  }
}

TEST(ZtFaxEditorView, DraggingScrollsByTheMouseDistanceWithTheClosedHand) {
  ShownEditor v(400, 300);
  auto page = WhitePage(1728, 2200);
  v.Load(*page);
  v.ed.HorzScrollBar().SetPosition(100);
  v.ed.VertScrollBar().SetPosition(100);
  ASSERT_EQ(v.ed.Image().Left(), -100);
  // Image positions: the grabbed point is (300, 250) of the page.
  v.Press({300, 250});
  EXPECT_EQ(vcl::Screen.Cursor(), crHandClosed);
  ASSERT_NE(QGuiApplication::overrideCursor(), nullptr);
  // The pointer moves 50 left and 30 up on the screen: the image has not
  // moved yet, so the same screen point is 50 and 30 less on it.
  v.Move({250, 220});
  EXPECT_EQ(v.ed.HorzScrollBar().Position(), 150);
  EXPECT_EQ(v.ed.VertScrollBar().Position(), 130);
  EXPECT_EQ(v.ed.Image().Left(), -150);
  EXPECT_EQ(v.ed.Image().Top(), -130);
  // The grabbed point is under the pointer again: next move 10 right.
  v.Move({310, 250});
  EXPECT_EQ(v.ed.HorzScrollBar().Position(), 140);
  EXPECT_EQ(v.ed.VertScrollBar().Position(), 130);
  v.Release({310, 250});
  EXPECT_EQ(vcl::Screen.Cursor(), vcl::crDefault);
  EXPECT_EQ(QGuiApplication::overrideCursor(), nullptr);
  // Dragging ends at the ranges' ends.
  v.Press({200, 200});
  v.Move({-5000, -5000});
  v.Release({-5000, -5000});
  EXPECT_EQ(v.ed.HorzScrollBar().Position(), 1728 - v.ed.ClientWidth());
  EXPECT_EQ(v.ed.VertScrollBar().Position(), 2200 - v.ed.ClientHeight());
}

TEST(ZtFaxEditorView, DraggingWithoutScrollBarsMovesNothing) {
  ShownEditor v(400, 300);
  auto page = WhitePage(200, 100);
  v.Load(*page);
  const int left = v.ed.Image().Left(), top = v.ed.Image().Top();
  v.Press({50, 50});
  EXPECT_EQ(vcl::Screen.Cursor(), vcl::crDefault);
  EXPECT_EQ(QGuiApplication::overrideCursor(), nullptr);
  v.Move({10, 10});
  v.Release({10, 10});
  EXPECT_EQ(v.ed.Image().Left(), left);
  EXPECT_EQ(v.ed.Image().Top(), top);
}

TEST(ZtFaxEditorView, MouseActionsAndCustomCursor) {
  ShownEditor v;
  auto page = WhitePage(200, 100);
  v.Load(*page);
  EXPECT_EQ(v.ed.Image().Cursor(), crHandOpened);
  v.ed.SetCustomCursor(vcl::crCross);
  EXPECT_EQ(v.ed.Image().Cursor(), crHandOpened);  // applied only by the setters
  v.ed.SetCustomCursorEnabled(true);
  EXPECT_EQ(v.ed.Image().Cursor(), vcl::crCross);
  EXPECT_EQ(v.ed.Cursor(), vcl::crCross);
  EXPECT_EQ(v.image()->cursor().shape(), Qt::CrossCursor);
  v.ed.SetCustomCursorEnabled(false);
  EXPECT_EQ(v.ed.Image().Cursor(), crHandOpened);

  v.ed.SetMouseAction(maSelect);
  EXPECT_EQ(v.ed.Image().Cursor(), vcl::crDefault);
  EXPECT_TRUE(v.ed.GetDisplayedGraphic()->OnDraw);
  v.ed.SetMouseAction(maNothing);
  EXPECT_EQ(v.ed.MouseHandler(), nullptr);
  // The rubber band's hook on the displayed copy went with its handler.
  EXPECT_FALSE(v.ed.GetDisplayedGraphic()->OnDraw);
  EXPECT_EQ(v.ed.Image().Cursor(), vcl::crDefault);
  v.ed.SetCustomCursorEnabled(true);
  v.ed.SetMouseAction(maDrag);
  EXPECT_EQ(v.ed.Image().Cursor(), vcl::crCross);
}

TEST(ZtFaxEditorView, NumberOfUndosIsLimited) {
  ShownEditor v;
  test::MessageBoxCapture boxes;
  v.ed.SetNumberOfUndos(21);
  EXPECT_EQ(v.ed.EditNumberOfUndos(), 5u);
  v.ed.SetNumberOfUndos(20);
  EXPECT_EQ(v.ed.EditNumberOfUndos(), 20u);
  EXPECT_EQ(boxes.Texts(), std::vector<std::string>{"Value must be between 0 and 20."});
}

TEST(ZtFaxEditorView, RegistersTheGraphicClassesByExtension) {
  ShownEditor v;
  struct Case {
    const char* name;
    graphics::TZtGraphicClass cls;
  };
  for (const Case& c : {Case{"page.tif", &tiff::TTIFFGraphic::Class}, Case{"PAGE.TIFF", &tiff::TTIFFGraphic::Class},
                        Case{"a.fax", &tiff::TFaxGraphic::Class}, Case{"b.Bmp", &graphics::TBitmapGraphic::Class},
                        Case{"c.png", nullptr}}) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(graphics::gfCreateClass(c.name), c.cls);
  }
}

TEST(ZtFaxEditorView, ShowsAnItuChartFittedToThePage) {
  const std::string dir = test::SharedFixtures();
  if (dir.empty()) {
    if (const char* ci = std::getenv("CI"); ci && std::string(ci) == "true") FAIL() << "CI needs the shared fixtures";
    GTEST_SKIP() << "no shared fixtures (set CORVANE_SHARED_FIXTURES)";
  }
  const std::string name = dir + "/tiff/CCITT_1.TIF";
  ShownEditor v(500, 500);  // registers the classes
  int32_t err = 0;
  common::TZtFileStream stream(name, 0x40, err);
  ASSERT_EQ(err, 0) << name;
  graphics::TZtGraphicClass cls = graphics::gfCreateClass(name);
  ASSERT_NE(cls, nullptr);
  std::unique_ptr<TZtGraphic> page(cls->Create());
  ASSERT_EQ(page->LoadPageFromStream(&stream, 1), 0);
  v.Load(*page);
  v.ed.ZoomToFit(fmFitToPage);
  EXPECT_EQ(v.ed.Image().Height(), 500);
  EXPECT_LE(v.ed.Image().Width(), 500);
  EXPECT_FALSE(v.ed.VertScrollBar().IsScrollBarVisible());
  EXPECT_EQ(v.ed.GetDisplayedGraphic()->ColorCount, graphics::ccBW);
  // The letter's ink is on screen (smoothed: dark greys as well as black).
  QImage screen = v.Screen();
  int dark = 0;
  for (int y = 0; y < screen.height(); ++y)
    for (int x = 0; x < screen.width(); ++x) dark += qGray(screen.pixel(x, y)) < 128;
  EXPECT_GT(dark, 2000);
}

TEST(ZtFaxEditorView, DesignModeOnlyStoresValues) {
  ShownEditor v;
  auto page = WhitePage(200, 100);
  v.Load(*page);
  v.ed.SetDesigning(true);
  int events = 0;
  v.ed.OnZoomChange = [&](TObject*, float) { ++events; };
  v.ed.SetZoom(50);
  v.ed.SetMouseAction(maSelect);
  EXPECT_EQ(v.ed.Zoom(), 50.0f);
  EXPECT_EQ(v.ed.MouseAction(), maSelect);
  EXPECT_EQ(v.ed.Image().Width(), 200);
  EXPECT_EQ(events, 0);
  EXPECT_EQ(dynamic_cast<TRubberbandMouseHandler*>(v.ed.MouseHandler()), nullptr);
}

TEST(ZtFaxEditorView, DraggingTheThumbScrollsThePageLive) {
  ShownEditor v(400, 300);
  auto page = WhitePage(1728, 2200);
  test::BlackBox(*page, 600, 0, 1728, 2200);
  v.Load(*page);
  QScrollBar* bar = v.ed.Widget()->horizontalScrollBar();
  bar->setSliderDown(true);
  bar->setSliderPosition(250);
  EXPECT_EQ(v.ed.Image().Left(), -250);
  bar->setSliderPosition(450);
  EXPECT_EQ(v.ed.Image().Left(), -450);
  // What the viewport shows has moved with the thumb: the black part of the
  // page starts 150 pixels in.
  QImage shown = v.ed.ClientWidget()->grab().toImage().convertToFormat(QImage::Format_RGB32);
  EXPECT_EQ(shown.pixel(149, 10) & 0xFFFFFF, 0xFFFFFFu);
  EXPECT_EQ(shown.pixel(150, 10) & 0xFFFFFF, 0u);
  bar->setSliderDown(false);
}

TEST(ZtFaxEditorView, ParentDestroyedFirstTakesTheWidgetWithIt) {
  auto parent = std::make_unique<QWidget>();
  auto ed = std::make_unique<ZtFaxEditor>(nullptr);
  ed->SetParentWidget(parent.get());
  ed->SetAlign(vcl::alClient);
  parent->resize(300, 200);
  parent->show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(parent.get()));
  auto page = WhitePage(500, 500);
  ed->SetGraphic(page.get());
  ed->SetMouseAction(maSelect);
  QTest::mousePress(parent->windowHandle(), Qt::LeftButton, Qt::NoModifier, QPoint(20, 20));
  QTest::mouseMove(parent->windowHandle(), QPoint(80, 60));
  QTest::mouseRelease(parent->windowHandle(), Qt::LeftButton, Qt::NoModifier, QPoint(80, 60));
  ASSERT_TRUE(ed->Selection().IsActive());
  parent.reset();  // deletes the editor's widget and its image control
  ed.reset();      // and the editor still goes away cleanly
}
