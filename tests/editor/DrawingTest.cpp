// Drawing, text and transforms on the page: the rules of pixels, lines and
// rectangles, line and memo text with real font metrics, rotation sizes,
// and conversion to black and white keeping the average darkness.
#include "EditorFixture.h"
#include "TestSupport.h"

#include <corvane/platform/vcl/Screen.h>

#include <cmath>

using namespace corvane;
using namespace corvane::editor;
using corvane::test::PixelBytes;
using corvane::test::TestEditor;
using corvane::test::WhitePage;
namespace vcl = corvane::platform::vcl;

namespace {

bool Black(TestEditor& ed, int x, int y) { return ed.GetGraphic()->GetRGB(x, y) == graphics::CBlackRgb; }

int BlackIn(TZtGraphic& g, int l, int t, int r, int b) {
  int n = 0;
  for (int y = t; y < b; ++y)
    for (int x = l; x < r; ++x) n += g.GetRGB(x, y) == graphics::CBlackRgb;
  return n;
}

// The smallest rectangle around the black pixels (right and bottom outside).
vcl::TRect Ink(TZtGraphic& g) {
  vcl::TRect r{g.Width(), g.Height(), 0, 0};
  for (int y = 0; y < g.Height(); ++y)
    for (int x = 0; x < g.Width(); ++x)
      if (g.GetRGB(x, y) == graphics::CBlackRgb) {
        r.Left = std::min(r.Left, x);
        r.Top = std::min(r.Top, y);
        r.Right = std::max(r.Right, x + 1);
        r.Bottom = std::max(r.Bottom, y + 1);
      }
  return r;
}

struct NewPage {
  TestEditor ed{nullptr};
  explicit NewPage(uint32_t w = 400, uint32_t h = 300) { EXPECT_EQ(ed.FileNew(w, h, false), 0); }
};

}  // namespace

TEST(Drawing, PixelsInsideThePageOnly) {
  NewPage p(100, 50);
  TestEditor& ed = p.ed;
  const std::string white = PixelBytes(*ed.GetGraphic());
  ed.Draw().Pixel(100, 10, fcBlack);
  ed.Draw().Pixel(10, 50, fcBlack);
  ed.Draw().Pixel(10, 10, fcTransparent);
  EXPECT_EQ(PixelBytes(*ed.GetGraphic()), white);
  ed.Draw().Pixel(99, 49, fcBlack);
  EXPECT_TRUE(Black(ed, 99, 49));
  EXPECT_TRUE(ed.PictureChanged());
  EXPECT_EQ(ed.UndoCount(), 1) << "a pixel records no undo entry";
  uint32_t r = 7, g = 7, b = 7;
  ed.Draw().GetPixelColor(99, 49, r, g, b);
  EXPECT_EQ(r + g + b, 0u);
  ed.Draw().GetPixelColor(98, 49, r, g, b);
  EXPECT_EQ(r, 255u);
  EXPECT_EQ(g, 255u);
  EXPECT_EQ(b, 255u);
  r = g = b = 7;
  ed.Draw().GetPixelColor(100, 0, r, g, b);
  EXPECT_EQ(r + g + b, 0u);
}

TEST(Drawing, LinesRunRightAndDownWithoutTheirEndPoint) {
  struct Case {
    uint32_t x1, y1, x2, y2;
    TFaxColor color;
    bool drawn;
  };
  const Case cases[] = {
      {100, 100, 50, 200, fcBlack, false},  // leftwards
      {10, 100, 50, 20, fcBlack, false},    // upwards
      {10, 10, 401, 10, fcBlack, false},    // beyond the page
      {10, 10, 60, 10, fcTransparent, false},
      {10, 10, 60, 10, fcBlack, true},
      {0, 0, 400, 300, fcBlack, true},      // to the page's corner
  };
  for (const Case& c : cases) {
    NewPage p;
    p.ed.Draw().Line(c.x1, c.y1, c.x2, c.y2, lsSolid, c.color);
    const int ink = BlackIn(*p.ed.GetGraphic(), 0, 0, 400, 300);
    EXPECT_EQ(ink > 0, c.drawn) << c.x1 << "," << c.y1 << " - " << c.x2 << "," << c.y2;
    EXPECT_EQ(p.ed.UndoCount(), c.drawn ? 2 : 1);
  }
  NewPage p;
  p.ed.Draw().Line(10, 10, 60, 10, lsSolid, fcBlack);
  EXPECT_EQ(BlackIn(*p.ed.GetGraphic(), 0, 0, 400, 300), 50);
  EXPECT_TRUE(Black(p.ed, 10, 10));
  EXPECT_FALSE(Black(p.ed, 60, 10));
  EXPECT_EQ(p.ed.EditUndoText(), "Draw Line");
  // The dashed pen leaves gaps; a white line over it clears it.
  p.ed.Draw().Line(10, 20, 310, 20, lsDash, fcBlack);
  const int dashed = BlackIn(*p.ed.GetGraphic(), 0, 20, 400, 21);
  EXPECT_GT(dashed, 100);
  EXPECT_LT(dashed, 290);
  p.ed.Draw().Line(0, 20, 400, 20, lsSolid, fcWhite);
  EXPECT_EQ(BlackIn(*p.ed.GetGraphic(), 0, 20, 400, 21), 0);
}

TEST(Drawing, RectangleOutlinesAndFills) {
  {
    NewPage p;
    p.ed.Draw().Rectangle(10, 10, 50, 40, lsSolid, fcTransparent, fcTransparent);
    EXPECT_EQ(BlackIn(*p.ed.GetGraphic(), 0, 0, 400, 300), 0);
    EXPECT_EQ(p.ed.UndoCount(), 1);
    p.ed.Draw().Rectangle(50, 10, 10, 40, lsSolid, fcBlack, fcBlack);
    p.ed.Draw().Rectangle(10, 10, 401, 40, lsSolid, fcBlack, fcBlack);
    EXPECT_EQ(p.ed.UndoCount(), 1);
  }
  {
    // Outline only: the lines pass through all four corners.
    NewPage p;
    p.ed.Draw().Rectangle(10, 10, 50, 40, lsSolid, fcBlack, fcTransparent);
    TZtGraphic& g = *p.ed.GetGraphic();
    EXPECT_EQ(Ink(g), vcl::Rect(10, 10, 51, 41));
    EXPECT_EQ(BlackIn(g, 11, 11, 50, 40), 0);
    EXPECT_EQ(BlackIn(g, 0, 0, 400, 300), 2 * 41 + 2 * 29);
    EXPECT_EQ(p.ed.EditUndoText(), "Draw Rectangle");
  }
  {
    // Filled: the right and bottom edges lie outside.
    NewPage p;
    p.ed.Draw().Rectangle(10, 10, 50, 40, lsSolid, fcBlack, fcBlack);
    EXPECT_EQ(Ink(*p.ed.GetGraphic()), vcl::Rect(10, 10, 50, 40));
    EXPECT_EQ(BlackIn(*p.ed.GetGraphic(), 0, 0, 400, 300), 40 * 30);
  }
  {
    // A black frame around a white fill, and a fill without any frame.
    NewPage p;
    p.ed.Draw().Rectangle(0, 0, 400, 300, lsSolid, fcBlack, fcBlack);
    p.ed.Draw().Rectangle(10, 10, 50, 40, lsSolid, fcBlack, fcWhite);
    TZtGraphic& g = *p.ed.GetGraphic();
    EXPECT_EQ(BlackIn(g, 11, 11, 49, 39), 0);
    EXPECT_EQ(BlackIn(g, 10, 10, 50, 40), 40 * 30 - 38 * 28);
    p.ed.Draw().Rectangle(100, 100, 120, 110, lsSolid, fcTransparent, fcWhite);
    EXPECT_EQ(BlackIn(g, 100, 100, 120, 110), 0);
    EXPECT_EQ(BlackIn(g, 99, 99, 121, 111), 22 * 12 - 20 * 10);
  }
}

TEST(Drawing, WriteLinePlacesTheTextInItsBox) {
  NewPage measure;
  TText& t = measure.ed.Text();
  EXPECT_EQ(t.Font().Size(), 18);
  const int w = t.CalcWidth("Fax"), h = t.CalcHeight("Fax");
  ASSERT_GT(w, 20);
  ASSERT_GT(h, 15);
  EXPECT_GE(t.CalcFontHeight(), h);

  // The reference: the text alone at a known place, in a box of its own size.
  auto at = [](int x, int y) {
    auto p = std::make_unique<NewPage>();
    EXPECT_EQ(p->ed.Text().WriteLine(x, y, -1, -1, "Fax"), 0);
    return PixelBytes(*p->ed.GetGraphic());
  };
  {
    NewPage p;
    ASSERT_EQ(p.ed.Text().WriteLine(20, 30, -1, -1, "Fax"), 0);
    const vcl::TRect ink = Ink(*p.ed.GetGraphic());
    EXPECT_GE(ink.Left, 20);
    EXPECT_GE(ink.Top, 30);
    EXPECT_LE(ink.Right, 20 + w);
    EXPECT_LE(ink.Bottom, 30 + h);
    EXPECT_EQ(p.ed.EditUndoText(), "Write Line Text");
  }
  struct Case {
    TAlignmentHorz horz;
    TAlignmentVert vert;
    int dx, dy;
  };
  const Case cases[] = {
      {ahCenter, avTop, static_cast<int>(std::nearbyint((200 - w) / 2.0)), 0},
      {ahRightJustify, avTop, 200 - w, 0},
      {ahLeftJustify, avBottom, 0, 100 - h},
      {ahCenter, avCenter, static_cast<int>(std::nearbyint((200 - w) / 2.0)),
       static_cast<int>(std::nearbyint((100 - h) / 2.0))},
  };
  for (const Case& c : cases) {
    NewPage p;
    p.ed.Text().SetAlignmentHorz(c.horz);
    p.ed.Text().SetAlignmentVert(c.vert);
    ASSERT_EQ(p.ed.Text().WriteLine(20, 30, 220, 130, "Fax"), 0);
    EXPECT_EQ(PixelBytes(*p.ed.GetGraphic()), at(20 + c.dx, 30 + c.dy)) << c.horz << "/" << c.vert;
  }
  // Clipped to the box; the box's background takes the brush.
  {
    NewPage p;
    p.ed.Draw().Rectangle(0, 0, 400, 300, lsSolid, fcBlack, fcBlack);
    p.ed.Draw().Rectangle(300, 200, 310, 210, lsSolid, fcBlack, fcWhite);  // the brush is white again
    ASSERT_EQ(p.ed.Text().WriteLine(20, 30, 20 + w / 2, 30 + h, "Fax"), 0);
    TZtGraphic& g = *p.ed.GetGraphic();
    EXPECT_EQ(BlackIn(g, 20 + w / 2, 30, 20 + w, 30 + h), (w - w / 2) * h);
    EXPECT_LT(BlackIn(g, 20, 30, 20 + w / 2, 30 + h), w / 2 * h);
  }
  // Far beyond the page the text is written nowhere.
  {
    NewPage p;
    const std::string white = PixelBytes(*p.ed.GetGraphic());
    EXPECT_EQ(p.ed.Text().WriteLine(0xFFFFFFF0u, 0xFFFFFFF0u, -1, -1, "Fax"), 0);
    EXPECT_EQ(p.ed.Text().WriteLine(0x7FFFFFFFu, 10, 0x7FFFFFFF, 40, "Fax"), 0);
    EXPECT_EQ(p.ed.Text().WriteMemo(0xFFFFFF00u, 10, 0xFFFFFFFFu, -1, "one two"), 0);
    EXPECT_EQ(PixelBytes(*p.ed.GetGraphic()), white);
  }
  NewPage p;
  EXPECT_EQ(p.ed.Text().WriteLine(0, 0, -2, -1, "x"), -1);
  EXPECT_EQ(p.ed.Text().WriteLine(0, 0, -1, -5, "x"), -1);
  EXPECT_EQ(p.ed.Text().WriteLine(0, 0, -1, -1, ""), 0);
  p.ed.Text().SetAlignmentHorz(static_cast<TAlignmentHorz>(3));
  EXPECT_EQ(p.ed.Text().WriteLine(0, 0, -1, -1, "x"), -1);
  EXPECT_EQ(p.ed.UndoCount(), 1);
}

TEST(Drawing, WriteMemoWrapsAtSpacesAndLineBreaks) {
  NewPage measure;
  TText& t = measure.ed.Text();
  const int step = t.CalcFontHeight();
  const int one = t.CalcWidth("one "), two = t.CalcWidth("two");
  // Pieces written at their own places, as the memo is expected to lay them out.
  auto layout = [](const std::vector<std::tuple<int, int, std::string>>& pieces) {
    NewPage p;
    for (const auto& [x, y, s] : pieces) EXPECT_EQ(p.ed.Text().WriteLine(x, y, -1, -1, s), 0);
    return PixelBytes(*p.ed.GetGraphic());
  };
  struct Case {
    std::string text;
    uint32_t x2;
    int32_t y2;
    std::vector<std::tuple<int, int, std::string>> pieces;
  };
  const std::vector<Case> cases = {
      {"one two", static_cast<uint32_t>(10 + one + two - 1), -1, {{10, 20, "one "}, {10, 20 + step, "two"}}},
      {"one two", static_cast<uint32_t>(10 + one + two + 5), -1, {{10, 20, "one "}, {10 + one, 20, "two"}}},
      {"one\r\n\r\ntwo", 390, -1, {{10, 20, "one"}, {10, 20 + 2 * step, "two"}}},
      // The lower limit drops what does not fit; the first line always comes.
      {"one two", static_cast<uint32_t>(10 + one), 20 + step, {{10, 20, "one "}}},
  };
  for (const Case& c : cases) {
    NewPage p;
    ASSERT_EQ(p.ed.Text().WriteMemo(10, 20, c.x2, c.y2, c.text), 0) << c.text;
    EXPECT_EQ(PixelBytes(*p.ed.GetGraphic()), layout(c.pieces)) << c.text << " to " << c.x2;
    EXPECT_EQ(p.ed.EditUndoText(), "Write Memo Text");
  }
  // A word wider than the column goes on over the next lines.
  {
    NewPage p;
    const int ab = t.CalcWidth("ab");
    ASSERT_EQ(p.ed.Text().WriteMemo(10, 20, static_cast<uint32_t>(10 + ab), -1, "abab"), 0);
    EXPECT_EQ(PixelBytes(*p.ed.GetGraphic()), layout({{10, 20, "ab"}, {10, 20 + step, "ab"}}));
  }
  NewPage p;
  EXPECT_EQ(p.ed.Text().WriteMemo(10, 20, 12, -1, "W"), -1);
  EXPECT_EQ(p.ed.Text().WriteMemo(10, 20, 100, -2, "x"), -10);
  EXPECT_EQ(p.ed.Text().WriteMemo(101, 20, 100, -1, "x"), -10);
  EXPECT_EQ(p.ed.Text().WriteMemo(10, 20, 100, 19, "x"), -10);
  EXPECT_EQ(p.ed.Text().WriteMemo(10, 20, 100, -1, ""), 0);
  EXPECT_EQ(p.ed.UndoCount(), 1);
}

TEST(Drawing, RotationSizesAndPixels) {
  struct Case {
    int w, h;
    double angle;
    int nw, nh;
  };
  const Case cases[] = {
      {1728, 1100, 90, 1100, 1728}, {1728, 1100, 0, 1728, 1100}, {1728, 1100, 180, 1728, 1100},
      {200, 100, 45, 211, 212},     {200, 100, -90, 100, 200},   {200, 100, 270, 100, 200},
  };
  for (const Case& c : cases) {
    TestEditor ed(nullptr);
    ASSERT_EQ(ed.FileNew(1, 1, false), 0);
    auto page = WhitePage(c.w, c.h);
    page->SetYDotsPerInch(100);
    test::BlackBox(*page, 0, 0, 20, 10);
    ed.SetGraphic(page.get());
    ASSERT_EQ(ed.Rotate(c.angle), 0);
    TZtGraphic& g = *ed.GetGraphic();
    EXPECT_EQ(g.Width(), c.nw) << c.angle;
    EXPECT_EQ(g.Height(), c.nh) << c.angle;
    EXPECT_EQ(g.ColorCount, graphics::ccBW);
    EXPECT_EQ(g.GetXDotsPerInch(), 200);
    EXPECT_EQ(g.GetYDotsPerInch(), 100);
    EXPECT_EQ(ed.EditUndoText(), "Rotate");
    if (c.angle == 0) EXPECT_EQ(PixelBytes(g), PixelBytes(*page));
  }
  // Clockwise on screen: the top-left box goes to the top-right corner.
  TestEditor ed(nullptr);
  auto page = WhitePage(200, 100);
  test::BlackBox(*page, 0, 0, 20, 10);
  ed.SetGraphic(page.get());
  ASSERT_EQ(ed.Rotate(90), 0);
  const vcl::TRect ink = Ink(*ed.GetGraphic());
  EXPECT_NEAR(ink.Left, 90, 1);
  EXPECT_NEAR(ink.Right, 100, 1);
  EXPECT_NEAR(ink.Top, 0, 1);
  EXPECT_NEAR(ink.Bottom, 20, 1);
  EXPECT_NEAR(BlackIn(*ed.GetGraphic(), 0, 0, 100, 200), 200, 30);
  // At 45 degrees the uncovered corners are white.
  ASSERT_EQ(ed.Rotate(-90), 0);
  ASSERT_EQ(ed.Rotate(45), 0);
  EXPECT_FALSE(Black(ed, 0, 0));
  EXPECT_FALSE(Black(ed, ed.GetGraphic()->Width() - 1, ed.GetGraphic()->Height() - 1));
  // An angle that is no number, or a turned page too big to be made,
  // leaves the page and its history as they were.
  {
    TestEditor big(nullptr);
    ASSERT_EQ(big.FileNew(8, 150000, false), 0);
    big.Draw().Line(0, 7, 8, 7, lsSolid, fcBlack);
    const std::string drawn = PixelBytes(*big.GetGraphic());
    for (double bad : {std::nan(""), HUGE_VAL, -HUGE_VAL})
      EXPECT_EQ(big.Rotate(bad), -10) << bad;
    EXPECT_NE(big.Rotate(45), 0);
    EXPECT_EQ(big.PictureWidth(), 8u);
    EXPECT_EQ(big.PictureHeight(), 150000u);
    EXPECT_TRUE(PixelBytes(*big.GetGraphic()) == drawn);
    EXPECT_EQ(big.UndoCount(), 2);
    EXPECT_EQ(big.EditUndoText(), "Draw Line");
  }
  // A true-colour page keeps its colours.
  auto colour = WhitePage(30, 20, graphics::ccTrueColor);
  colour->SetRGB(5, 5, graphics::TRgb(10, 200, 30));
  ed.SetGraphic(colour.get());
  ASSERT_EQ(ed.Rotate(180), 0);
  EXPECT_EQ(ed.GetGraphic()->GetRGB(25, 15), graphics::TRgb(10, 200, 30));
}

TEST(Drawing, ConvertToBWKeepsTheAverageDarkness) {
  TestEditor ed(nullptr);
  EXPECT_EQ(ed.ConvertToBW(), 413);
  EXPECT_EQ(ed.Rotate(90), 413);
  EXPECT_EQ(ed.PictureResize(10, 10, false), 413);
  // Four bands of grey: 0 %, 25 %, 50 % and 75 % white.
  auto page = WhitePage(400, 120, graphics::ccGray256);
  const int levels[] = {0, 64, 128, 192};
  for (int y = 0; y < 120; ++y)
    for (int x = 0; x < 400; ++x) page->SetPaletteIndex(x, y, static_cast<uint8_t>(levels[x / 100]));
  page->SetXDotsPerInch(300);
  page->SetYDotsPerInch(150);
  ASSERT_EQ(ed.FileNew(1, 1, false), 0);
  ed.SetGraphic(page.get());
  ASSERT_EQ(ed.ConvertToBW(), 0);
  TZtGraphic& g = *ed.GetGraphic();
  EXPECT_EQ(g.ColorCount, graphics::ccBW);
  EXPECT_EQ(g.Width(), 400);
  EXPECT_EQ(g.Height(), 120);
  EXPECT_EQ(g.GetXDotsPerInch(), 300);
  EXPECT_EQ(g.GetYDotsPerInch(), 150);
  for (int band = 0; band < 4; ++band) {
    const double black = BlackIn(g, band * 100, 0, band * 100 + 100, 120) / 12000.0;
    EXPECT_NEAR(black, 1.0 - levels[band] / 255.0, 0.06) << "band " << band;
  }
  EXPECT_EQ(ed.EditUndoText(), "Convert To BW");
}

TEST(Drawing, TransformsShowTheHourglassWhileTheyWork) {
  NewPage p(200, 100);
  TestEditor& ed = p.ed;
  std::vector<TCursor> during;
  ed.OnEditChange = [&](TObject*, TChangeType t) {
    if (t == ctUndoRedo) during.push_back(vcl::Screen.Cursor());
  };
  vcl::Screen.SetCursor(vcl::crCross);
  ASSERT_EQ(ed.ConvertToBW(), 0);
  ASSERT_EQ(ed.Rotate(90), 0);
  ASSERT_EQ(ed.PictureResize(50, 50, true), 0);
  EXPECT_EQ(during, std::vector<TCursor>(3, vcl::crHourGlass));
  EXPECT_EQ(vcl::Screen.Cursor(), vcl::crCross);
  // Also after a failure.
  EXPECT_NE(ed.PictureResize(0, 0, true), 0);
  EXPECT_EQ(vcl::Screen.Cursor(), vcl::crCross);
  vcl::Screen.SetCursor(vcl::crDefault);
}

TEST(Drawing, PictureResizeStretchesOrKeeps) {
  NewPage p(100, 50);
  p.ed.Draw().Rectangle(0, 0, 50, 50, lsSolid, fcBlack, fcBlack);
  ASSERT_EQ(p.ed.PictureResize(200, 100, true), 0);
  EXPECT_EQ(p.ed.PictureWidth(), 200u);
  EXPECT_EQ(Ink(*p.ed.GetGraphic()), vcl::Rect(0, 0, 100, 100));
  EXPECT_EQ(p.ed.EditUndoText(), "Resize");
  ASSERT_EQ(p.ed.PictureResize(300, 120, false), 0);
  EXPECT_EQ(p.ed.PictureHeight(), 120u);
  EXPECT_EQ(BlackIn(*p.ed.GetGraphic(), 0, 0, 100, 100), 100 * 100);
  // A size no page can have fails and leaves the page as it was.
  const int32_t entries = p.ed.UndoCount();
  EXPECT_NE(p.ed.PictureResize(0, 100, true), 0);
  EXPECT_NE(p.ed.PictureResize(100, 0, false), 0);
  EXPECT_EQ(p.ed.PictureWidth(), 300u);
  EXPECT_EQ(BlackIn(*p.ed.GetGraphic(), 0, 0, 100, 100), 100 * 100);
  EXPECT_EQ(p.ed.UndoCount(), entries);
}
