// corvane print: prints a BMP picture on the default printer or into a PDF.
#include "Command.h"

#include <corvane/common/UnitZtCommon.h>
#include <corvane/graphics/UnitZtBmp.h>
#include <corvane/graphics/unitZtPrint.h>
#include <corvane/platform/vcl/Printers.h>

#include <QCoreApplication>
#include <QPrinterInfo>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace corvane::tool {
namespace {

namespace g = corvane::graphics;
namespace vcl = corvane::platform::vcl;

// The command's single exit for a failure that has an error number. Status 1 also covers a bad
// --mode or --margins value; 2 is kept for a wrong count of file names.
int Fail(int32_t error, const std::string& what) {
  std::fprintf(stderr, "corvane print: %s: error %d: %s\n", what.c_str(), error, common::gfGetErrorMsg(error).c_str());
  return 1;
}

// Settles the printer's options first, then opens and loads the picture, so a bad mode or margin
// ends the run before the file is touched.
int RunPrint(int argc, char** argv) {
  auto app = MakeApplication(argc, argv);
  Args args(argc, argv);
  if (args.Positional().size() != 1) {
    std::fprintf(stderr, "usage: corvane print FILE.bmp [--mode full|original|stretch] [--title TEXT] "
                         "[--margins LEFT,TOP] [--pdf OUT.pdf]\n");
    return 2;
  }
  const std::string file = args.Positional()[0];
  g::TZtGraphicPrinter printer;
  const std::string mode = args.Get("mode", "full");
  if (mode == "original")
    printer.SetPrintMode(g::pmOriginalSize);
  else if (mode == "stretch")
    printer.SetPrintMode(g::pmStretchToPage);
  else if (mode != "full")
    return Fail(errInvalidArgument, "unknown mode " + mode);
  printer.Title = args.Get("title", file);
  // Both numbers must convert: "0.5,1" sets left 0.5 and top 1, while "0.5" converts only one and
  // is refused. Without the option the printer keeps its own margins.
  if (args.Has("margins") && std::sscanf(args.Get("margins").c_str(), "%lf,%lf", &printer.MarginLeft,
                                           &printer.MarginTop) != 2)
    return Fail(errInvalidArgument, "margins are LEFT,TOP in inches");
  // The path travels to the printing code through the environment, so it must be set before Print
  // runs. The last argument 1 lets --pdf replace a value inherited from the shell; an inherited
  // value alone also skips the default printer check below.
  if (args.Has("pdf")) setenv("CORVANE_PRINT_TO_PDF", args.Get("pdf").c_str(), 1);

  int32_t error = 0;
  common::TZtFileStream stream(file, platform::core::fmOpenRead | platform::core::fmShareDenyNone, error);
  if (error != 0) return Fail(error, file);
  g::TBitmapGraphic picture;
  // Only page 1 is loaded. The picture must be complete before Print gets its address.
  if ((error = picture.LoadPageFromStream(&stream, 1)) != 0) return Fail(error, file);
  // Without a printer Qt's painter only warns; say what is missing instead.
  if (!args.Has("pdf") && !std::getenv("CORVANE_PRINT_TO_PDF") && QPrinterInfo::defaultPrinter().isNull()) {
    std::fprintf(stderr, "corvane print: %s: no default printer (set one up in CUPS, or print into a file with --pdf OUT.pdf)\n",
                 file.c_str());
    return 1;
  }
  if ((error = printer.Print(&picture)) != 0) return Fail(error, file);
  std::printf("printed %s (%d x %d pixels) on %s\n", file.c_str(), picture.GetWidth(), picture.GetHeight(),
              vcl::Printer()->PrinterName().c_str());
  return 0;
}

CommandRegistration reg{{"print",
                         "print FILE.bmp [--mode full|original|stretch] [--title TEXT] [--margins LEFT,TOP] "
                         "[--pdf OUT.pdf]",
                         "print a BMP picture on the default printer or into a PDF file", RunPrint}};

}  // namespace
}  // namespace corvane::tool
