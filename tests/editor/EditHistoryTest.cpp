// Undo and redo over every kind of edit, the names of the steps, the depth,
// copy, paste and insert as a floating area, and the clipboard-viewer chain.
#include "EditorFixture.h"
#include "TestSupport.h"

#include <corvane/graphics/UnitZtBmp.h>
#include <corvane/platform/vcl/Clipbrd.h>
#include <corvane/platform/vcl/Streams.h>

#include <QClipboard>
#include <QGuiApplication>

using namespace corvane;
using namespace corvane::editor;
using corvane::test::PixelBytes;
using corvane::test::TestEditor;
using corvane::test::WhitePage;
namespace vcl = corvane::platform::vcl;

namespace {

// Everything that makes a page what it is.
struct PageState {
  int w = 0, h = 0;
  graphics::TColorCount cc = graphics::ccBW;
  uint16_t xdpi = 0, ydpi = 0;
  std::string palette, bits;
  bool operator==(const PageState&) const = default;
};

PageState StateOf(TZtGraphic& g) {
  PageState s{g.Width(), g.Height(), g.ColorCount, g.GetXDotsPerInch(), g.GetYDotsPerInch(), "", PixelBytes(g)};
  s.palette.assign(reinterpret_cast<const char*>(g.LogPalette.palPalEntry), 4u * g.LogPalette.palNumEntries);
  return s;
}

void WriteBmp(TZtGraphic& g, const std::string& path) {
  graphics::TBitmapGraphic bmp;
  bmp.Assign(&g);
  vcl::TMemoryStream m;
  bmp.SaveToStream(&m);
  ASSERT_EQ(bmp.LastError, 0);
  m.SaveToFile(path);
}

// A 300 x 200 page with 256 greys on disk, opened in the editor.
struct OpenedGreyPage {
  test::TempDir dir;
  TestEditor ed{nullptr};
  OpenedGreyPage() {
    auto page = WhitePage(300, 200, graphics::ccGray256);
    for (int y = 0; y < 200; ++y)
      for (int x = 0; x < 300; ++x) page->SetPaletteIndex(x, y, static_cast<uint8_t>((x + y) % 256));
    page->SetXDotsPerInch(150);
    page->SetYDotsPerInch(75);
    WriteBmp(*page, dir.File("grey.bmp"));
    ed.SetNumberOfUndos(20);
    EXPECT_EQ(ed.FileOpen(dir.File("grey.bmp"), 1), 0);
  }
};

void PutOnClipboard(TZtGraphic& g) { vcl::Clipboard()->Assign(&g); }

}  // namespace

TEST(EditHistory, UndoAndRedoRestoreEveryKindOfEditExactly) {
  OpenedGreyPage f;
  TestEditor& ed = f.ed;
  auto picture = WhitePage(40, 30, graphics::ccTrueColor);
  test::BlackBox(*picture, 5, 5, 20, 20);
  WriteBmp(*picture, f.dir.File("pic.bmp"));
  PutOnClipboard(*picture);

  // Each edit with the name its undo step shows.
  const std::vector<std::pair<std::string, std::function<int32_t()>>> edits = {
      {"Insert Picture", [&] { return ed.InsertPictureAt(10, 10, f.dir.File("pic.bmp")); }},
      {"Paste Picture", [&] { return ed.EditPasteAt(100, 50); }},
      {"Draw Line", [&] { ed.Draw().Line(0, 5, 250, 150, lsSolid, fcBlack); return 0; }},
      {"Draw Rectangle", [&] { ed.Draw().Rectangle(20, 100, 90, 180, lsDash, fcBlack, fcWhite); return 0; }},
      {"Write Line Text", [&] { return ed.Text().WriteLine(5, 5, -1, -1, "Fax"); }},
      {"Write Memo Text", [&] { return ed.Text().WriteMemo(5, 60, 200, -1, "to whom it may concern"); }},
      {"Resize", [&] { return ed.PictureResize(320, 240, true); }},
      {"Rotate", [&] { return ed.Rotate(90); }},
      {"Convert To BW", [&] { return ed.ConvertToBW(); }},
  };
  std::vector<PageState> states{StateOf(*ed.GetGraphic())};
  for (const auto& [name, edit] : edits) {
    ASSERT_EQ(edit(), 0) << name;
    EXPECT_EQ(ed.EditUndoText(), name);
    EXPECT_TRUE(ed.PictureChanged()) << name;
    states.push_back(StateOf(*ed.GetGraphic()));
    EXPECT_NE(states.back(), states[states.size() - 2]) << name << " changed nothing";
  }
  EXPECT_EQ(states.back().cc, graphics::ccBW);
  EXPECT_EQ(ed.UndoCount(), static_cast<int32_t>(edits.size()) + 1);

  for (size_t i = edits.size(); i-- > 0;) {
    EXPECT_EQ(ed.EditRedoText(), i + 1 < edits.size() ? edits[i + 1].first : "None");
    ASSERT_EQ(ed.EditUndo(), 0);
    EXPECT_TRUE(StateOf(*ed.GetGraphic()) == states[i]) << "undo to state " << i;
  }
  EXPECT_FALSE(ed.PictureChanged());
  EXPECT_FALSE(ed.CanUndo());
  EXPECT_EQ(ed.EditUndo(), 412);
  EXPECT_EQ(ed.EditUndoText(), "None");
  for (size_t i = 1; i < states.size(); ++i) {
    ASSERT_EQ(ed.EditRedo(), 0);
    EXPECT_TRUE(StateOf(*ed.GetGraphic()) == states[i]) << "redo to state " << i;
    EXPECT_TRUE(ed.PictureChanged());
  }
  EXPECT_EQ(ed.EditRedo(), 412);
  EXPECT_EQ(ed.UndoCount(), static_cast<int32_t>(states.size()));
}

TEST(EditHistory, DepthBoundsTheList) {
  TestEditor ed(nullptr);
  ASSERT_EQ(ed.FileNew(100, 60, false), 0);
  std::vector<std::string> states{PixelBytes(*ed.GetGraphic())};
  for (uint32_t i = 0; i < 6; ++i) {
    ed.Draw().Line(0, 10 * i, 90, 10 * i, lsSolid, fcBlack);
    states.push_back(PixelBytes(*ed.GetGraphic()));
  }
  // The opened state was dropped: six entries, five steps back.
  EXPECT_EQ(ed.UndoCount(), 6);
  for (int i = 5; i >= 1; --i) {
    ASSERT_EQ(ed.EditUndo(), 0);
    EXPECT_EQ(PixelBytes(*ed.GetGraphic()), states[static_cast<size_t>(i)]);
  }
  EXPECT_EQ(ed.EditUndo(), 412);
  EXPECT_TRUE(ed.PictureChanged());

  // Back at the newest; shrinking to 2 keeps the three newest.
  while (ed.CanRedo()) ed.EditRedo();
  ed.SetNumberOfUndos(2);
  EXPECT_EQ(ed.EditNumberOfUndos(), 2u);
  EXPECT_EQ(ed.UndoCount(), 3);
  EXPECT_EQ(ed.UndoPosition(), 2);
  ed.EditUndo();
  ed.EditUndo();
  EXPECT_EQ(PixelBytes(*ed.GetGraphic()), states[4]);
  EXPECT_FALSE(ed.CanUndo());

  test::MessageBoxCapture box;
  ed.SetNumberOfUndos(21);
  EXPECT_EQ(box.Texts(), std::vector<std::string>{"Value must be between 0 and 20."});
  EXPECT_EQ(ed.EditNumberOfUndos(), 2u);

  // Depth 0 records nothing.
  ed.SetNumberOfUndos(0);
  const int32_t kept = ed.UndoCount();
  ed.Draw().Line(0, 55, 90, 55, lsSolid, fcBlack);
  EXPECT_EQ(ed.UndoCount(), kept);
}

TEST(EditHistory, UndoToTheOpenedStateClearsPictureChangedAndAnEditDropsRedo) {
  TestEditor ed(nullptr);
  // What PictureChanged says when each change of the history is reported.
  std::vector<bool> changes;
  ed.OnEditChange = [&](TObject* s, TChangeType t) {
    EXPECT_EQ(s, &ed);
    if (t == ctUndoRedo) changes.push_back(ed.PictureChanged());
  };
  ASSERT_EQ(ed.FileNew(100, 60, true), 0);
  EXPECT_FALSE(ed.CanUndo());
  EXPECT_FALSE(ed.CanRedo());
  ed.Draw().Line(0, 1, 50, 1, lsSolid, fcBlack);
  ed.Draw().Line(0, 2, 50, 2, lsSolid, fcBlack);
  ed.Draw().Line(0, 3, 50, 3, lsSolid, fcBlack);
  ASSERT_EQ(ed.EditUndo(), 0);
  ASSERT_EQ(ed.EditUndo(), 0);
  ASSERT_EQ(ed.EditUndo(), 0);
  EXPECT_FALSE(ed.PictureChanged());
  ASSERT_EQ(ed.EditRedo(), 0);
  EXPECT_TRUE(ed.PictureChanged());
  EXPECT_TRUE(ed.CanRedo());
  ed.Draw().Line(0, 9, 50, 9, lsSolid, fcBlack);
  EXPECT_FALSE(ed.CanRedo());
  EXPECT_EQ(ed.UndoCount(), 3);
  EXPECT_EQ(ed.EditRedoText(), "None");
  // FileNew, 3 lines, 3 undos, 1 redo, 1 line.
  EXPECT_EQ(changes, (std::vector<bool>{false, true, true, true, true, true, false, true, true}));
  // Opening a file is reported as unchanged too.
  test::TempDir dir;
  ASSERT_EQ(ed.FileSave(dir.File("a.bmp")), 0);
  ed.Draw().Line(0, 20, 50, 20, lsSolid, fcBlack);
  changes.clear();
  ASSERT_EQ(ed.FileOpen(dir.File("a.bmp"), 1), 0);
  EXPECT_EQ(changes, std::vector<bool>{false});
}

TEST(EditHistory, ChangeNamesCanBeReplaced) {
  TestEditor ed(nullptr);
  ASSERT_EQ(ed.FileNew(50, 50, false), 0);
  EXPECT_EQ(ed.EditChangeUndoRedoText(10, "Linie"), 0);
  // Past the page operations come Cut, Move Picture and Stretch Picture.
  EXPECT_EQ(ed.EditChangeUndoRedoText(13, "Strecken"), 0);
  EXPECT_EQ(ed.EditChangeUndoRedoText(14, "x"), -10);
  ed.Draw().Line(0, 1, 40, 1, lsSolid, fcBlack);
  EXPECT_EQ(ed.EditUndoText(), "Linie");
  ed.EditUndo();
  EXPECT_EQ(ed.EditRedoText(), "Linie");
}

TEST(EditHistory, CopyNeedsAPageAndASelectionBand) {
  test::ShownEditor v(400, 300);
  EXPECT_EQ(v.ed.EditCopy(), 413);
  auto page = WhitePage(200, 100);
  test::BlackBox(*page, 50, 20, 60, 30);
  v.Load(*page);
  EXPECT_EQ(v.ed.EditCopy(), 410);
  v.ed.SetMouseAction(maSelect);
  EXPECT_EQ(v.ed.EditCopy(), 410);
  EXPECT_FALSE(v.ed.CanCopy());
  v.Drag({40, 10}, {70, 40});
  EXPECT_TRUE(v.ed.CanCopy());
  EXPECT_EQ(v.ed.EditCopy(), 0);
  const QImage img = QGuiApplication::clipboard()->image();
  ASSERT_EQ(img.size(), QSize(30, 30));
  EXPECT_EQ(qGray(img.pixel(15, 15)), 0);
  EXPECT_EQ(qGray(img.pixel(5, 5)), 255);
}

TEST(EditHistory, PasteChecksInOrderAndLandsAsAFloatingArea) {
  test::ShownEditor v(600, 400);
  TestEditor& ed = v.ed;
  QGuiApplication::clipboard()->setText("no picture");
  EXPECT_FALSE(ed.CanPaste());
  EXPECT_EQ(ed.EditPasteAt(0, 0), 411);
  auto picture = WhitePage(100, 100);
  test::BlackBox(*picture, 0, 0, 100, 50);
  PutOnClipboard(*picture);
  EXPECT_EQ(ed.EditPasteAt(0, 0), 413);
  ASSERT_EQ(ed.FileNew(1728, 400, false), 0);
  EXPECT_TRUE(ed.CanPaste());
  ed.SetZoom(50);
  EXPECT_EQ(ed.EditPasteAt(0, 0), 415);
  ed.SetZoom(100);
  const std::string before = PixelBytes(*ed.GetGraphic());
  // Too far right or down, also where the corner's sum would wrap round.
  for (const auto& [x, y] : std::vector<std::pair<uint32_t, uint32_t>>{
           {1650, 10}, {10, 301}, {0xFFFFFFF0u, 0}, {0, 0xFFFFFFF0u}, {0x7FFFFFFFu, 0}, {0x80000000u, 0x80000000u}})
    EXPECT_EQ(ed.EditPasteAt(x, y), 417) << x << "," << y;
  EXPECT_EQ(PixelBytes(*ed.GetGraphic()), before);
  EXPECT_EQ(ed.UndoCount(), 1);

  ASSERT_EQ(ed.EditPasteAt(30, 20), 0);
  TZtGraphic& g = *ed.GetGraphic();
  EXPECT_EQ(g.GetRGB(30, 20), graphics::CBlackRgb);
  EXPECT_EQ(g.GetRGB(129, 69), graphics::CBlackRgb);
  EXPECT_EQ(g.GetRGB(129, 70), graphics::CWhiteRgb);
  EXPECT_EQ(g.GetRGB(130, 20), graphics::CWhiteRgb);
  EXPECT_EQ(ed.MouseAction(), maSelect);
  EXPECT_TRUE(ed.Selection().IsActive());
  EXPECT_EQ(ed.Selection().Left(), 30u);
  EXPECT_EQ(ed.Selection().Bottom(), 120u);
  EXPECT_EQ(ed.EditUndoText(), "Paste Picture");
  EXPECT_TRUE(ed.PictureChanged());
  ASSERT_EQ(ed.EditUndo(), 0);
  EXPECT_EQ(PixelBytes(*ed.GetGraphic()), before);

  // The view scrolls the picture's corner to its top-left.
  ASSERT_EQ(ed.EditPasteAt(1000, 250), 0);
  EXPECT_EQ(ed.HorzScrollBar().Position(), 1000);
  EXPECT_EQ(ed.VertScrollBar().Position(), 400 - ed.ClientHeight());
  EXPECT_EQ(ed.Selection().Left(), 1000u);
  EXPECT_EQ(ed.Selection().Top(), 250u);
}

TEST(EditHistory, InsertTakesOnlyBmpFiles) {
  test::TempDir dir;
  TestEditor ed(nullptr);
  EXPECT_EQ(ed.InsertPictureAt(0, 0, dir.File("a.png")), 402);
  EXPECT_EQ(ed.InsertPictureAt(0, 0, dir.File("a.bmp")), 413);
  ASSERT_EQ(ed.FileNew(200, 100, false), 0);
  EXPECT_NE(ed.InsertPictureAt(0, 0, dir.File("missing.bmp")), 0);
  test::WriteFileBytes(dir.File("bad.bmp"), "BMnot a bitmap");
  EXPECT_EQ(ed.InsertPictureAt(0, 0, dir.File("bad.bmp")), 420);
  auto picture = WhitePage(20, 10);
  test::BlackBox(*picture, 0, 0, 20, 10);
  WriteBmp(*picture, dir.File("p.bmp"));
  EXPECT_EQ(ed.InsertPictureAt(190, 0, dir.File("p.bmp")), 417);
  EXPECT_EQ(ed.InsertPictureAt(0xFFFFFFFFu, 0xFFFFFFFFu, dir.File("p.bmp")), 417);
  EXPECT_EQ(ed.UndoCount(), 1);
  ASSERT_EQ(ed.InsertPictureAt(180, 90, dir.File("p.bmp")), 0);
  EXPECT_EQ(ed.GetGraphic()->GetRGB(199, 99), graphics::CBlackRgb);
  EXPECT_EQ(ed.GetGraphic()->GetRGB(179, 99), graphics::CWhiteRgb);
  EXPECT_EQ(ed.EditUndoText(), "Insert Picture");
}

TEST(EditHistory, ClipboardChangesReachEveryEditorInTheViewerChain) {
  auto first = std::make_unique<TestEditor>(nullptr);
  auto second = std::make_unique<TestEditor>(nullptr);
  int firstSeen = 0, secondSeen = 0;
  first->OnEditChange = [&](TObject*, TChangeType t) { firstSeen += t == ctClipboard; };
  second->OnEditChange = [&](TObject*, TChangeType t) { secondSeen += t == ctClipboard; };
  // Another program's copy, as the clipboard reports it.
  QGuiApplication::clipboard()->setText("from elsewhere");
  EXPECT_EQ(firstSeen, 1);
  EXPECT_EQ(secondSeen, 1);
  // The first editor leaves the middle of the chain; the second still hears.
  first.reset();
  QGuiApplication::clipboard()->setText("again");
  EXPECT_EQ(secondSeen, 2);
  auto third = std::make_unique<TestEditor>(nullptr);
  EXPECT_EQ(third->NextClipboardViewer(), second->WindowHandle());
  second.reset();
  EXPECT_EQ(third->NextClipboardViewer(), 0u);
}

TEST(EditHistory, CutTakesTheSelectionOffThePageInOneUndoStep) {
  test::ShownEditor v(600, 400);
  TestEditor& ed = v.ed;
  EXPECT_EQ(ed.EditCut(), 413);
  ASSERT_EQ(ed.FileNew(400, 200, false), 0);
  ed.Draw().Rectangle(0, 0, 400, 200, lsSolid, fcBlack, fcBlack);
  const std::string black = PixelBytes(*ed.GetGraphic());
  EXPECT_EQ(ed.EditCut(), 410);
  ed.SetMouseAction(maSelect);
  EXPECT_FALSE(ed.CanCut());
  // At 50 % the band's display pixels are page pixels twice as far out.
  ed.SetZoom(50);
  v.Drag({10, 20}, {60, 45});
  ASSERT_TRUE(ed.CanCut());
  ASSERT_EQ(ed.EditCut(), 0);
  const QImage clip = QGuiApplication::clipboard()->image();
  EXPECT_EQ(clip.size(), QSize(100, 50));
  EXPECT_EQ(qGray(clip.pixel(50, 25)), 0);
  TZtGraphic& g = *ed.GetGraphic();
  EXPECT_EQ(g.GetRGB(20, 40), graphics::CWhiteRgb);
  EXPECT_EQ(g.GetRGB(119, 89), graphics::CWhiteRgb);
  EXPECT_EQ(g.GetRGB(120, 89), graphics::CBlackRgb);
  EXPECT_EQ(g.GetRGB(19, 40), graphics::CBlackRgb);
  EXPECT_FALSE(ed.Selection().IsActive());
  EXPECT_EQ(ed.EditUndoText(), "Cut");
  ASSERT_EQ(ed.EditUndo(), 0);
  EXPECT_EQ(PixelBytes(*ed.GetGraphic()), black);
  EXPECT_EQ(ed.EditRedoText(), "Cut");
  ASSERT_EQ(ed.EditRedo(), 0);
  EXPECT_EQ(ed.GetGraphic()->GetRGB(20, 40), graphics::CWhiteRgb);
}

TEST(EditHistory, CuttingAPastedAreaLeavesThePageAsItWasUnderIt) {
  test::ShownEditor v(600, 400);
  TestEditor& ed = v.ed;
  ASSERT_EQ(ed.FileNew(400, 300, false), 0);
  ed.Draw().Line(0, 30, 300, 30, lsSolid, fcBlack);
  const std::string before = PixelBytes(*ed.GetGraphic());
  auto picture = WhitePage(100, 50);
  test::BlackBox(*picture, 0, 0, 100, 50);
  PutOnClipboard(*picture);
  ASSERT_EQ(ed.EditPasteAt(10, 10), 0);
  QGuiApplication::clipboard()->clear();
  ASSERT_EQ(ed.EditCut(), 0);
  EXPECT_EQ(PixelBytes(*ed.GetGraphic()), before);
  EXPECT_EQ(QGuiApplication::clipboard()->image().size(), QSize(100, 50));
  EXPECT_EQ(ed.EditUndoText(), "Cut");
  ASSERT_EQ(ed.EditUndo(), 0);
  EXPECT_EQ(ed.GetGraphic()->GetRGB(50, 20), graphics::CBlackRgb);  // the paste again
}

TEST(EditHistory, MovingAndStretchingAPastedAreaAreUndoneStepByStep) {
  test::ShownEditor v(600, 400);
  TestEditor& ed = v.ed;
  ASSERT_EQ(ed.FileNew(400, 300, false), 0);
  auto picture = WhitePage(100, 50);
  test::BlackBox(*picture, 0, 0, 100, 50);
  PutOnClipboard(*picture);
  ASSERT_EQ(ed.EditPasteAt(10, 10), 0);
  auto black = [&](int x, int y) { return ed.GetGraphic()->GetRGB(x, y) == graphics::CBlackRgb; };
  // Dragged by the mouse from inside, then stretched by its handle.
  v.Drag({50, 30}, {250, 130});
  ASSERT_EQ(ed.Selection().Left(), 210u);
  EXPECT_EQ(ed.EditUndoText(), "Move Picture");
  ASSERT_EQ(ed.Selection().RubberbandResize(150, 100), 0);
  EXPECT_EQ(ed.EditUndoText(), "Stretch Picture");
  EXPECT_TRUE(ed.PictureChanged());
  // A click inside without moving records nothing.
  const int32_t entries = ed.UndoCount();
  v.Press({260, 140});
  v.Release({260, 140});
  EXPECT_EQ(ed.UndoCount(), entries);
  EXPECT_TRUE(black(359, 209));

  struct State {
    const char* undo;
    QPoint inside, outside;
  };
  // Newest first: stretched at (210, 110) 150 x 100, moved there 100 x 50,
  // pasted at (10, 10), and the new page.
  const std::vector<State> states = {{"Stretch Picture", {359, 209}, {10, 10}},
                                     {"Move Picture", {309, 159}, {310, 160}},
                                     {"Paste Picture", {10, 10}, {210, 110}}};
  for (const State& s : states) {
    SCOPED_TRACE(s.undo);
    EXPECT_EQ(ed.EditUndoText(), s.undo);
    EXPECT_TRUE(black(s.inside.x(), s.inside.y()));
    EXPECT_FALSE(black(s.outside.x(), s.outside.y()));
    ASSERT_EQ(ed.EditUndo(), 0);
  }
  EXPECT_FALSE(black(10, 10));
  EXPECT_FALSE(ed.PictureChanged());
  for (auto s = states.rbegin(); s != states.rend(); ++s) {
    SCOPED_TRACE(s->undo);
    EXPECT_EQ(ed.EditRedoText(), s->undo);
    ASSERT_EQ(ed.EditRedo(), 0);
    EXPECT_TRUE(black(s->inside.x(), s->inside.y()));
    EXPECT_FALSE(black(s->outside.x(), s->outside.y()));
  }
}
