// faxeditor: opens one page of a TIFF or BMP file in a ZtFaxEditor, with
// zoom, fit and mouse-action controls and the mouse position in picture
// pixels in the status bar.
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
// Once the window is shown and the options are applied it prints "ready".
#include <corvane/common/UnitZtCommon.h>
#include <corvane/editor/UnitZtFaxEditor.h>
#include <corvane/graphics/unitZtGraphic.h>

#include <QAbstractScrollArea>
#include <QApplication>
#include <QComboBox>
#include <QCommandLineParser>
#include <QDoubleSpinBox>
#include <QFileDialog>
#include <QLabel>
#include <QMainWindow>
#include <QMessageBox>
#include <QMouseEvent>
#include <QStatusBar>
#include <QTimer>
#include <QToolBar>

#include <cstdio>
#include <memory>
#include <string>

using namespace corvane;
using editor::ZtFaxEditor;

namespace {

// Loads a page through the graphic class registered for the file's extension.
int32_t LoadPage(ZtFaxEditor& ed, const std::string& name, int32_t page, std::string& why) {
  graphics::TZtGraphicClass cls = graphics::gfCreateClass(name);
  if (!cls) {
    why = "no graphic class is registered for this file's extension";
    return -1;
  }
  int32_t err = 0;
  common::TZtFileStream stream(name, 0x40, err);
  if (err != 0) {
    why = common::gfGetErrorMsg(err);
    return err;
  }
  std::unique_ptr<graphics::TZtGraphic> g(cls->Create());
  int32_t r = g->LoadPageFromStream(&stream, page);
  if (r != 0) {
    why = common::gfGetErrorMsg(r);
    return r;
  }
  ed.SetGraphic(g.get());
  return 0;
}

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

class Window : public QMainWindow {
 public:
  Window() {
    setWindowTitle("Corvane fax editor");
    ed_.SetParentWidget(this);
    setCentralWidget(ed_.Widget());

    QToolBar* bar = addToolBar("View");
    bar->addAction("Open...", this, [this] {
      QString f = QFileDialog::getOpenFileName(this, "Open page", {}, "Pages (*.tif *.tiff *.bmp *.fax)");
      if (!f.isEmpty()) Open(f.toStdString(), 1);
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
    action_ = new QComboBox;
    action_->addItems({"Drag", "Select", "Nothing"});
    bar->addWidget(action_);
    connect(action_, &QComboBox::currentIndexChanged, this,
            [this](int i) { ed_.SetMouseAction(static_cast<editor::TMouseAction>(i)); });

    position_ = new QLabel;
    selection_ = new QLabel;
    statusBar()->addWidget(position_);
    statusBar()->addPermanentWidget(selection_);
    ed_.OnZoomChange = [this](platform::vcl::TObject*, float z) { zoom_->setValue(z); };
    ed_.OnImageMouseMove = [this](platform::vcl::TObject*, platform::vcl::TShiftState, int32_t x, int32_t y) {
      position_->setText(QString("%1, %2").arg(x).arg(y));
    };
    ed_.OnSelectionChange = [this](platform::vcl::TObject*, uint32_t x1, uint32_t y1, uint32_t x2, uint32_t y2) {
      selection_->setText(x2 > x1 ? QString("Selection %1,%2 - %3,%4").arg(x1).arg(y1).arg(x2).arg(y2) : QString());
    };
  }

  bool Open(const std::string& name, int32_t page) {
    std::string why;
    if (LoadPage(ed_, name, page, why) != 0) {
      QMessageBox::warning(this, "Open page", QString::fromStdString(name + ": " + why));
      std::fprintf(stderr, "faxeditor: %s: %s\n", name.c_str(), why.c_str());
      return false;
    }
    statusBar()->showMessage(QString("%1 x %2").arg(ed_.PictureWidth()).arg(ed_.PictureHeight()), 3000);
    return true;
  }

  ZtFaxEditor& Editor() { return ed_; }
  void SetAction(editor::TMouseAction a) { action_->setCurrentIndex(a); }

 private:
  ZtFaxEditor ed_{nullptr};
  QDoubleSpinBox* zoom_;
  QComboBox* action_;
  QLabel* position_;
  QLabel* selection_;
};

}  // namespace

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  QCommandLineParser cli;
  cli.addHelpOption();
  cli.addPositionalArgument("file", "TIFF or BMP file to open");
  cli.addOptions({{"page", "Page number.", "n", "1"},
                  {"zoom", "Zoom in percent.", "z"},
                  {"fit", "Fit mode: width, height or page.", "mode"},
                  {"action", "Mouse action: drag, select or nothing.", "action"},
                  {"select", "Drag a selection over X1,Y1,X2,Y2.", "rect"},
                  {"size", "Window size WxH.", "size", "900x700"},
                  {"grab", "Save a picture of the window and quit.", "png"},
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
      !w.Open(cli.positionalArguments().first().toStdString(), cli.value("page").toInt()))
    return 1;

  QTimer::singleShot(0, &w, [&] {
    ZtFaxEditor& ed = w.Editor();
    if (cli.isSet("zoom")) ed.SetZoom(cli.value("zoom").toFloat());
    const QString fit = cli.value("fit");
    if (fit == "width") ed.ZoomToFit(editor::fmFitWidth);
    if (fit == "height") ed.ZoomToFit(editor::fmFitHeight);
    if (fit == "page") ed.ZoomToFit(editor::fmFitToPage);
    const QString action = cli.value("action");
    if (action == "select" || cli.isSet("select")) w.SetAction(editor::maSelect);
    if (action == "nothing") w.SetAction(editor::maNothing);
    if (cli.isSet("select")) {
      QStringList r = cli.value("select").split(',');
      DragOnImage(ed.Image().Widget(), QPoint(r.value(0).toInt(), r.value(1).toInt()),
                  QPoint(r.value(2).toInt(), r.value(3).toInt()));
    }
    std::printf("ready\n");
    std::fflush(stdout);
    if (cli.isSet("grab")) {
      w.grab().save(cli.value("grab"));
      QCoreApplication::quit();
    }
  });
  return app.exec();
}
