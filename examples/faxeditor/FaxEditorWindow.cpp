#include "FaxEditorWindow.h"

#include "Icons.h"

#include <corvane/common/UnitZtCommon.h>
#include <corvane/editor/FaxEditorWidget.h>
#include <corvane/graphics/unitZtGraphic.h>

#include <QAbstractScrollArea>
#include <QAction>
#include <QActionGroup>
#include <QApplication>
#include <QCloseEvent>
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QFileDialog>
#include <QFileInfo>
#include <QInputDialog>
#include <QLabel>
#include <QMenuBar>
#include <QMessageBox>
#include <QMouseEvent>
#include <QPushButton>
#include <QRegularExpression>
#include <QStatusBar>
#include <QToolBar>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <map>
#include <vector>

namespace faxeditor {

using namespace corvane;
using platform::vcl::TMouseButton;
using platform::vcl::TObject;
using platform::vcl::TShiftState;

namespace {

const char* const kFileFilter = "Pages (*.tif *.tiff *.bmp *.fax)";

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

// The resolutions a fax sends: 200 dpi across, 200 or 100 down.
bool IsFaxResolution(uint16_t x, uint16_t y) { return x == 200 && (y == 200 || y == 100); }

// The zoom steps of Zoom in and Zoom out, in percent.
const std::vector<double> kZoomSteps = {5, 10, 12.5, 16.7, 25, 33.3, 50, 66.7, 75, 100, 150, 200, 300, 400, 600, 800};

}  // namespace

FaxEditorWindow::FaxEditorWindow() {
  setWindowIcon(editor::ZtFaxEditorWidget::Icon());
  ed_.SetParentWidget(this);
  setCentralWidget(ed_.Widget());
  MakeMenus();
  MakeToolBar();

  position_ = new QLabel;
  selection_ = new QLabel;
  selection_->setMinimumWidth(selection_->fontMetrics().horizontalAdvance("Selection 00000,00000 - 00000,00000"));
  statusBar()->addWidget(position_);
  statusBar()->addPermanentWidget(selection_);
  ed_.OnZoomChange = [this](TObject*, float z) { zoom_->setValue(z); };
  ed_.OnImageMouseMove = [this](TObject*, TShiftState, int32_t x, int32_t y) {
    position_->setText(QString("%1, %2").arg(x).arg(y));
  };
  ed_.OnImageMouseDown = [this](TObject*, TMouseButton, TShiftState, int32_t x, int32_t y) { press_ = {x, y}; };
  ed_.OnImageMouseUp = [this](TObject*, TMouseButton, TShiftState, int32_t x, int32_t y) { ToolUp(x, y); };
  ed_.OnSelectionChange = [this](TObject*, uint32_t x1, uint32_t y1, uint32_t x2, uint32_t y2) {
    selection_->setText(x2 > x1 ? QString("Selection %1,%2 - %3,%4").arg(x1).arg(y1).arg(x2).arg(y2) : QString());
  };
  ed_.OnEditChange = [this](TObject*, editor::TChangeType) {
    UpdateActions();
    UpdateTitle();
  };
  UpdateActions();
  UpdateTitle();
}

FaxEditorWindow::~FaxEditorWindow() {
  // The editor's events reach into the window's widgets: none after this.
  ed_.OnEditChange = nullptr;
  ed_.OnSelectionChange = nullptr;
  ed_.OnZoomChange = nullptr;
}

void FaxEditorWindow::SetTool(Tool t) { toolActions_[t]->setChecked(true); }

void FaxEditorWindow::SetSmoothView(bool on) { smooth_->setChecked(on); }

Tool FaxEditorWindow::CurrentTool() const {
  for (size_t i = 0; i < toolActions_.size(); ++i)
    if (toolActions_[i]->isChecked()) return static_cast<Tool>(i);
  return toolDrag;
}

int32_t FaxEditorWindow::Open(const std::string& name, uint32_t page) {
  const int32_t r = ed_.FileOpen(name, page);
  if (r != 0) return Report("Open " + name, r);
  file_ = name;
  ListPages(page);
  UpdateTitle();
  statusBar()->showMessage(QString("%1 x %2").arg(ed_.PictureWidth()).arg(ed_.PictureHeight()), 3000);
  return 0;
}

int32_t FaxEditorWindow::RunCommand(const QString& line) {
  const QString name = line.section(' ', 0, 0);
  const QString rest = line.section(' ', 1);
  const std::vector<int> n = Numbers(rest);
  auto at = [&n](size_t i) { return i < n.size() ? n[i] : 0; };
  auto u = [&](size_t i) { return static_cast<uint32_t>(at(i)); };
  // The text after the first `count` numbers.
  auto tail = [&rest](int count) { return rest.section(QRegularExpression("[, ]"), count).toStdString(); };
  auto word = [&rest] { return rest.section(' ', 0, 0).toStdString(); };
  const std::map<QString, std::function<int32_t()>> commands = {
      {"open", [&] { return Open(word(), n.size() > 1 ? u(1) : 1); }},
      {"new",
       [&] {
         const int32_t r = ed_.FileNew(u(0), u(1), rest.contains("low"));
         if (r == 0) file_.clear(), ListPages(0), UpdateTitle();
         return r;
       }},
      {"save", [&] { return rest.isEmpty() ? SaveCurrent() : Save(rest.toStdString()); }},
      {"include", [&] { return PageOperation(&ZtFaxEditor::TIFFIncludePage, word(), at(1)); }},
      {"exclude", [&] { return PageOperation(&ZtFaxEditor::TIFFExcludePage, word(), at(1)); }},
      {"replace", [&] { return PageOperation(&ZtFaxEditor::TIFFReplacePage, word(), at(1)); }},
      {"page", [&] { return file_.empty() ? errEditorNoImage : Open(file_, u(0)); }},
      {"print", [&] { return ed_.Print(editor::pmFullPage, rest.toStdString()); }},
      {"zoom", [&] { ed_.SetZoom(rest.toFloat()); return 0; }},
      {"select",
       [&] {
         SetTool(toolSelect);
         DragOnImage(ed_.Image().Widget(), QPoint(at(0), at(1)), QPoint(at(2), at(3)));
         return 0;
       }},
      {"copy", [&] { return ed_.EditCopy(); }},
      {"cut", [&] { return ed_.EditCut(); }},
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
      // As File > Quit: with unsaved edits it asks first.
      {"quit", [&] { close(); return 0; }},
  };
  auto found = commands.find(name);
  const int32_t r = found == commands.end() ? errInvalidArgument : found->second();
  // A paste or insertion leaves the editor selecting: the tools follow.
  if (ed_.MouseAction() == editor::maSelect) SetTool(toolSelect);
  if (r == 0)
    std::printf("ok %s\n", line.toUtf8().constData());
  else
    std::printf("error %s: %d %s\n", line.toUtf8().constData(), r, common::gfGetErrorMsg(r).c_str());
  std::fflush(stdout);
  return r;
}

// ---- unsaved edits ----

bool FaxEditorWindow::MayDiscardChanges() {
  if (!ed_.PictureChanged()) return true;
  const QString name = file_.empty() ? QString("The new page") : QFileInfo(QString::fromStdString(file_)).fileName();
  QMessageBox box(QMessageBox::Warning, "Unsaved changes", name + " has changes that are not saved.",
                  QMessageBox::Save | QMessageBox::Discard | QMessageBox::Cancel, this);
  box.setObjectName("unsavedChanges");
  box.setInformativeText("Save them first? Otherwise they are lost.");
  box.setDefaultButton(QMessageBox::Save);
  switch (box.exec()) {
    case QMessageBox::Save: return file_.empty() ? SaveAs() : SaveCurrent() == 0;
    case QMessageBox::Discard: return true;
    default: return false;
  }
}

void FaxEditorWindow::closeEvent(QCloseEvent* event) {
  if (MayDiscardChanges())
    event->accept();
  else
    event->ignore();
}

int32_t FaxEditorWindow::Report(const std::string& what, int32_t r) {
  if (r != 0) statusBar()->showMessage(QString::fromStdString(what + ": " + common::gfGetErrorMsg(r)), 5000);
  return r;
}

// Save as: a file of the one page.
int32_t FaxEditorWindow::Save(const std::string& name) {
  const int32_t r = ed_.FileSave(name);
  if (r == 0) {
    file_ = name;
    ListPages(1);
    UpdateTitle();
  }
  return Report("Save " + name, r);
}

// Save: the page goes back to its place in the file it came from, so the
// other pages of a multi-page TIFF file stay.
int32_t FaxEditorWindow::SaveCurrent() {
  if (file_.empty()) return Report("Save", 413);
  const QString ext = QFileInfo(QString::fromStdString(file_)).suffix().toUpper();
  if (ext != "TIF" && ext != "TIFF") return Save(file_);
  const int32_t r = PageOperation(&ZtFaxEditor::TIFFReplacePage, file_, CurrentPage());
  UpdateTitle();
  return r;
}

bool FaxEditorWindow::SaveAs() {
  const QString f = QFileDialog::getSaveFileName(this, "Save page", {}, kFileFilter);
  return !f.isEmpty() && Save(f.toStdString()) == 0;
}

void FaxEditorWindow::OpenFromDialog() {
  if (!MayDiscardChanges()) return;
  const QString f = QFileDialog::getOpenFileName(this, "Open page", {}, kFileFilter);
  if (!f.isEmpty()) Open(f.toStdString(), 1);
}

void FaxEditorWindow::OpenPage(uint32_t page) {
  if (file_.empty()) return;
  if (!MayDiscardChanges()) {
    ListPages(shown_);  // the list shows the page that stays
    return;
  }
  Open(file_, page);
}

void FaxEditorWindow::NewPage() {
  if (!MayDiscardChanges()) return;
  if (Report("New", ed_.FileNew(1728, 2200, false)) != 0) return;
  // The new page belongs to no file: Save asks for a name.
  file_.clear();
  ListPages(0);
  UpdateTitle();
}

// ---- turning and resampling ----

void FaxEditorWindow::RotateAndOffer(double angle) {
  const uint16_t x = ed_.IsEmpty() ? 0 : ed_.GetGraphic()->GetXDotsPerInch();
  const uint16_t y = ed_.IsEmpty() ? 0 : ed_.GetGraphic()->GetYDotsPerInch();
  if (Report("Rotate", ed_.Rotate(angle)) != 0) return;
  // A quarter turn keeps the page's resolution: its rows are now what its
  // columns were, so a 200 x 100 page's pixels stand for 100 x 200 dpi.
  if (std::fmod(std::abs(angle), 180.0) == 90.0 && IsFaxResolution(x, y) && !IsFaxResolution(y, x))
    OfferResample(y, x);
}

void FaxEditorWindow::OfferResample(uint16_t xdpi, uint16_t ydpi) {
  QMessageBox box(QMessageBox::Question, "Resample the turned page",
                  QString("Turned, the page's pixels stand for %1 x %2 dots per inch, which a fax cannot send.")
                      .arg(xdpi)
                      .arg(ydpi),
                  QMessageBox::NoButton, this);
  box.setObjectName("resample");
  box.setInformativeText("Resample it to a fax resolution? Its size on paper stays as it is.");
  QPushButton* fine = box.addButton("200 x 200 dpi", QMessageBox::AcceptRole);
  QPushButton* low = box.addButton("200 x 100 dpi", QMessageBox::AcceptRole);
  box.addButton("Keep as it is", QMessageBox::RejectRole);
  box.setDefaultButton(fine);
  box.exec();
  if (box.clickedButton() == fine) Report("Resample", Resample(xdpi, ydpi, 200, 200));
  if (box.clickedButton() == low) Report("Resample", Resample(xdpi, ydpi, 200, 100));
}

int32_t FaxEditorWindow::Resample(uint16_t XDpi, uint16_t YDpi, uint16_t NewXDpi, uint16_t NewYDpi) {
  if (ed_.IsEmpty()) return errEditorNoImage;
  if (XDpi == 0 || YDpi == 0 || NewXDpi == 0 || NewYDpi == 0) return errInvalidArgument;
  graphics::TZtGraphic& page = *ed_.GetGraphic();
  const auto width = static_cast<uint32_t>(std::nearbyint(double(page.Width()) * NewXDpi / XDpi));
  const auto height = static_cast<uint32_t>(std::nearbyint(double(page.Height()) * NewYDpi / YDpi));
  // The resize keeps the page's resolution: give it the new one first, so
  // that the undo step holds pixels and resolution together.
  const uint16_t oldX = page.GetXDotsPerInch(), oldY = page.GetYDotsPerInch();
  page.SetXDotsPerInch(NewXDpi);
  page.SetYDotsPerInch(NewYDpi);
  const int32_t r = ed_.PictureResize(width, height, true);
  if (r != 0) {
    page.SetXDotsPerInch(oldX);
    page.SetYDotsPerInch(oldY);
  }
  return r;
}

// ---- view ----

void FaxEditorWindow::ZoomStep(int direction) {
  const double z = ed_.Zoom();
  double next = z;
  if (direction > 0) {
    auto it = std::upper_bound(kZoomSteps.begin(), kZoomSteps.end(), z + 0.05);
    if (it != kZoomSteps.end()) next = *it;
  } else {
    auto it = std::lower_bound(kZoomSteps.begin(), kZoomSteps.end(), z - 0.05);
    if (it != kZoomSteps.begin()) next = *(it - 1);
  }
  ed_.SetZoom(static_cast<float>(next));
}

void FaxEditorWindow::About() {
  QMessageBox::about(this, "About the Corvane fax editor",
                     QString("<h3>Corvane fax editor</h3><p>Version %1</p>"
                             "<p>Opens, edits and saves fax pages: TIFF (also pages of a multi-page file), "
                             "FAX and BMP. Built on the ZtFaxEditor control of the Corvane library.</p>")
                         .arg(common::CVersion));
}

// ---- menus and tool bar ----

QAction* FaxEditorWindow::Add(QMenu* menu, const QString& name, const QString& icon, const QString& text,
                              const QKeySequence& key, std::function<void()> run) {
  QAction* a = menu->addAction(text, this, std::move(run));
  a->setObjectName(name);
  a->setShortcut(key);
  if (!icon.isEmpty()) a->setIcon(ThemeIcon(icon));
  return a;
}

void FaxEditorWindow::MakeMenus() {
  QMenu* file = menuBar()->addMenu("&File");
  Add(file, "new", "document-new", "&New page", QKeySequence::New, [this] { NewPage(); });
  Add(file, "open", "document-open", "&Open...", QKeySequence::Open, [this] { OpenFromDialog(); });
  Add(file, "save", "document-save", "&Save", QKeySequence::Save, [this] {
    if (file_.empty())
      SaveAs();
    else
      SaveCurrent();
  });
  Add(file, "saveAs", "document-save-as", "Save &as...", QKeySequence::SaveAs, [this] { SaveAs(); });
  file->addSeparator();
  Add(file, "includePage", "", "Add page to TIFF file...", {}, [this] {
    std::string name = file_;
    if (name.empty())
      name = QFileDialog::getSaveFileName(this, "TIFF file", {}, "TIFF files (*.tif *.tiff)").toStdString();
    if (!name.empty()) PageOperation(&ZtFaxEditor::TIFFIncludePage, name, -1);
  });
  Add(file, "replacePage", "", "Replace this page in the file", {}, [this] {
    if (!file_.empty()) PageOperation(&ZtFaxEditor::TIFFReplacePage, file_, CurrentPage());
    UpdateTitle();
  });
  Add(file, "excludePage", "", "Remove this page from the file", {}, [this] {
    if (!file_.empty()) PageOperation(&ZtFaxEditor::TIFFExcludePage, file_, CurrentPage());
  });
  file->addSeparator();
  Add(file, "print", "document-print", "&Print", QKeySequence::Print,
      [this] { Report("Print", ed_.Print(editor::pmFullPage, file_)); });
  file->addSeparator();
  Add(file, "quit", "application-exit", "&Quit", QKeySequence::Quit, [this] { close(); });

  QMenu* edit = menuBar()->addMenu("&Edit");
  undo_ = Add(edit, "undo", "edit-undo", "&Undo", QKeySequence::Undo, [this] { Report("Undo", ed_.EditUndo()); });
  redo_ = Add(edit, "redo", "edit-redo", "&Redo", QKeySequence::Redo, [this] { Report("Redo", ed_.EditRedo()); });
  edit->addSeparator();
  cut_ = Add(edit, "cut", "edit-cut", "Cu&t", QKeySequence::Cut, [this] { Report("Cut", ed_.EditCut()); });
  copy_ = Add(edit, "copy", "edit-copy", "&Copy", QKeySequence::Copy, [this] { Report("Copy", ed_.EditCopy()); });
  paste_ = Add(edit, "paste", "edit-paste", "&Paste", QKeySequence::Paste, [this] {
    // The picture lands at the top-left corner of what the window shows.
    Report("Paste", ed_.EditPasteAt(static_cast<uint32_t>(ed_.HorzScrollBar().Position()),
                                    static_cast<uint32_t>(ed_.VertScrollBar().Position())));
    if (ed_.MouseAction() == editor::maSelect) SetTool(toolSelect);
  });
  Add(edit, "insert", "", "&Insert picture...", {}, [this] {
    const QString f = QFileDialog::getOpenFileName(this, "Insert picture", {}, "Bitmaps (*.bmp)");
    if (!f.isEmpty()) Report("Insert", ed_.InsertPictureAt(0, 0, f.toStdString()));
    if (ed_.MouseAction() == editor::maSelect) SetTool(toolSelect);
  });

  QMenu* view = menuBar()->addMenu("&View");
  Add(view, "zoomIn", "zoom-in", "Zoom &in", QKeySequence::ZoomIn, [this] { ZoomStep(+1); });
  Add(view, "zoomOut", "zoom-out", "Zoom &out", QKeySequence::ZoomOut, [this] { ZoomStep(-1); });
  Add(view, "actualSize", "zoom-original", "&Actual size", QKeySequence(Qt::CTRL | Qt::Key_0),
      [this] { ed_.SetZoom(100); });
  view->addSeparator();
  Add(view, "fitWidth", "zoom-fit-width", "Fit &width", {}, [this] { ed_.ZoomToFit(editor::fmFitWidth); });
  Add(view, "fitHeight", "zoom-fit-height", "Fit &height", {}, [this] { ed_.ZoomToFit(editor::fmFitHeight); });
  Add(view, "fitPage", "zoom-fit-best", "Fit &page", {}, [this] { ed_.ZoomToFit(editor::fmFitToPage); });
  view->addSeparator();
  smooth_ = Add(view, "smoothView", "", "&Smooth when zoomed out", {}, [] {});
  smooth_->setCheckable(true);
  smooth_->setChecked(ed_.SmoothView());
  connect(smooth_, &QAction::toggled, this, [this](bool on) { ed_.SetSmoothView(on); });

  QMenu* tools = menuBar()->addMenu("&Tools");
  tools_ = new QActionGroup(this);
  const struct {
    const char* name;
    const char* icon;
    const char* text;
  } toolNames[] = {{"toolDrag", "transform-move", "&Drag the page"}, {"toolSelect", "edit-select", "&Select"},
                   {"toolNone", "", "&No tool"},                     {"toolLine", "draw-line", "&Line"},
                   {"toolRectangle", "draw-rectangle", "&Rectangle"}, {"toolText", "draw-text", "&Text"}};
  for (size_t i = 0; i < toolActions_.size(); ++i) {
    QAction* a = Add(tools, toolNames[i].name, toolNames[i].icon, toolNames[i].text, {}, [] {});
    a->setCheckable(true);
    tools_->addAction(a);
    toolActions_[i] = a;
    connect(a, &QAction::toggled, this, [this, i](bool on) {
      if (on) ed_.SetMouseAction(i <= toolNone ? static_cast<editor::TMouseAction>(i) : editor::maNothing);
    });
  }
  toolActions_[toolDrag]->setChecked(true);

  QMenu* page = menuBar()->addMenu("&Page");
  Add(page, "rotateRight", "object-rotate-right", "Rotate &right", {}, [this] { RotateAndOffer(90); });
  Add(page, "rotateLeft", "object-rotate-left", "Rotate &left", {}, [this] { RotateAndOffer(-90); });
  Add(page, "rotate180", "", "Rotate 180", {}, [this] { RotateAndOffer(180); });
  Add(page, "bw", "", "Convert to &black and white", {}, [this] { Report("Convert", ed_.ConvertToBW()); });
  Add(page, "fitFaxWidth", "", "Resize to fax width", {}, [this] {
    const double scale = 1728.0 / std::max<uint32_t>(1, ed_.PictureWidth());
    Report("Resize", ed_.PictureResize(1728, static_cast<uint32_t>(ed_.PictureHeight() * scale), true));
  });

  QMenu* help = menuBar()->addMenu("&Help");
  Add(help, "about", "help-about", "&About the fax editor", {}, [this] { About(); });
  Add(help, "aboutQt", "", "About &Qt", {}, [] { QApplication::aboutQt(); });
}

void FaxEditorWindow::MakeToolBar() {
  QToolBar* bar = addToolBar("Main");
  bar->setObjectName("mainToolBar");
  for (const char* name : {"new", "open", "save", "print", "", "undo", "redo", "", "cut", "copy", "paste", "",
                           "zoomOut", "zoomIn", "fitPage"}) {
    if (!*name)
      bar->addSeparator();
    else
      bar->addAction(findChild<QAction*>(name));
  }
  bar->addSeparator();
  pages_ = new QComboBox;
  pages_->setObjectName("pages");
  pages_->setToolTip("Page of the file");
  bar->addWidget(pages_);
  connect(pages_, &QComboBox::activated, this, [this](int i) { OpenPage(static_cast<uint32_t>(i + 1)); });
  zoom_ = new QDoubleSpinBox;
  zoom_->setToolTip("Zoom");
  zoom_->setRange(0.1, 1000);
  zoom_->setDecimals(1);
  zoom_->setSuffix(" %");
  zoom_->setValue(100);
  bar->addWidget(zoom_);
  connect(zoom_, &QDoubleSpinBox::editingFinished, this, [this] { ed_.SetZoom(static_cast<float>(zoom_->value())); });

  QToolBar* toolBar = addToolBar("Tools");
  toolBar->setObjectName("toolsToolBar");
  for (Tool t : {toolDrag, toolSelect, toolLine, toolRectangle, toolText}) toolBar->addAction(toolActions_[t]);
}

// The page list of the current file, with `page` (from 1) chosen.
void FaxEditorWindow::ListPages(uint32_t page) {
  uint32_t count = 0;
  if (!file_.empty() && ed_.ImageCountFromFile(file_, count) != 0) count = 0;
  pages_->blockSignals(true);
  pages_->clear();
  for (uint32_t i = 1; i <= count; ++i) pages_->addItem(QString("Page %1 of %2").arg(i).arg(count));
  shown_ = std::min(page, count);
  pages_->setCurrentIndex(static_cast<int>(shown_) - 1);
  pages_->setEnabled(count > 1);
  pages_->blockSignals(false);
}

// The number (from 1) of the page shown, in the current file; the list may
// show another one for a moment while the user chooses.
int32_t FaxEditorWindow::CurrentPage() const { return static_cast<int32_t>(shown_); }

// Lines, rectangles and text go where the mouse was pressed and released.
void FaxEditorWindow::ToolUp(int32_t x, int32_t y) {
  const auto x1 = static_cast<uint32_t>(std::min(press_.x(), x)), y1 = static_cast<uint32_t>(std::min(press_.y(), y));
  const auto x2 = static_cast<uint32_t>(std::max(press_.x(), x)), y2 = static_cast<uint32_t>(std::max(press_.y(), y));
  switch (CurrentTool()) {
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
int32_t FaxEditorWindow::PageOperation(int32_t (ZtFaxEditor::*operation)(const std::string&, int32_t),
                                       const std::string& name, int32_t page) {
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
  UpdateTitle();
  return 0;
}

void FaxEditorWindow::UpdateActions() {
  // Undo and Redo name the edit they take back or bring again, and are
  // greyed when there is none.
  undo_->setEnabled(ed_.CanUndo());
  undo_->setText(ed_.CanUndo() ? QString::fromStdString("&Undo " + ed_.EditUndoText()) : QString("&Undo"));
  redo_->setEnabled(ed_.CanRedo());
  redo_->setText(ed_.CanRedo() ? QString::fromStdString("&Redo " + ed_.EditRedoText()) : QString("&Redo"));
  copy_->setEnabled(ed_.CanCopy());
  cut_->setEnabled(ed_.CanCut());
  paste_->setEnabled(ed_.CanPaste());
}

void FaxEditorWindow::UpdateTitle() {
  QString name = file_.empty() ? QString("Untitled") : QFileInfo(QString::fromStdString(file_)).fileName();
  if (pages_ && pages_->count() > 1) name += QString(" (page %1 of %2)").arg(CurrentPage()).arg(pages_->count());
  setWindowTitle(name + "[*] - Corvane fax editor");
  setWindowModified(ed_.PictureChanged());
}

}  // namespace faxeditor
