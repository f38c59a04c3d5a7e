// How the view paints: the page centred on the desk with its border and
// shadow, the smoothed view below 100 % and the exact one from 100 % up.
#include "EditorFixture.h"
#include "TestSupport.h"

using namespace corvane;
using namespace corvane::editor;
using corvane::test::PixelBytes;
using corvane::test::ShownEditor;
using corvane::test::WhitePage;

namespace {

QRgb Rgb(platform::vcl::TColor c) { return qRgb(c & 0xFF, (c >> 8) & 0xFF, (c >> 16) & 0xFF); }

// The whole client area as the user sees it: desk, page and band.
QImage ClientArea(ShownEditor& v) {
  return v.ed.ClientWidget()->grab().toImage().convertToFormat(QImage::Format_RGB32);
}

// A page with one thin line from (0, 100) down to (799, 140).
std::unique_ptr<TZtGraphic> ThinLinePage() {
  auto page = WhitePage(800, 400);
  for (int x = 0; x < 800; ++x) page->SetRGB(x, 100 + x * 40 / 800, graphics::CBlackRgb);
  return page;
}

// Display columns along the line (at 25 %) that show nothing of it within
// two rows of where it runs.
int GapsAlongTheLine(const QImage& screen) {
  int gaps = 0;
  for (int x = 0; x < 200; ++x) {
    const int y = (100 + x * 4 * 40 / 800) / 4;
    bool ink = false;
    for (int dy = -2; dy <= 2; ++dy) ink |= qGray(screen.pixel(x, y + dy)) < 250;
    gaps += !ink;
  }
  return gaps;
}

}  // namespace

TEST(ViewPainting, ASmallPageLiesCentredOnTheDeskWithBorderAndShadow) {
  ShownEditor v(400, 300);
  QImage empty = ClientArea(v);
  EXPECT_EQ(empty.pixel(200, 150), Rgb(ZtFaxEditor::CDeskColor));  // no page: all desk
  auto page = WhitePage(200, 100);
  test::BlackBox(*page, 0, 0, 1, 1);
  v.Load(*page);
  EXPECT_EQ(v.ed.Image().Left(), 100);
  EXPECT_EQ(v.ed.Image().Top(), 100);
  const QImage s = ClientArea(v);
  struct Probe {
    int x, y;
    platform::vcl::TColor colour;
  };
  // The page at (100, 100) - (299, 199); the border one pixel round it; the
  // shadow 4 pixels right and down of the bordered page.
  for (const Probe& p : {Probe{5, 5, ZtFaxEditor::CDeskColor}, Probe{100, 100, graphics::CBlackRgb},
                         Probe{299, 199, graphics::CWhiteRgb}, Probe{99, 150, ZtFaxEditor::CBorderColor},
                         Probe{300, 150, ZtFaxEditor::CBorderColor}, Probe{150, 99, ZtFaxEditor::CBorderColor},
                         Probe{150, 200, ZtFaxEditor::CBorderColor}, Probe{304, 150, ZtFaxEditor::CShadowColor},
                         Probe{150, 204, ZtFaxEditor::CShadowColor}, Probe{302, 101, ZtFaxEditor::CDeskColor},
                         Probe{101, 202, ZtFaxEditor::CDeskColor}, Probe{305, 150, ZtFaxEditor::CDeskColor},
                         Probe{150, 205, ZtFaxEditor::CDeskColor}}) {
    SCOPED_TRACE(std::to_string(p.x) + "," + std::to_string(p.y));
    EXPECT_EQ(s.pixel(p.x, p.y), Rgb(p.colour));
  }
  // Presses on the page still report page pixels.
  v.ed.SetMouseAction(maNothing);
  int px = -1, py = -1;
  v.ed.OnImageMouseDown = [&](TObject*, TMouseButton, TShiftState, int32_t x, int32_t y) { px = x, py = y; };
  v.Press({0, 0});
  v.Release({0, 0});
  EXPECT_EQ(px, 0);
  EXPECT_EQ(py, 0);
}

TEST(ViewPainting, ALargePageFillsTheWindowAlongTheAxesThatScroll) {
  ShownEditor v(400, 300);
  auto page = WhitePage(300, 1000);  // narrower than the window, taller
  v.Load(*page);
  ASSERT_TRUE(v.ed.VertScrollBar().IsScrollBarVisible());
  ASSERT_FALSE(v.ed.HorzScrollBar().IsScrollBarVisible());
  const int left = (v.ed.ClientWidth() - 300) / 2;
  EXPECT_EQ(v.ed.Image().Left(), left);
  EXPECT_EQ(v.ed.Image().Top(), 0);
  v.ed.VertScrollBar().SetPosition(200);
  EXPECT_EQ(v.ed.Image().Top(), -200);
  QCoreApplication::processEvents();
  const QImage s = ClientArea(v);
  for (int y : {0, 150, s.height() - 1}) {
    SCOPED_TRACE(y);
    EXPECT_EQ(s.pixel(left - 1, y), Rgb(ZtFaxEditor::CBorderColor));
    EXPECT_EQ(s.pixel(left, y), Rgb(graphics::CWhiteRgb));
    EXPECT_EQ(s.pixel(left + 300, y), Rgb(ZtFaxEditor::CBorderColor));
    // The shadow runs the page's whole visible length once scrolled.
    EXPECT_EQ(s.pixel(left + 302, y), Rgb(ZtFaxEditor::CShadowColor));
  }
}

TEST(ViewPainting, ZoomedOutThinLinesStayWholeWithoutTouchingThePage) {
  ShownEditor v(600, 400);
  auto page = ThinLinePage();
  v.Load(*page);
  const std::string before = PixelBytes(*v.ed.GetGraphic());
  v.ed.SetZoom(25);
  ASSERT_TRUE(v.ed.SmoothView());
  EXPECT_EQ(GapsAlongTheLine(v.Screen()), 0);
  // Nearest-pixel scaling breaks the same line into dots.
  v.ed.SetSmoothView(false);
  EXPECT_GT(GapsAlongTheLine(v.Screen()), 50);
  v.ed.SetSmoothView(true);
  EXPECT_EQ(GapsAlongTheLine(v.Screen()), 0);
  // The page and the displayed copy are what they were: bitonal, the copy
  // by dropped rows and columns.
  EXPECT_EQ(PixelBytes(*v.ed.GetGraphic()), before);
  EXPECT_EQ(v.ed.GetDisplayedGraphic()->ColorCount, graphics::ccBW);
  EXPECT_EQ(v.ed.GetDisplayedGraphic()->Width(), 200);
}

TEST(ViewPainting, FromFullSizeUpTheViewShowsThePixelsExactly) {
  ShownEditor v(900, 600);
  auto page = ThinLinePage();
  test::BlackBox(*page, 300, 200, 303, 201);
  v.Load(*page);
  for (float zoom : {100.0f, 200.0f}) {
    SCOPED_TRACE(zoom);
    v.ed.SetZoom(zoom);
    const QImage s = v.Screen();
    const int f = static_cast<int>(zoom / 100);
    int wrong = 0;
    for (int y = 0; y < std::min(s.height(), 400 * f); ++y)
      for (int x = 0; x < std::min(s.width(), 800 * f); ++x)
        wrong += (s.pixel(x, y) & 0xFFFFFF) != (page->GetRGB(x / f, y / f).Value() & 0xFFFFFF);
    EXPECT_EQ(wrong, 0);
  }
}

TEST(ViewPainting, SmoothViewKeepsTheSelectionAndItsBand) {
  ShownEditor v(600, 400);
  auto page = ThinLinePage();
  v.Load(*page);
  v.ed.SetZoom(50);
  v.ed.SetMouseAction(maSelect);
  v.Drag({20, 20}, {120, 80});
  ASSERT_TRUE(v.ed.Selection().IsActive());
  v.ed.SetSmoothView(false);
  EXPECT_TRUE(v.ed.Selection().IsActive());
  v.ed.SetSmoothView(true);
  EXPECT_TRUE(v.ed.Selection().IsActive());
  const QImage s = v.Screen();
  int blue = 0;
  for (int x = 20; x <= 120; ++x) blue += test::IsBandBlue(s.pixel(x, 20));
  EXPECT_GT(blue, 30);  // dots with gaps, painted over the smoothed page
}
