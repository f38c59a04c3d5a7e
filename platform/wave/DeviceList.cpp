// The device list in id order and the registration seam.
#include "WaveDevices.h"

#include <corvane/platform/core/Registry.h>

#include <algorithm>
#include <cstdlib>
#include <mutex>

namespace corvane::platform::wave {

namespace {

// Builds the device list of one direction afresh on each call: the ALSA devices, the null device,
// the configured files, then the drivers added at run time. A device id is just an index into that
// list, so WaveDeviceIdOf rebuilds it and compares driver pointers. Drivers added at run time sit
// in one mutex-guarded registry and are removed by the token they were given.
constexpr const char* kWaveKey = "Software\\Corvane\\Wave";

struct Registered {
  int token;
  WaveDirection direction;
  std::shared_ptr<WaveDriver> driver;
};

struct RegisteredDrivers {
  std::mutex mutex;
  std::vector<Registered> list;
  int next = 1;
};

// Allocated once and never deleted, so it stays usable while other static objects are destroyed at
// exit.
RegisteredDrivers& Extra() {
  static auto* r = new RegisteredDrivers;
  return *r;
}

// The configured file paths of a direction: the environment's, then the registry's.
std::vector<std::string> FilePaths(WaveDirection d) {
  std::vector<std::string> paths;
  const char* env = std::getenv(d == WaveDirection::Out ? "CORVANE_WAVE_OUT_FILE" : "CORVANE_WAVE_IN_FILE");
  if (env && *env) paths.emplace_back(env);
  auto reg = core::RegReadString(core::HKEY_CURRENT_USER, kWaveKey, d == WaveDirection::Out ? "OutFile" : "InFile");
  // A path set in both places is listed once; otherwise one driver would hold two ids.
  if (reg && !reg->empty() && std::find(paths.begin(), paths.end(), *reg) == paths.end()) paths.push_back(*reg);
  return paths;
}

}  // namespace

int RegisterWaveDriver(WaveDirection direction, std::shared_ptr<WaveDriver> driver) {
  auto& r = Extra();
  std::lock_guard lock(r.mutex);
  int token = r.next++;
  r.list.push_back({token, direction, std::move(driver)});
  return token;
}

// An unknown token removes nothing. Drivers of the same direction registered after the removed one
// move down one id.
void UnregisterWaveDriver(int token) {
  auto& r = Extra();
  std::lock_guard lock(r.mutex);
  std::erase_if(r.list, [token](const Registered& e) { return e.token == token; });
}

int WaveDeviceIdOf(WaveDirection direction, const WaveDriver* driver) {
  auto list = WaveDriverList(direction);
  for (size_t id = 0; id < list.size(); ++id)
    if (list[id].get() == driver) return static_cast<int>(id);
  return -1;
}

std::vector<std::shared_ptr<WaveDriver>> WaveDriverList(WaveDirection direction) {
  auto list = AlsaDrivers(direction);
  list.push_back(NullDriver(direction));
  for (const auto& path : FilePaths(direction)) list.push_back(FileDriver(direction, path));
  auto& r = Extra();
  std::lock_guard lock(r.mutex);
  for (const auto& e : r.list)
    if (e.direction == direction) list.push_back(e.driver);
  return list;
}

}  // namespace corvane::platform::wave
