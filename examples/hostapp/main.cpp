// The smallest host: a headless application that creates a component and
// prints what the library says about itself.
#include <corvane/common/UnitZtCommon.h>

#include <QGuiApplication>

#include <cstdio>
#include <cstdlib>

class Component : public corvane::common::TComponentVCL {
 public:
  using TComponentVCL::TComponentVCL;
};

int main(int argc, char** argv) {
  if (!std::getenv("QT_QPA_PLATFORM")) setenv("QT_QPA_PLATFORM", "offscreen", 1);
  QGuiApplication app(argc, argv);
  Component c(nullptr);
  std::printf("version %s\n", c.Version().c_str());
  std::printf("%d: %s\n", corvane::errPortAlreadyOpen, c.GetErrorMsg(corvane::errPortAlreadyOpen).c_str());
  return c.WindowHandle() != 0 ? 0 : 1;
}
