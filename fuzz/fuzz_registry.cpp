// The registry file reader: any bytes as the registry's INI file, then every
// key and value read back.
#include <corvane/platform/core/Registry.h>

#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

using namespace corvane::platform::core;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const std::string path = "/tmp/corvane-fuzz-registry-" + std::to_string(getpid()) + ".ini";
  FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) return 0;
  std::fwrite(data, 1, size, f);
  std::fclose(f);
  // A new name each time, so the reader really reads the new file.
  static int n = 0;
  const std::string name = path + "." + std::to_string(n++ % 2);
  std::rename(path.c_str(), name.c_str());
  setenv("CORVANE_REGISTRY", name.c_str(), 1);
  std::function<void(HKEY, int)> walk = [&](HKEY key, int depth) {
    std::vector<std::string> values, keys;
    RegEnumValues(key, values);
    for (const auto& v : values) {
      DWORD type = 0, len = 0;
      RegQueryValueEx(key, v, &type, nullptr, &len);
      std::vector<BYTE> buf(len + 1);
      RegQueryValueEx(key, v, &type, buf.data(), &len);
    }
    if (depth > 8) return;
    RegEnumKeys(key, keys);
    for (const auto& k : keys) {
      HKEY sub = 0;
      if (RegOpenKeyEx(key, k, 0, KEY_READ, &sub) == ERROR_SUCCESS) {
        walk(sub, depth + 1);
        RegCloseKey(sub);
      }
    }
  };
  walk(HKEY_CURRENT_USER, 0);
  walk(HKEY_LOCAL_MACHINE, 0);
  return 0;
}
