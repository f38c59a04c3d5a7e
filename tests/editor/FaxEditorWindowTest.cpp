// The faxeditor example's window as a user meets it: the prompt before
// unsaved edits are lost (answered as a user would), the title with its
// modified mark, Undo and Redo named after the edit, the offer to resample
// a turned page, and --help without a display.
#include "EditorFixture.h"
#include "FaxEditorWindow.h"
#include "TestSupport.h"

#include <corvane/graphics/UnitZtBmp.h>
#include <corvane/platform/vcl/Streams.h>

#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QFileDialog>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QTimer>

#include <deque>

using namespace corvane;
using faxeditor::FaxEditorWindow;

namespace {

// Answers the modal dialogs that open, one after the other, as a user
// would; keeps the text of each message box it answered. A dialog still
// up after its answer (a file dialog not yet ready to take it) gets the
// same answer again.
class ModalAnswers {
 public:
  using Answer = std::function<void(QWidget*)>;
  explicit ModalAnswers(std::vector<Answer> answers) : answers_(answers.begin(), answers.end()) {
    QObject::connect(&timer_, &QTimer::timeout, [this] { Poll(); });
    timer_.start(10);
  }
  bool AllGiven() const { return answers_.empty(); }
  std::vector<std::string> texts;

 private:
  void Poll() {
    QWidget* dialog = QApplication::activeModalWidget();
    if (!dialog || !dialog->isVisible()) return;
    if (dialog != answering_) {
      if (answers_.empty()) return;
      answering_ = dialog;
      current_ = answers_.front();
      answers_.pop_front();
      if (auto* box = qobject_cast<QMessageBox*>(dialog)) texts.push_back(box->text().toStdString());
    }
    current_(dialog);
  }
  std::deque<Answer> answers_;
  QPointer<QWidget> answering_;
  Answer current_;
  QTimer timer_;
};

ModalAnswers::Answer Press(QMessageBox::StandardButton button) {
  return [button](QWidget* w) { qobject_cast<QMessageBox*>(w)->button(button)->click(); };
}

ModalAnswers::Answer PressLabelled(const QString& text) {
  return [text](QWidget* w) {
    for (QAbstractButton* b : qobject_cast<QMessageBox*>(w)->buttons())
      if (b->text() == text) return b->click();
    ADD_FAILURE() << "no button " << text.toStdString();
  };
}

ModalAnswers::Answer ChooseFile(const std::string& path) {
  return [path](QWidget* w) {
    auto* d = qobject_cast<QFileDialog*>(w);
    ASSERT_NE(d, nullptr);
    d->selectFile(QString::fromStdString(path));
    QMetaObject::invokeMethod(d, "accept");
  };
}

void Trigger(FaxEditorWindow& w, const char* action) {
  QAction* a = w.findChild<QAction*>(action);
  ASSERT_NE(a, nullptr) << action;
  a->trigger();
}

// Black pixels of page 1 of a BMP file.
int InkOfFile(const std::string& path) {
  int32_t err = 0;
  common::TZtFileStream s(path, 0x40, err);
  if (err != 0) return -1;
  graphics::TBitmapGraphic g;
  if (g.LoadPageFromStream(&s, 1) != 0) return -1;
  int n = 0;
  for (int y = 0; y < g.Height(); ++y)
    for (int x = 0; x < g.Width(); ++x) n += g.GetRGB(x, y) == graphics::CBlackRgb;
  return n;
}

// A window showing page.bmp (300 x 200, white) with a line drawn on it,
// not yet saved; other.bmp (100 x 50) lies beside it.
struct EditedWindow {
  test::TempDir dir;
  std::string page = dir.File("page.bmp"), other = dir.File("other.bmp");
  FaxEditorWindow w;
  EditedWindow() {
    w.Editor().FileNew(100, 50, false);
    EXPECT_EQ(w.Editor().FileSave(other), 0);
    w.Editor().FileNew(300, 200, false);
    EXPECT_EQ(w.Editor().FileSave(page), 0);
    EXPECT_EQ(w.Open(page, 1), 0);
    w.resize(600, 400);
    w.show();
    EXPECT_TRUE(QTest::qWaitForWindowExposed(&w));
    w.Editor().Draw().Line(10, 100, 290, 100, editor::lsSolid, editor::fcBlack);
  }
};

}  // namespace

TEST(FaxEditorWindow, TitleShowsTheFileAndUnsavedEdits) {
  EditedWindow e;
  EXPECT_EQ(e.w.windowTitle(), "page.bmp[*] - Corvane fax editor");
  EXPECT_TRUE(e.w.isWindowModified());
  ASSERT_EQ(e.w.Editor().EditUndo(), 0);
  EXPECT_FALSE(e.w.isWindowModified());  // back to the file as it was opened
  ASSERT_EQ(e.w.Editor().EditRedo(), 0);
  EXPECT_TRUE(e.w.isWindowModified());
  Trigger(e.w, "save");
  EXPECT_FALSE(e.w.isWindowModified());
  EXPECT_EQ(InkOfFile(e.page), 280);
  ModalAnswers none({});
  Trigger(e.w, "new");  // nothing to lose: no question
  EXPECT_TRUE(none.texts.empty());
  EXPECT_EQ(e.w.windowTitle(), "Untitled[*] - Corvane fax editor");
  EXPECT_EQ(e.w.Editor().PictureWidth(), 1728u);
}

TEST(FaxEditorWindow, UnsavedEditsAreNotLostWithoutAsking) {
  enum Way { quitAction, closeWindow, openAction, newAction };
  struct Case {
    Way way;
    QMessageBox::StandardButton answer;
  };
  std::vector<Case> cases;
  for (Way way : {quitAction, closeWindow, openAction, newAction})
    for (auto answer : {QMessageBox::Cancel, QMessageBox::Discard, QMessageBox::Save}) cases.push_back({way, answer});
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.way) + " answered " + std::to_string(c.answer));
    EditedWindow e;
    std::vector<ModalAnswers::Answer> answers{Press(c.answer)};
    if (c.way == openAction && c.answer != QMessageBox::Cancel) answers.push_back(ChooseFile(e.other));
    ModalAnswers given(answers);
    switch (c.way) {
      case quitAction: Trigger(e.w, "quit"); break;
      case closeWindow: e.w.close(); break;
      case openAction: Trigger(e.w, "open"); break;
      case newAction: Trigger(e.w, "new"); break;
    }
    EXPECT_TRUE(given.AllGiven());
    ASSERT_EQ(given.texts.size(), 1u);
    EXPECT_EQ(given.texts[0], "page.bmp has changes that are not saved.");
    // Saved only when asked to; the edit stays on screen when cancelled.
    EXPECT_EQ(InkOfFile(e.page), c.answer == QMessageBox::Save ? 280 : 0);
    const bool proceeded = c.answer != QMessageBox::Cancel;
    if (c.way == quitAction || c.way == closeWindow) EXPECT_EQ(e.w.isVisible(), !proceeded);
    if (c.way == openAction) EXPECT_EQ(e.w.Editor().PictureWidth(), proceeded ? 100u : 300u);
    if (c.way == newAction) EXPECT_EQ(e.w.Editor().PictureWidth(), proceeded ? 1728u : 300u);
    // Cancelled, the edit is still unsaved; quitting after Discard leaves it
    // so in the editor; everything else has a saved or a fresh page.
    const bool leaving = c.way == quitAction || c.way == closeWindow;
    EXPECT_EQ(e.w.Editor().PictureChanged(), !proceeded || (leaving && c.answer == QMessageBox::Discard));
  }
}

TEST(FaxEditorWindow, ANewPageIsSavedUnderANameChosenAtThePrompt) {
  test::TempDir dir;
  FaxEditorWindow w;
  w.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&w));
  ASSERT_EQ(w.RunCommand("new 200 100"), 0);
  w.Editor().Draw().Rectangle(0, 0, 10, 10, editor::lsSolid, editor::fcBlack, editor::fcBlack);
  ModalAnswers given({Press(QMessageBox::Save), ChooseFile(dir.File("new.bmp"))});
  w.close();
  EXPECT_TRUE(given.AllGiven());
  EXPECT_EQ(given.texts, std::vector<std::string>{"The new page has changes that are not saved."});
  EXPECT_FALSE(w.isVisible());
  EXPECT_EQ(InkOfFile(dir.File("new.bmp")), 100);
}

TEST(FaxEditorWindow, ChoosingAnotherPageOfTheFileAsksFirst) {
  test::TempDir dir;
  const std::string pages = dir.File("pages.tif");
  FaxEditorWindow w;
  w.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&w));
  for (uint32_t h : {110u, 120u, 130u}) {
    ASSERT_EQ(w.Editor().FileNew(300, h, false), 0);
    ASSERT_EQ(h == 110u ? w.Editor().FileSave(pages) : w.Editor().TIFFIncludePage(pages, -1), 0);
  }
  ASSERT_EQ(w.Open(pages, 1), 0);
  EXPECT_EQ(w.windowTitle(), "pages.tif (page 1 of 3)[*] - Corvane fax editor");
  w.Editor().Draw().Line(0, 50, 300, 50, editor::lsSolid, editor::fcBlack);
  auto* list = w.findChild<QComboBox*>("pages");
  ASSERT_NE(list, nullptr);
  {
    ModalAnswers given({Press(QMessageBox::Cancel)});
    list->setCurrentIndex(1);
    emit list->activated(1);
    EXPECT_TRUE(given.AllGiven());
    EXPECT_EQ(w.Editor().PictureHeight(), 110u);  // still page 1, with its line
    EXPECT_TRUE(w.Editor().PictureChanged());
    EXPECT_EQ(list->currentIndex(), 0);
  }
  ModalAnswers given({Press(QMessageBox::Discard)});
  list->setCurrentIndex(2);
  emit list->activated(2);
  EXPECT_EQ(w.Editor().PictureHeight(), 130u);
  EXPECT_EQ(w.windowTitle(), "pages.tif (page 3 of 3)[*] - Corvane fax editor");
  EXPECT_FALSE(w.isWindowModified());
}

TEST(FaxEditorWindow, UndoAndRedoAreGreyedOrNameTheEdit) {
  EditedWindow e;
  QAction* undo = e.w.findChild<QAction*>("undo");
  QAction* redo = e.w.findChild<QAction*>("redo");
  QAction* cut = e.w.findChild<QAction*>("cut");
  EXPECT_TRUE(undo->isEnabled());
  EXPECT_EQ(undo->text(), "&Undo Draw Line");
  EXPECT_FALSE(redo->isEnabled());
  EXPECT_EQ(redo->text(), "&Redo");
  EXPECT_FALSE(cut->isEnabled());
  Trigger(e.w, "undo");
  EXPECT_FALSE(undo->isEnabled());
  EXPECT_EQ(undo->text(), "&Undo");
  EXPECT_EQ(redo->text(), "&Redo Draw Line");
  // Cut through the menu, and its name on Undo.
  ASSERT_EQ(e.w.RunCommand("select 10,10,60,60"), 0);
  EXPECT_TRUE(cut->isEnabled());
  Trigger(e.w, "cut");
  EXPECT_EQ(undo->text(), "&Undo Cut");
}

TEST(FaxEditorWindow, AQuarterTurnOfALowResolutionPageOffersToResampleIt) {
  struct Case {
    const char* answer;
    uint32_t w, h;
    uint16_t xdpi, ydpi;
    const char* undo;
  };
  // 1728 x 1100 at 200 x 100 dpi is 8.64 x 11 inches; turned, 11 x 8.64.
  for (const Case& c : {Case{"200 x 200 dpi", 2200, 1728, 200, 200, "Resize"},
                        Case{"200 x 100 dpi", 2200, 864, 200, 100, "Resize"},
                        Case{"Keep as it is", 1100, 1728, 200, 100, "Rotate"}}) {
    SCOPED_TRACE(c.answer);
    FaxEditorWindow w;
    ASSERT_EQ(w.Editor().FileNew(1728, 1100, true), 0);
    w.Editor().Draw().Rectangle(0, 0, 1728, 100, editor::lsSolid, editor::fcBlack, editor::fcBlack);
    ModalAnswers given({PressLabelled(c.answer)});
    Trigger(w, "rotateRight");
    EXPECT_TRUE(given.AllGiven());
    graphics::TZtGraphic& page = *w.Editor().GetGraphic();
    EXPECT_EQ(w.Editor().PictureWidth(), c.w);
    EXPECT_EQ(w.Editor().PictureHeight(), c.h);
    EXPECT_EQ(page.GetXDotsPerInch(), c.xdpi);
    EXPECT_EQ(page.GetYDotsPerInch(), c.ydpi);
    // The black band, 1 inch of the old top, is now the right inch.
    EXPECT_EQ(page.GetRGB(c.w - 1, c.h / 2), graphics::CBlackRgb);
    EXPECT_EQ(page.GetRGB(c.w - 1 - c.xdpi * 11 / 10, c.h / 2), graphics::CWhiteRgb);
    EXPECT_EQ(w.Editor().EditUndoText(), c.undo);
  }
  // A page at 200 x 200 dpi turns without a question.
  FaxEditorWindow w;
  ASSERT_EQ(w.Editor().FileNew(1728, 1100, false), 0);
  ModalAnswers none({});
  Trigger(w, "rotateRight");
  EXPECT_TRUE(none.texts.empty());
  EXPECT_EQ(w.Editor().PictureWidth(), 1100u);
}

TEST(FaxEditorWindow, HelpNeedsNoDisplay) {
  const std::string bare = "env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM " + std::string(FAXEDITOR_PROGRAM);
  std::string out;
  EXPECT_EQ(test::RunCommand(bare + " --help 2>&1", &out), 0) << out;
  EXPECT_NE(out.find("Usage:"), std::string::npos) << out;
  EXPECT_NE(out.find("--do <command>"), std::string::npos) << out;
  EXPECT_EQ(test::RunCommand(bare + " --version 2>&1", &out), 0) << out;
  EXPECT_EQ(out, "faxeditor 2.0 (Build 31)\n");
  // Anything that needs the window says why it cannot start, and fails.
  EXPECT_NE(test::RunCommand(bare + " page.tif 2>&1", &out), 0);
  EXPECT_NE(out.find("no display"), std::string::npos) << out;
}
