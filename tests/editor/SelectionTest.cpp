// The selection rubber band: made, moved and stretched with the mouse and by
// code, its events in order, and its overlay that never touches the page.
#include "EditorFixture.h"
#include "TestSupport.h"

#include <corvane/platform/vcl/Exception.h>

#include <QClipboard>
#include <QGuiApplication>

using namespace corvane;
using namespace corvane::editor;
using corvane::test::ShownEditor;
using corvane::test::WhitePage;
namespace vcl = corvane::platform::vcl;

namespace {

// The events of the selection, in order, as text.
struct EventLog {
  std::vector<std::string> lines;
  std::vector<TObject*> senders;
  void Attach(ZtFaxEditor& ed) {
    ed.OnSelectionChange = [this](TObject* s, uint32_t x1, uint32_t y1, uint32_t x2, uint32_t y2) {
      senders.push_back(s);
      lines.push_back("sel " + std::to_string(x1) + "," + std::to_string(y1) + "," + std::to_string(x2) + "," +
                      std::to_string(y2));
    };
    ed.OnEditChange = [this](TObject* s, TChangeType t) {
      senders.push_back(s);
      lines.push_back(t == ctSelection ? "edit selection" : "edit other");
    };
  }
  std::string Last() const { return lines.size() >= 2 ? lines[lines.size() - 2] : ""; }
};

struct SelectView : ShownEditor {
  std::unique_ptr<TZtGraphic> page;
  EventLog log;
  explicit SelectView(int w = 200, int h = 100, int cw = 600, int ch = 400, bool blackBox = true)
      : ShownEditor(cw, ch) {
    page = WhitePage(w, h);
    if (blackBox) test::BlackBox(*page, 100, 0, 200, 100);
    Load(*page);
    ed.SetMouseAction(maSelect);
    log.Attach(ed);
  }
  std::string Band() {
    TSelection& s = ed.Selection();
    return std::to_string(s.Left()) + "," + std::to_string(s.Top()) + "," + std::to_string(s.Right()) + "," +
           std::to_string(s.Bottom());
  }
  int BluePixels(const QRect& r) const {
    QImage img = Screen();
    int n = 0;
    for (int y = r.top(); y <= r.bottom(); ++y)
      for (int x = r.left(); x <= r.right(); ++x)
        if (x >= 0 && y >= 0 && x < img.width() && y < img.height() && test::IsBandBlue(img.pixel(x, y))) ++n;
    return n;
  }
};

}  // namespace

TEST(Selection, BandDrawnWithTheMouseIsReportedInOrder) {
  SelectView v;
  v.Press({10, 10});
  EXPECT_TRUE(v.log.lines.empty());  // no band was shown: nothing to clear
  v.Move({60, 40});
  EXPECT_TRUE(v.ed.Selection().IsActive());
  v.Move({80, 50});
  v.Release({80, 50});
  const std::vector<std::string> want = {"sel 10,10,60,40", "edit selection", "sel 10,10,80,50", "edit selection"};
  EXPECT_EQ(v.log.lines, want);
  EXPECT_EQ(v.Band(), "10,10,80,50");
  // Both events come from the handler, not from the editor.
  for (TObject* s : v.log.senders) EXPECT_EQ(s, v.ed.MouseHandler());
}

TEST(Selection, BandDrawnBackwardsIsReportedAndKeptInOrder) {
  SelectView v;
  v.Press({90, 70});
  v.Move({20, 15});
  EXPECT_EQ(v.log.Last(), "sel 20,15,90,70");
  EXPECT_EQ(v.Band(), "90,70,20,15");  // as stored while the mouse is down
  v.Release({20, 15});
  EXPECT_EQ(v.Band(), "20,15,90,70");
}

TEST(Selection, BandStopsAtTheLastPixelOfTheDisplayedCopy) {
  SelectView v;
  v.Press({150, 50});
  v.Move({900, -40});
  v.Release({900, -40});
  EXPECT_EQ(v.Band(), "150,0,199,50");
}

TEST(Selection, ZoomedBandIsReportedInPagePixels) {
  SelectView v;
  v.ed.SetZoom(200);
  v.Press({0, 0});
  v.Move({399, 199});
  EXPECT_EQ(v.log.Last(), "sel 0,0,199,99");
  EXPECT_EQ(v.Band(), "0,0,399,199");  // the band itself is in display pixels
  v.Release({399, 199});
  // A zoom change takes the selection away.
  v.log.lines.clear();
  v.ed.SetZoom(100);
  EXPECT_FALSE(v.ed.Selection().IsActive());
  EXPECT_EQ(v.log.lines, (std::vector<std::string>{"sel 0,0,0,0", "edit selection"}));
}

TEST(Selection, ClickWithoutMovingLeavesNoBand) {
  SelectView v;
  v.Press({30, 30});
  v.Release({30, 30});
  EXPECT_TRUE(v.log.lines.empty());
  EXPECT_FALSE(v.ed.Selection().IsActive());
  v.Drag({10, 10}, {50, 50});
  v.log.lines.clear();
  // With a band shown, the press clears it once; the release adds nothing.
  v.Press({30, 30});
  v.Release({30, 30});
  EXPECT_EQ(v.log.lines, (std::vector<std::string>{"sel 0,0,0,0", "edit selection"}));
  EXPECT_FALSE(v.ed.Selection().IsActive());
  EXPECT_EQ(v.Band(), "0,0,0,0");
}

TEST(Selection, BandBackToItsStartIsDropped) {
  SelectView v;
  v.Press({30, 30});
  v.Move({60, 60});
  v.Move({30, 60});
  v.Release({30, 60});
  EXPECT_EQ(v.log.Last(), "sel 0,0,0,0");
  EXPECT_FALSE(v.ed.Selection().IsActive());
}

TEST(Selection, RightButtonAloneDoesNothing) {
  SelectView v;
  v.Press({10, 10}, Qt::RightButton);
  v.Move({50, 50});
  v.Release({50, 50}, Qt::RightButton);
  EXPECT_TRUE(v.log.lines.empty());
  EXPECT_FALSE(v.ed.Selection().IsActive());
}

TEST(Selection, BandIsAnOverlayThatLeavesThePageUntouched) {
  SelectView v;
  const std::string pageBefore = test::PixelBytes(*v.ed.GetGraphic());
  const std::string shownBefore = test::PixelBytes(*v.ed.GetDisplayedGraphic());
  const QImage screenBefore = v.Screen();
  v.Drag({20, 20}, {150, 80});
  // Blue dots along the four edges (in the white and in the black half),
  // gaps in the background colour, nothing blue inside.
  EXPECT_GT(v.BluePixels(QRect(20, 20, 131, 1)), 20);
  EXPECT_GT(v.BluePixels(QRect(20, 80, 131, 1)), 20);
  EXPECT_GT(v.BluePixels(QRect(20, 20, 1, 61)), 10);
  EXPECT_GT(v.BluePixels(QRect(150, 20, 1, 61)), 10);
  EXPECT_LT(v.BluePixels(QRect(20, 20, 131, 1)), 131);
  EXPECT_EQ(v.BluePixels(QRect(21, 21, 129, 59)), 0);
  QImage screen = v.Screen();
  for (int x = 120; x < 150; ++x) {
    QRgb c = screen.pixel(x, 20);
    EXPECT_TRUE(test::IsBandBlue(c) || (c & 0xFFFFFF) == 0xFFFFFF) << x;  // gaps white on black
  }
  // A plain selection has no handles.
  EXPECT_EQ(v.BluePixels(QRect(21, 21, 4, 4)), 0);
  EXPECT_EQ(test::PixelBytes(*v.ed.GetGraphic()), pageBefore);
  EXPECT_EQ(test::PixelBytes(*v.ed.GetDisplayedGraphic()), shownBefore);
  // Removing the band gives the page's own pixels back on screen.
  v.ed.Selection().Remove();
  EXPECT_EQ(v.Screen(), screenBefore);
}

TEST(Selection, PressInsideAPlainSelectionStartsANewOne) {
  SelectView v;
  v.Drag({10, 10}, {100, 80});
  v.log.lines.clear();
  v.Press({50, 40});
  v.Move({70, 60});
  v.Release({70, 60});
  EXPECT_EQ(v.log.lines,
            (std::vector<std::string>{"sel 0,0,0,0", "edit selection", "sel 50,40,70,60", "edit selection"}));
}

TEST(Selection, ScrolledBandIsKeptInImagePixels) {
  SelectView v(1000, 1000, 300, 200);
  v.ed.HorzScrollBar().SetPosition(100);
  v.ed.VertScrollBar().SetPosition(50);
  v.Drag({120, 70}, {180, 110});
  EXPECT_EQ(v.Band(), "120,70,180,110");
  EXPECT_EQ(v.log.Last(), "sel 120,70,180,110");
  // On screen the band lies at its place minus the scroll positions.
  QImage shown = v.ed.ClientWidget()->grab().toImage().convertToFormat(QImage::Format_RGB32);
  int blue = 0;
  for (int x = 20; x <= 80; ++x) blue += test::IsBandBlue(shown.pixel(x, 20));
  EXPECT_GT(blue, 10);
  EXPECT_FALSE(test::IsBandBlue(shown.pixel(50, 19)));
  EXPECT_FALSE(test::IsBandBlue(shown.pixel(50, 21)));
}

namespace {

// A floating area of 100 x 50 at (10, 10): band (10, 10, 110, 60).
struct FloatingView : SelectView {
  std::unique_ptr<TZtGraphic> picture;
  FloatingView() : SelectView(400, 300, 600, 400, false) {
    picture = WhitePage(100, 50);
    test::BlackBox(*picture, 0, 0, 100, 50);
    ed.SetMouseAction(maDrag);
    EXPECT_EQ(ed.cfInsertMovebleArea(10, 10, picture.get()), 0);
    EXPECT_EQ(ed.MouseAction(), maSelect);
    log.lines.clear();
  }
  bool PageBlack(int x, int y) { return ed.GetGraphic()->GetRGB(x, y).Value() == graphics::CBlackRgb; }
};

}  // namespace

TEST(Selection, FloatingAreaShowsItsHandles) {
  FloatingView v;
  EXPECT_EQ(v.Band(), "10,10,110,60");
  EXPECT_TRUE(v.PageBlack(10, 10));
  EXPECT_TRUE(v.PageBlack(109, 59));
  EXPECT_FALSE(v.PageBlack(110, 60));
  // Eight solid 5 x 5 squares inside the band at its corners and middles.
  for (QPoint c : {QPoint(10, 10), QPoint(58, 10), QPoint(106, 10), QPoint(106, 33), QPoint(106, 56),
                   QPoint(58, 56), QPoint(10, 56), QPoint(10, 33)}) {
    SCOPED_TRACE(std::to_string(c.x()) + "," + std::to_string(c.y()));
    EXPECT_EQ(v.BluePixels(QRect(c, QSize(5, 5))), 25);
  }
}

TEST(Selection, GrabHandlesAndCursors) {
  struct Case {
    QPoint press, to;
    std::string band;
    vcl::TCursor cursor;
  };
  const std::vector<Case> cases = {
      // The whole bottom edge grabs, not only its square.
      {{60, 61}, {60, 80}, "10,10,110,80", vcl::crSizeNS},
      {{11, 11}, {5, 4}, "5,4,110,60", vcl::crSizeNWSE},
      // Near the left edge and the bottom: the corner test comes last.
      {{12, 60}, {8, 70}, "8,10,110,70", vcl::crSizeNESW},
      {{109, 12}, {150, 0}, "10,0,150,60", vcl::crSizeNESW},
      {{110, 30}, {130, 99}, "10,10,130,60", vcl::crSizeWE},
      // The right edge dragged past the left one leaves one pixel.
      {{110, 30}, {0, 30}, "10,10,11,60", vcl::crSizeWE},
      // The top edge dragged below the bottom one.
      {{50, 10}, {50, 90}, "10,59,110,60", vcl::crSizeNS},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.press.x()) + "," + std::to_string(c.press.y()));
    FloatingView v;
    v.Move(c.press);
    EXPECT_EQ(v.ed.Image().Cursor(), c.cursor);
    v.Drag(c.press, c.to);
    EXPECT_EQ(v.Band(), c.band);
  }
  FloatingView v;
  v.Move({50, 30});
  EXPECT_EQ(v.ed.Image().Cursor(), vcl::crSizeAll);
  v.Move({300, 200});
  EXPECT_EQ(v.ed.Image().Cursor(), vcl::crDefault);
  // An enabled custom cursor wins everywhere.
  v.ed.SetCustomCursor(vcl::crCross);
  v.ed.SetCustomCursorEnabled(true);
  v.Move({60, 61});
  EXPECT_EQ(v.ed.Image().Cursor(), vcl::crCross);
}

TEST(Selection, DraggingInsideMovesThePictureAndRestoresThePage) {
  FloatingView v;
  v.Press({50, 30});
  v.Move({250, 130});
  v.Release({250, 130});
  EXPECT_EQ(v.Band(), "210,110,310,160");
  EXPECT_FALSE(v.PageBlack(10, 10));  // the old place shows the page again
  EXPECT_FALSE(v.PageBlack(109, 59));
  EXPECT_TRUE(v.PageBlack(210, 110));
  EXPECT_TRUE(v.PageBlack(309, 159));
  EXPECT_FALSE(v.PageBlack(310, 160));
  // Moves stop at the edges of the page.
  v.Press({250, 130});
  v.Move({900, 900});
  v.Release({900, 900});
  EXPECT_EQ(v.Band(), "300,250,400,300");
  // Events: the moves, then the drop's redraw clears and shows the band again.
  EXPECT_EQ(v.log.lines.back(), "edit selection");
  EXPECT_EQ(v.log.Last(), "sel 300,250,400,300");
}

TEST(Selection, MoveAndResizeByCode) {
  FloatingView v;
  EXPECT_EQ(v.ed.Selection().RubberbandMove(200, 150), 0);
  EXPECT_EQ(v.Band(), "200,150,300,200");
  EXPECT_TRUE(v.PageBlack(200, 150));
  EXPECT_FALSE(v.PageBlack(10, 10));
  EXPECT_EQ(v.ed.Selection().RubberbandResize(150, 100), 0);
  EXPECT_EQ(v.Band(), "200,150,350,250");
  // The picture was stretched to the new size.
  EXPECT_TRUE(v.PageBlack(200, 150));
  EXPECT_TRUE(v.PageBlack(349, 249));
  EXPECT_FALSE(v.PageBlack(350, 250));
  // Beyond the page: -10, nothing moves.
  EXPECT_EQ(v.ed.Selection().RubberbandMove(301, 0), -10);
  EXPECT_EQ(v.ed.Selection().RubberbandResize(201, 10), -10);
  // So far out that adding the size wraps round.
  EXPECT_EQ(v.ed.Selection().RubberbandMove(0xFFFFFFF0u, 0), -10);
  EXPECT_EQ(v.ed.Selection().RubberbandResize(10, 0xFFFFFFF0u), -10);
  EXPECT_EQ(v.Band(), "200,150,350,250");
  // The area fits where its old right edge plus X would not.
  EXPECT_EQ(v.ed.Selection().RubberbandMove(250, 0), 0);
  EXPECT_EQ(v.Band(), "250,0,400,100");
}

TEST(Selection, MoveAndResizeNeedAFloatingSelection) {
  SelectView v(400, 300);
  EXPECT_EQ(v.ed.Selection().RubberbandMove(10, 10), -1);
  v.Drag({10, 10}, {50, 50});
  EXPECT_EQ(v.ed.Selection().RubberbandMove(10, 10), -1);
  EXPECT_EQ(v.ed.Selection().RubberbandResize(10, 10), -1);
  v.ed.SetMouseAction(maDrag);
  EXPECT_FALSE(v.ed.Selection().IsActive());
  EXPECT_EQ(v.ed.Selection().Left(), 0u);
}

TEST(Selection, InsertingAFloatingAreaChecksThePicture) {
  SelectView v(400, 300);
  TZtGraphic empty;
  EXPECT_EQ(v.ed.cfInsertMovebleArea(0, 0, &empty), 416);
  auto big = WhitePage(100, 100);
  EXPECT_EQ(v.ed.cfInsertMovebleArea(350, 10, big.get()), 417);
  EXPECT_FALSE(v.ed.Selection().IsActive());
}

TEST(Selection, InvalidGrabHandlesRaise) {
  EXPECT_THROW(GrabHandleToBandMovement(static_cast<TGrabHandle>(8)), vcl::Exception);
  EXPECT_THROW(GrabHandleToCursor(static_cast<TGrabHandle>(9)), vcl::Exception);
  try {
    GrabHandleToCursor(static_cast<TGrabHandle>(9));
  } catch (const vcl::Exception& e) {
    EXPECT_STREQ(e.what(), "Invalid GrabHandle, GrabHandleToCursor");
  }
}

TEST(Selection, CopyPutsTheSelectedPageAreaOnTheClipboard) {
  SelectView v;  // 200 x 100, right half black
  auto* band = dynamic_cast<TRubberbandMouseHandler*>(v.ed.MouseHandler());
  ASSERT_NE(band, nullptr);
  EXPECT_EQ(band->CopySelectionToClipBoard(), -1);
  struct Case {
    float zoom;
    QPoint from, to;
    QSize size;
    int firstBlackColumn;
  };
  // At zoom 200 the band's display pixels are turned into page pixels.
  for (const Case& c : {Case{100, {90, 10}, {120, 40}, {30, 30}, 10}, Case{200, {180, 20}, {240, 80}, {30, 30}, 11}}) {
    SCOPED_TRACE(c.zoom);
    v.ed.SetZoom(c.zoom);
    v.Drag(c.from, c.to);
    EXPECT_EQ(band->CopySelectionToClipBoard(), 0);
    QImage clip = QGuiApplication::clipboard()->image().convertToFormat(QImage::Format_RGB32);
    ASSERT_EQ(clip.size(), c.size);
    for (int x = 0; x < clip.width(); ++x)
      EXPECT_EQ(clip.pixel(x, 5) & 0xFFFFFF, x < c.firstBlackColumn ? 0xFFFFFFu : 0u) << x;
  }
}
