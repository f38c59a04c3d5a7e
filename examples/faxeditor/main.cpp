// faxeditor: a small fax editor around the ZtFaxEditor control. It opens,
// saves and prints TIFF, FAX and BMP pages, lists the pages of a TIFF file,
// adds, removes and replaces pages of it, zooms, selects, cuts, copies and
// pastes, draws lines and rectangles, writes text, rotates, converts to
// black and white, and undoes and redoes every edit (FaxEditorWindow.h).
//
//   faxeditor [options] [FILE]
//     --page N             page of a multi-page file (default 1)
//     --zoom Z             zoom in percent
//     --fit width|height|page
//     --action drag|select|nothing
//     --select X1,Y1,X2,Y2 drag a selection over these display pixels
//     --size WxH           window size
//     --grab PNG           save a picture of the window and quit
//     --no-smooth          zoomed out, show dropped rows and columns
//     --formats            list the file extensions that can be opened
//     --do COMMAND         run an editing command (repeatable, in order), e.g.
//                          --do "rotate 90"; FaxEditorWindow::RunCommand
// --help, --version and --formats need no display. Once the window is
// shown and the options are applied it prints "ready"; each --do command
// prints "ok COMMAND" or "error COMMAND: N text". Printing goes to the
// default printer, or into the PDF file named by $CORVANE_PRINT_TO_PDF.
#include "FaxEditorWindow.h"

#include <corvane/common/UnitZtCommon.h>
#include <corvane/graphics/unitZtGraphic.h>

#include <QApplication>
#include <QCommandLineParser>
#include <QTimer>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

using namespace corvane;

namespace {

void Describe(QCommandLineParser& cli) {
  cli.setApplicationDescription(
      "A fax page editor: opens TIFF, FAX and BMP pages, edits them and saves them.\n"
      "Commands for --do: open FILE [PAGE], page N, new W H [low], save [FILE],\n"
      "include|exclude|replace FILE PAGE, print TITLE, zoom Z, select X1,Y1,X2,Y2,\n"
      "cut, copy, paste X,Y, insert X,Y FILE.bmp, line|rect X1,Y1,X2,Y2, text X,Y TEXT,\n"
      "memo X1,Y1,X2 TEXT, rotate DEGREES, bw, resize W,H, undo, redo, quit.");
  cli.addHelpOption();
  cli.addVersionOption();
  cli.addPositionalArgument("file", "TIFF, FAX or BMP file to open");
  cli.addOptions({{"page", "Page number.", "n", "1"},
                  {"zoom", "Zoom in percent.", "z"},
                  {"fit", "Fit mode: width, height or page.", "mode"},
                  {"action", "Mouse action: drag, select or nothing.", "action"},
                  {"select", "Drag a selection over X1,Y1,X2,Y2.", "rect"},
                  {"size", "Window size WxH.", "size", "900x700"},
                  {"grab", "Save a picture of the window and quit.", "png"},
                  {"do", "Run an editing command (repeatable).", "command"},
                  {"no-smooth", "Show zoomed-out pages without grey smoothing."},
                  {"formats", "List the extensions that can be opened."}});
}

bool HasArgument(int argc, char** argv, std::initializer_list<const char*> names) {
  for (int i = 1; i < argc; ++i)
    for (const char* n : names)
      if (std::strcmp(argv[i], n) == 0) return true;
  return false;
}

bool HaveDisplay() {
  for (const char* v : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"})
    if (const char* s = std::getenv(v); s && *s) return true;
  return false;
}

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication::setApplicationName("faxeditor");
  QCoreApplication::setApplicationVersion(common::CVersion);
  // Help and version are text: no window system needed for them.
  if (HasArgument(argc, argv, {"-h", "--help", "--help-all", "-?", "-v", "--version"})) {
    QCoreApplication app(argc, argv);
    QCommandLineParser cli;
    Describe(cli);
    cli.process(app);  // prints and exits
    return 0;
  }
  const bool formats = HasArgument(argc, argv, {"--formats"});
  if (!HaveDisplay()) {
    if (!formats) {
      std::fprintf(stderr, "faxeditor: no display to show the window on (set DISPLAY, or QT_QPA_PLATFORM=offscreen)\n");
      return 1;
    }
    qputenv("QT_QPA_PLATFORM", "offscreen");
  }
  QApplication app(argc, argv);
  QCommandLineParser cli;
  Describe(cli);
  cli.process(app);

  faxeditor::FaxEditorWindow w;
  if (cli.isSet("formats")) {
    for (const auto& e : graphics::GraphicClassList()) std::printf("%s\n", e.Key.c_str());
    return 0;
  }
  const QStringList size = cli.value("size").split('x');
  w.resize(size.value(0).toInt(), size.value(1).toInt());
  w.show();
  if (!cli.positionalArguments().isEmpty() &&
      w.Open(cli.positionalArguments().first().toStdString(), cli.value("page").toUInt()) != 0) {
    std::fprintf(stderr, "faxeditor: cannot open %s\n", qPrintable(cli.positionalArguments().first()));
    return 1;
  }

  int status = 0;
  QTimer::singleShot(0, &w, [&] {
    editor::ZtFaxEditor& ed = w.Editor();
    if (cli.isSet("no-smooth")) w.SetSmoothView(false);
    if (cli.isSet("zoom")) ed.SetZoom(cli.value("zoom").toFloat());
    const QString fit = cli.value("fit");
    if (fit == "width") ed.ZoomToFit(editor::fmFitWidth);
    if (fit == "height") ed.ZoomToFit(editor::fmFitHeight);
    if (fit == "page") ed.ZoomToFit(editor::fmFitToPage);
    const QString action = cli.value("action");
    if (action == "select" || cli.isSet("select")) w.SetTool(faxeditor::toolSelect);
    if (action == "nothing") w.SetTool(faxeditor::toolNone);
    if (cli.isSet("select")) w.RunCommand("select " + cli.value("select"));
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
