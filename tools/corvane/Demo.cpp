// corvane demo: an end-to-end job on the built-in defaults.
#include "Command.h"

#include <corvane/common/UnitZtCommon.h>

#include <QCoreApplication>

#include <cstdio>

namespace corvane::tool {
namespace {

int RunDemo(int argc, char** argv) {
  auto app = MakeApplication(argc, argv);
  std::printf("Corvane %s\n", common::CVersion);
  std::printf("The demo grows with the components; none is built into this tool yet.\n");
  return 0;
}

CommandRegistration reg{{"demo", "demo", "run an end-to-end job on the built-in defaults", RunDemo}};

}  // namespace
}  // namespace corvane::tool
