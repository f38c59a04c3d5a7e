#include "Library.h"

#include <dlfcn.h>

#include <string>

namespace corvane::platform::core {

bool LoadFullLibrary() {
  static const bool loaded = [] {
    // Beside this library first (a build tree, or a prefix off the loader's
    // path), then wherever the loader finds it.
    const char* name = "libcorvane.so.2";
    Dl_info info{};
    if (dladdr(reinterpret_cast<void*>(&LoadFullLibrary), &info) && info.dli_fname) {
      std::string path = info.dli_fname;
      if (auto slash = path.rfind('/'); slash != std::string::npos) {
        path = path.substr(0, slash + 1) + name;
        if (dlopen(path.c_str(), RTLD_NOW | RTLD_GLOBAL)) return true;
      }
    }
    return dlopen(name, RTLD_NOW | RTLD_GLOBAL) != nullptr;
  }();
  return loaded;
}

}  // namespace corvane::platform::core
