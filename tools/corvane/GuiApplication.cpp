// The part of the tool loaded with its commands module: the applications of
// the commands that draw or show (QGuiApplication, QApplication), and what
// the tool's own commands reach of the whole library.
#include "Command.h"

#include <corvane/tiff/FaxPageMaker.h>

#include <QApplication>
#include <QGuiApplication>

namespace corvane::tool {
namespace {

std::unique_ptr<QCoreApplication> MakeGuiApplication(int& argc, char** argv, bool widgets) {
  if (widgets) return std::make_unique<QApplication>(argc, argv);
  return std::make_unique<QGuiApplication>(argc, argv);
}

const bool g_loaded = (SetApplicationFactory(&MakeGuiApplication), MakeFaxFile = &tiff::gfMakeFaxFile, true);

}  // namespace
}  // namespace corvane::tool
