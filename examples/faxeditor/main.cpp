// faxeditor: a small fax editor around the ZtFaxEditor control. It opens,
// saves and prints TIFF, FAX and BMP pages, lists the pages of a TIFF file,
// adds, removes and replaces pages of it, zooms, selects, cuts, copies and pastes,
// draws lines and rectangles, writes text, rotates, converts to black and
// white, and undoes and redoes every edit.
//
//   faxeditor [options] [FILE]
//     --page N             page of a multi-page file (default 1)
//     --zoom Z             zoom in percent
//     --fit width|height|page
//     --action drag|select|nothing
//     --select X1,Y1,X2,Y2 drag a selection over these display pixels
//     --size WxH           window size
//     --grab PNG           save a picture of the window and quit
//     --formats            list the file extensions that can be opened
//     --do COMMAND         run an editing command (repeatable, in order;
//                          see RunCommand below), e.g. --do "rotate 90"
// Once the window is shown and the options are applied it prints "ready";
// each --do command prints "ok COMMAND" or "error COMMAND: N text".
// Printing goes to the default printer, or into the PDF file named by
// $CORVANE_PRINT_TO_PDF.
#include <corvane/common/UnitZtCommon.h>
#include <corvane/editor/UnitZtFaxEditor.h>
#include <corvane/graphics/unitZtGraphic.h>

#include <QAbstractScrollArea>
#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QCommandLineParser>
#include <QDoubleSpinBox>
#include <QFileInfo>
#include <QFileDialog>
#include <QInputDialog>
#include <QLabel>
#include <QMainWindow>
#include <QMenuBar>
#include <QMessageBox>
#include <QMouseEvent>
#include <QRegularExpression>
#include <QStatusBar>
#include <QTimer>
#include <QToolBar>

#include <algorithm>
#include <array>
#include <cstdio>
#include <functional>
#include <map>
#include <string>

using namespace corvane;
using editor::ZtFaxEditor;
using platform::vcl::TMouseButton;
using platform::vcl::TObject;
using platform::vcl::TShiftState;

namespace {

// Drags the mouse over the image control as a user would.
void DragOnImage(QWidget* image, QPoint from, QPoint to) {
  auto send = [image](QEvent::Type t, QPoint p, Qt::MouseButton b, Qt::MouseButtons held) {
    QMouseEvent e(t, QPointF(p), QPointF(image->mapToGlobal(p)), b, held, Qt::NoModifier);
    QCoreApplication::sendEvent(image, &e);
  };
  send(QEvent::MouseButtonPress, from, Qt::LeftButton, Qt::LeftButton);
  send(QEvent::MouseMove, (from + to) / 2, Qt::NoButton, Qt::LeftButton);
  send(QEvent::MouseMove, to, Qt::NoButton, Qt::LeftButton);
  send(QEvent::MouseButtonRelease, to, Qt::LeftButton, Qt::NoButton);
}

// Numbers separated by commas or spaces.
std::vector<int> Numbers(const QString& s) {
  std::vector<int> n;
  for (const QString& part : s.split(QRegularExpression("[, ]+"), Qt::SkipEmptyParts)) n.push_back(part.toInt());
  return n;
}

// What a press on the picture does besides the editor's own mouse action.
enum Tool { toolDrag, toolSelect, toolNone, toolLine, toolRectangle, toolText };

class Window : public QMainWindow {
 public:
  Window() {
    setWindowTitle("Corvane fax editor");
    ed_.SetParentWidget(this);
    setCentralWidget(ed_.Widget());
    MakeMenus();
    MakeToolBar();

    position_ = new QLabel;
    selection_ = new QLabel;
    statusBar()->addWidget(position_);
    statusBar()->addPermanentWidget(selection_);
    ed_.OnZoomChange = [this](TObject*, float z) { zoom_->setValue(z); };
    ed_.OnImageMouseMove = [this](TObject*, TShiftState, int32_t x, int32_t y) {
      position_->setText(QString("%1, %2").arg(x).arg(y));
    };
    ed_.OnImageMouseDown = [this](TObject*, TMouseButton, TShiftState, int32_t x, int32_t y) { press_ = {x, y}; };
    ed_.OnImageMouseUp = [this](TObject*, TMouseButton, TShiftState, int32_t x, int32_t y) { ToolUp(x, y); };
    ed_.OnSelectionChange = [this](TObject*, uint32_t x1, uint32_t y1, uint32_t x2, uint32_t y2) {
      selected_ = {x1, y1, x2, y2};
      selection_->setText(x2 > x1 ? QString("Selection %1,%2 - %3,%4").arg(x1).arg(y1).arg(x2).arg(y2) : QString());
    };
    ed_.OnEditChange = [this](TObject*, editor::TChangeType) { UpdateActions(); };
    UpdateActions();
  }

  ZtFaxEditor& Editor() { return ed_; }
  void SetTool(Tool t) { tool_->setCurrentIndex(t); }

  // Opens page `page` of a file and lists the file's pages.
  int32_t Open(const std::string& name, uint32_t page) {
    const int32_t r = ed_.FileOpen(name, page);
    if (r != 0) return Report("Open " + name, r);
    file_ = name;
    ListPages(page);
    setWindowTitle(QString::fromStdString(name) + " - Corvane fax editor");
    statusBar()->showMessage(QString("%1 x %2").arg(ed_.PictureWidth()).arg(ed_.PictureHeight()), 3000);
    return 0;
  }

  // The page list of the current file, with `page` (from 1) chosen.
  void ListPages(uint32_t page) {
    uint32_t count = 0;
    if (!file_.empty() && ed_.ImageCountFromFile(file_, count) != 0) count = 0;
    pages_->blockSignals(true);
    pages_->clear();
    for (uint32_t i = 1; i <= count; ++i) pages_->addItem(QString("Page %1 of %2").arg(i).arg(count));
    pages_->setCurrentIndex(static_cast<int>(std::min(page, count)) - 1);
    pages_->blockSignals(false);
  }

  // The number (from 1) of the page shown, in the current file.
  int32_t CurrentPage() const { return pages_->currentIndex() + 1; }

  // Copies the selection and whitens it on the page (undone as a rectangle).
  int32_t Cut() {
    const int32_t r = ed_.EditCopy();
    if (r != 0) return r;
    const auto& [x1, y1, x2, y2] = selected_;
    ed_.Draw().Rectangle(x1, y1, x2, y2, editor::lsSolid, editor::fcWhite, editor::fcWhite);
    return 0;
  }

  // Runs one editing command; see the list in the file's head comment and
  // in the table below. Returns the editor's result.
  int32_t RunCommand(const QString& line) {
    const QString name = line.section(' ', 0, 0);
    const QString rest = line.section(' ', 1);
    const std::vector<int> n = Numbers(rest);
    auto at = [&n](size_t i) { return i < n.size() ? n[i] : 0; };
    auto u = [&](size_t i) { return static_cast<uint32_t>(at(i)); };
    // The text after the first `count` numbers.
    auto tail = [&rest](int count) { return rest.section(QRegularExpression("[, ]"), count).toStdString(); };
    const std::map<QString, std::function<int32_t()>> commands = {
        {"open", [&] { return Open(rest.section(' ', 0, 0).toStdString(), n.size() > 1 ? u(1) : 1); }},
        {"new", [&] { return ed_.FileNew(u(0), u(1), rest.contains("low")); }},
        {"save", [&] { return rest.isEmpty() ? SaveCurrent() : Save(rest.toStdString()); }},
        {"include",
         [&] { return PageOperation(&ZtFaxEditor::TIFFIncludePage, rest.section(' ', 0, 0).toStdString(), at(1)); }},
        {"exclude",
         [&] { return PageOperation(&ZtFaxEditor::TIFFExcludePage, rest.section(' ', 0, 0).toStdString(), at(1)); }},
        {"replace",
         [&] { return PageOperation(&ZtFaxEditor::TIFFReplacePage, rest.section(' ', 0, 0).toStdString(), at(1)); }},
        {"page", [&] { return file_.empty() ? 413 : Open(file_, u(0)); }},
        {"print", [&] { return ed_.Print(editor::pmFullPage, rest.toStdString()); }},
        {"zoom", [&] { ed_.SetZoom(rest.toFloat()); return 0; }},
        {"select",
         [&] {
           SetTool(toolSelect);
           DragOnImage(ed_.Image().Widget(), QPoint(at(0), at(1)), QPoint(at(2), at(3)));
           return 0;
         }},
        {"copy", [&] { return ed_.EditCopy(); }},
        {"cut", [&] { return Cut(); }},
        {"paste", [&] { return ed_.EditPasteAt(u(0), u(1)); }},
        {"insert", [&] { return ed_.InsertPictureAt(u(0), u(1), tail(2)); }},
        {"line", [&] { ed_.Draw().Line(u(0), u(1), u(2), u(3), editor::lsSolid, editor::fcBlack); return 0; }},
        {"rect",
         [&] {
           ed_.Draw().Rectangle(u(0), u(1), u(2), u(3), editor::lsSolid, editor::fcBlack, editor::fcTransparent);
           return 0;
         }},
        {"text", [&] { return ed_.Text().WriteLine(u(0), u(1), -1, -1, tail(2)); }},
        {"memo", [&] { return ed_.Text().WriteMemo(u(0), u(1), u(2), -1, tail(3)); }},
        {"rotate", [&] { return ed_.Rotate(rest.toDouble()); }},
        {"bw", [&] { return ed_.ConvertToBW(); }},
        {"resize", [&] { return ed_.PictureResize(u(0), u(1), true); }},
        {"undo", [&] { return ed_.EditUndo(); }},
        {"redo", [&] { return ed_.EditRedo(); }},
    };
    auto found = commands.find(name);
    const int32_t r = found == commands.end() ? -10 : found->second();
    if (r == 0)
      std::printf("ok %s\n", line.toUtf8().constData());
    else
      std::printf("error %s: %d %s\n", line.toUtf8().constData(), r, common::gfGetErrorMsg(r).c_str());
    std::fflush(stdout);
    return r;
  }

 private:
  int32_t Report(const std::string& what, int32_t r) {
    if (r != 0) statusBar()->showMessage(QString::fromStdString(what + ": " + common::gfGetErrorMsg(r)), 5000);
    return r;
  }

  // Save as: a file of the one page.
  int32_t Save(const std::string& name) {
    const int32_t r = ed_.FileSave(name);
    if (r == 0) {
      file_ = name;
      ListPages(1);
    }
    return Report("Save " + name, r);
  }

  // Save: the page goes back to its place in the file it came from, so the
  // other pages of a multi-page TIFF file stay.
  int32_t SaveCurrent() {
    if (file_.empty()) return Report("Save", 413);
    const QString ext = QFileInfo(QString::fromStdString(file_)).suffix().toUpper();
    if (ext != "TIF" && ext != "TIFF") return Save(file_);
    return PageOperation(&ZtFaxEditor::TIFFReplacePage, file_, CurrentPage());
  }

  QAction* Add(QMenu* menu, const QString& text, const QKeySequence& key, std::function<void()> run) {
    QAction* a = menu->addAction(text, this, std::move(run));
    a->setShortcut(key);
    return a;
  }

  void MakeMenus() {
    QMenu* file = menuBar()->addMenu("&File");
    Add(file, "&New page", QKeySequence::New, [this] { Report("New", ed_.FileNew(1728, 2200, false)); });
    Add(file, "&Open...", QKeySequence::Open, [this] {
      QString f = QFileDialog::getOpenFileName(this, "Open page", {}, "Pages (*.tif *.tiff *.bmp *.fax)");
      if (!f.isEmpty()) Open(f.toStdString(), 1);
    });
    Add(file, "&Save", QKeySequence::Save, [this] { SaveCurrent(); });
    Add(file, "Save &as...", QKeySequence::SaveAs, [this] {
      QString f = QFileDialog::getSaveFileName(this, "Save page", {}, "Pages (*.tif *.tiff *.bmp *.fax)");
      if (!f.isEmpty()) Save(f.toStdString());
    });
    file->addSeparator();
    Add(file, "Add page to TIFF file...", {}, [this] {
      std::string name = file_;
      if (name.empty())
        name = QFileDialog::getSaveFileName(this, "TIFF file", {}, "TIFF files (*.tif *.tiff)").toStdString();
      if (!name.empty()) PageOperation(&ZtFaxEditor::TIFFIncludePage, name, -1);
    });
    Add(file, "Replace this page in the file", {}, [this] {
      if (!file_.empty()) PageOperation(&ZtFaxEditor::TIFFReplacePage, file_, CurrentPage());
    });
    Add(file, "Remove this page from the file", {}, [this] {
      if (!file_.empty()) PageOperation(&ZtFaxEditor::TIFFExcludePage, file_, CurrentPage());
    });
    file->addSeparator();
    Add(file, "&Print", QKeySequence::Print, [this] { Report("Print", ed_.Print(editor::pmFullPage, file_)); });
    Add(file, "&Quit", QKeySequence::Quit, [this] { close(); });

    QMenu* edit = menuBar()->addMenu("&Edit");
    undo_ = Add(edit, "&Undo", QKeySequence::Undo, [this] { Report("Undo", ed_.EditUndo()); });
    redo_ = Add(edit, "&Redo", QKeySequence::Redo, [this] { Report("Redo", ed_.EditRedo()); });
    edit->addSeparator();
    cut_ = Add(edit, "Cu&t", QKeySequence::Cut, [this] { Report("Cut", Cut()); });
    copy_ = Add(edit, "&Copy", QKeySequence::Copy, [this] { Report("Copy", ed_.EditCopy()); });
    paste_ = Add(edit, "&Paste", QKeySequence::Paste, [this] {
      Report("Paste", ed_.EditPasteAt(static_cast<uint32_t>(ed_.HorzScrollBar().Position()),
                                      static_cast<uint32_t>(ed_.VertScrollBar().Position())));
    });
    Add(edit, "&Insert picture...", {}, [this] {
      QString f = QFileDialog::getOpenFileName(this, "Insert picture", {}, "Bitmaps (*.bmp)");
      if (!f.isEmpty()) Report("Insert", ed_.InsertPictureAt(0, 0, f.toStdString()));
    });

    QMenu* page = menuBar()->addMenu("&Page");
    Add(page, "Rotate right", {}, [this] { Report("Rotate", ed_.Rotate(90)); });
    Add(page, "Rotate left", {}, [this] { Report("Rotate", ed_.Rotate(-90)); });
    Add(page, "Rotate 180", {}, [this] { Report("Rotate", ed_.Rotate(180)); });
    Add(page, "Convert to black and white", {}, [this] { Report("Convert", ed_.ConvertToBW()); });
    Add(page, "Resize to fax width", {}, [this] {
      const double scale = 1728.0 / std::max<uint32_t>(1, ed_.PictureWidth());
      Report("Resize", ed_.PictureResize(1728, static_cast<uint32_t>(ed_.PictureHeight() * scale), true));
    });
  }

  void MakeToolBar() {
    QToolBar* bar = addToolBar("View");
    pages_ = new QComboBox;
    bar->addWidget(pages_);
    connect(pages_, &QComboBox::activated, this, [this](int i) {
      if (!file_.empty()) Open(file_, static_cast<uint32_t>(i + 1));
    });
    zoom_ = new QDoubleSpinBox;
    zoom_->setRange(0.1, 1000);
    zoom_->setDecimals(1);
    zoom_->setSuffix(" %");
    zoom_->setValue(100);
    bar->addWidget(zoom_);
    connect(zoom_, &QDoubleSpinBox::editingFinished, this,
            [this] { ed_.SetZoom(static_cast<float>(zoom_->value())); });
    bar->addAction("Fit width", this, [this] { ed_.ZoomToFit(editor::fmFitWidth); });
    bar->addAction("Fit height", this, [this] { ed_.ZoomToFit(editor::fmFitHeight); });
    bar->addAction("Fit page", this, [this] { ed_.ZoomToFit(editor::fmFitToPage); });
    tool_ = new QComboBox;
    tool_->addItems({"Drag", "Select", "Nothing", "Line", "Rectangle", "Text"});
    bar->addWidget(tool_);
    connect(tool_, &QComboBox::currentIndexChanged, this, [this](int i) {
      ed_.SetMouseAction(i <= toolNone ? static_cast<editor::TMouseAction>(i) : editor::maNothing);
    });
  }

  // Lines, rectangles and text go where the mouse was pressed and released.
  void ToolUp(int32_t x, int32_t y) {
    const auto x1 = static_cast<uint32_t>(std::min(press_.x(), x)), y1 = static_cast<uint32_t>(std::min(press_.y(), y));
    const auto x2 = static_cast<uint32_t>(std::max(press_.x(), x)), y2 = static_cast<uint32_t>(std::max(press_.y(), y));
    switch (tool_->currentIndex()) {
      case toolLine: ed_.Draw().Line(x1, y1, x2, y2, editor::lsSolid, editor::fcBlack); break;
      case toolRectangle:
        ed_.Draw().Rectangle(x1, y1, x2, y2, editor::lsSolid, editor::fcBlack, editor::fcTransparent);
        break;
      case toolText: {
        bool ok = false;
        const QString text = QInputDialog::getText(this, "Write text", "Text:", QLineEdit::Normal, {}, &ok);
        if (ok) Report("Text", ed_.Text().WriteLine(x1, y1, -1, -1, text.toStdString()));
        break;
      }
      default: break;
    }
  }

  // A page operation on a TIFF file; the page list follows the file when it
  // is the current one (or becomes it, for a new file).
  int32_t PageOperation(int32_t (ZtFaxEditor::*operation)(const std::string&, int32_t), const std::string& name,
                        int32_t page) {
    const int32_t r = (ed_.*operation)(name, page);
    if (r != 0) return Report("Page operation", r);
    if (file_.empty()) file_ = name;
    if (name == file_) {
      uint32_t count = 0;
      if (ed_.ImageCountFromFile(file_, count) != 0) file_.clear();  // its only page was removed
      const auto shown = static_cast<uint32_t>(CurrentPage());
      ListPages(operation == &ZtFaxEditor::TIFFIncludePage ? (page == -1 ? count : static_cast<uint32_t>(page))
                : shown > count                              ? count
                                                             : shown);
    }
    return 0;
  }

  void UpdateActions() {
    undo_->setEnabled(ed_.CanUndo());
    undo_->setText(QString::fromStdString("&Undo " + ed_.EditUndoText()));
    redo_->setEnabled(ed_.CanRedo());
    redo_->setText(QString::fromStdString("&Redo " + ed_.EditRedoText()));
    copy_->setEnabled(ed_.CanCopy());
    cut_->setEnabled(ed_.CanCopy());
    paste_->setEnabled(ed_.CanPaste());
  }

  ZtFaxEditor ed_{nullptr};
  std::string file_;
  QPoint press_;
  QComboBox* pages_ = nullptr;
  QDoubleSpinBox* zoom_ = nullptr;
  QComboBox* tool_ = nullptr;
  QLabel* position_ = nullptr;
  QLabel* selection_ = nullptr;
  QAction* undo_ = nullptr;
  QAction* redo_ = nullptr;
  QAction* cut_ = nullptr;
  QAction* copy_ = nullptr;
  // The selection in page pixels, as OnSelectionChange reports it.
  std::array<uint32_t, 4> selected_{};
  QAction* paste_ = nullptr;
};

}  // namespace

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  QCommandLineParser cli;
  cli.addHelpOption();
  cli.addPositionalArgument("file", "TIFF, FAX or BMP file to open");
  cli.addOptions({{"page", "Page number.", "n", "1"},
                  {"zoom", "Zoom in percent.", "z"},
                  {"fit", "Fit mode: width, height or page.", "mode"},
                  {"action", "Mouse action: drag, select or nothing.", "action"},
                  {"select", "Drag a selection over X1,Y1,X2,Y2.", "rect"},
                  {"size", "Window size WxH.", "size", "900x700"},
                  {"grab", "Save a picture of the window and quit.", "png"},
                  {"do", "Run an editing command (repeatable).", "command"},
                  {"formats", "List the extensions that can be opened."}});
  cli.process(app);

  Window w;
  if (cli.isSet("formats")) {
    for (const auto& e : graphics::GraphicClassList()) std::printf("%s\n", e.Key.c_str());
    return 0;
  }
  QStringList size = cli.value("size").split('x');
  w.resize(size.value(0).toInt(), size.value(1).toInt());
  w.show();
  if (!cli.positionalArguments().isEmpty() &&
      w.Open(cli.positionalArguments().first().toStdString(), cli.value("page").toUInt()) != 0) {
    std::fprintf(stderr, "faxeditor: cannot open %s\n", qPrintable(cli.positionalArguments().first()));
    return 1;
  }

  int status = 0;
  QTimer::singleShot(0, &w, [&] {
    ZtFaxEditor& ed = w.Editor();
    if (cli.isSet("zoom")) ed.SetZoom(cli.value("zoom").toFloat());
    const QString fit = cli.value("fit");
    if (fit == "width") ed.ZoomToFit(editor::fmFitWidth);
    if (fit == "height") ed.ZoomToFit(editor::fmFitHeight);
    if (fit == "page") ed.ZoomToFit(editor::fmFitToPage);
    const QString action = cli.value("action");
    if (action == "select" || cli.isSet("select")) w.SetTool(toolSelect);
    if (action == "nothing") w.SetTool(toolNone);
    if (cli.isSet("select")) {
      QStringList r = cli.value("select").split(',');
      DragOnImage(ed.Image().Widget(), QPoint(r.value(0).toInt(), r.value(1).toInt()),
                  QPoint(r.value(2).toInt(), r.value(3).toInt()));
    }
    std::printf("ready\n");
    std::fflush(stdout);
    const QStringList commands = cli.values("do");
    for (const QString& c : commands) {
      QCoreApplication::processEvents();
      if (w.RunCommand(c) != 0) status = 2;
    }
    if (cli.isSet("grab")) w.grab().save(cli.value("grab"));
    if (cli.isSet("grab") || !commands.isEmpty()) QCoreApplication::exit(status);
  });
  return app.exec();
}
