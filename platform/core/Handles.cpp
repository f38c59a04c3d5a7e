#include "Handles.h"

#include <mutex>
#include <unordered_map>

namespace corvane::platform::core {

namespace {
struct HandleTable {
  std::mutex mutex;
  std::unordered_map<HANDLE, std::unique_ptr<KernelObject>> objects;
  HANDLE next = 0x100;
};

HandleTable& Table() {
  static HandleTable* table = new HandleTable;  // lives until process end
  return *table;
}
}  // namespace

HANDLE RegisterHandle(std::unique_ptr<KernelObject> object) {
  auto& t = Table();
  std::lock_guard lock(t.mutex);
  HANDLE h = t.next;
  t.next += 4;
  t.objects.emplace(h, std::move(object));
  return h;
}

KernelObject* LookupHandle(HANDLE handle) {
  auto& t = Table();
  std::lock_guard lock(t.mutex);
  auto it = t.objects.find(handle);
  if (it == t.objects.end()) {
    SetLastError(ERROR_INVALID_HANDLE);
    return nullptr;
  }
  return it->second.get();
}

BOOL CloseHandle(HANDLE handle) {
  std::unique_ptr<KernelObject> object;
  {
    auto& t = Table();
    std::lock_guard lock(t.mutex);
    auto it = t.objects.find(handle);
    if (it == t.objects.end()) {
      SetLastError(ERROR_INVALID_HANDLE);
      return FALSE;
    }
    object = std::move(it->second);
    t.objects.erase(it);
  }
  return object->Close() ? TRUE : FALSE;
}

}  // namespace corvane::platform::core
