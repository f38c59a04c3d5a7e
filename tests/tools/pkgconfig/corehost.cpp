// A host of the core library alone (pkg-config corvane_core): the Gui part
// is not loaded at start, and the core finds it beside itself when asked.
#include <corvane/common/UnitZtCommon.h>
#include <corvane/platform/core/Library.h>

#include <dlfcn.h>

#include <cstdio>

int main() {
  if (dlopen("libcorvane.so.2", RTLD_NOW | RTLD_NOLOAD)) {
    std::puts("libcorvane.so.2 is loaded at start");
    return 1;
  }
  if (!corvane::platform::core::LoadFullLibrary()) {
    std::puts("the core did not load libcorvane.so.2");
    return 1;
  }
  std::printf("core %s, then the whole library\n", corvane::common::CVersion);
  return 0;
}
