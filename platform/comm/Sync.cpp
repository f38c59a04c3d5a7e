#include "SyncPrivate.h"

#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

namespace corvane::platform::comm {

namespace detail {

namespace {
// One lock and one condition for all events: waits are few and short, and a
// wait for several events needs a single place to sleep.
struct Hub {
  std::mutex mutex;
  std::condition_variable changed;
};
Hub& TheHub() {
  static Hub* hub = new Hub;  // lives until process end
  return *hub;
}
}  // namespace

// Guarded by the hub's lock, like the events.
struct RegisteredWait {
  WAITORTIMERCALLBACK callback = nullptr;
  void* context = nullptr;
  std::weak_ptr<EventState> event;
  bool running = false;
  std::thread::id runner;
};

namespace {
struct WaitTable {
  std::map<HANDLE, std::shared_ptr<RegisteredWait>> waits;
  HANDLE next = 0x70000000;  // apart from the kernel handles' numbers
};
WaitTable& Waits() {
  static WaitTable* table = new WaitTable;  // under the hub's lock
  return *table;
}

// Runs the callbacks taken from an event; called without the lock.
void RunWaits(std::vector<std::shared_ptr<RegisteredWait>>& fired) {
  if (fired.empty()) return;
  auto& hub = TheHub();
  for (auto& w : fired) w->callback(w->context, core::FALSE);
  {
    std::lock_guard lock(hub.mutex);
    for (auto& w : fired) w->running = false;
  }
  hub.changed.notify_all();
}

// Takes the waits of a set event (the lock held); an auto-reset event is
// consumed by them, as by any wait.
std::vector<std::shared_ptr<RegisteredWait>> TakeWaits(EventState& event) {
  std::vector<std::shared_ptr<RegisteredWait>> fired;
  fired.swap(event.waits);
  for (auto& w : fired) {
    w->running = true;
    w->runner = std::this_thread::get_id();
  }
  if (!fired.empty() && !event.manualReset) event.signaled = false;
  return fired;
}
}  // namespace

class EventObject : public core::KernelObject {
 public:
  explicit EventObject(std::shared_ptr<EventState> s) : state(std::move(s)) {}
  std::shared_ptr<EventState> state;
};

std::shared_ptr<EventState> EventStateOf(HANDLE event) {
  if (event == 0) return nullptr;
  auto* o = core::LookupHandleAs<EventObject>(event);
  return o ? o->state : nullptr;
}

void Signal(EventState& event) {
  auto& hub = TheHub();
  std::vector<std::shared_ptr<RegisteredWait>> fired;
  {
    std::lock_guard lock(hub.mutex);
    event.signaled = true;
    fired = TakeWaits(event);
  }
  hub.changed.notify_all();
  RunWaits(fired);
}

void Reset(EventState& event) {
  std::lock_guard lock(TheHub().mutex);
  event.signaled = false;
}

}  // namespace detail

using namespace detail;

HANDLE CreateEvent(void*, BOOL manualReset, BOOL initialState, const char* name) {
  if (name) {
    core::SetLastError(core::ERROR_NOT_SUPPORTED);
    return 0;
  }
  auto state = std::make_shared<EventState>();
  state->manualReset = manualReset != 0;
  state->signaled = initialState != 0;
  core::SetLastError(core::ERROR_SUCCESS);
  return core::RegisterHandle(std::make_unique<EventObject>(std::move(state)));
}

BOOL SetEvent(HANDLE event) {
  auto s = EventStateOf(event);
  if (!s) {
    core::SetLastError(core::ERROR_INVALID_HANDLE);
    return core::FALSE;
  }
  Signal(*s);
  return core::TRUE;
}

BOOL ResetEvent(HANDLE event) {
  auto s = EventStateOf(event);
  if (!s) {
    core::SetLastError(core::ERROR_INVALID_HANDLE);
    return core::FALSE;
  }
  Reset(*s);
  return core::TRUE;
}

DWORD WaitForSingleObject(HANDLE object, DWORD milliseconds) {
  return WaitForMultipleObjects(1, &object, core::FALSE, milliseconds);
}

DWORD WaitForMultipleObjects(DWORD count, const HANDLE* handles, BOOL waitAll, DWORD milliseconds) {
  if (count == 0 || count > MAXIMUM_WAIT_OBJECTS || !handles) {
    core::SetLastError(core::ERROR_INVALID_PARAMETER);
    return WAIT_FAILED;
  }
  std::vector<std::shared_ptr<EventState>> events;
  for (DWORD i = 0; i < count; ++i) {
    auto s = EventStateOf(handles[i]);
    if (!s) {
      core::SetLastError(core::ERROR_INVALID_HANDLE);
      return WAIT_FAILED;
    }
    events.push_back(std::move(s));
  }
  auto& hub = TheHub();
  std::unique_lock lock(hub.mutex);
  auto ready = [&]() -> DWORD {
    if (waitAll) {
      for (auto& e : events)
        if (!e->signaled) return WAIT_TIMEOUT;
      for (auto& e : events)
        if (!e->manualReset) e->signaled = false;
      return WAIT_OBJECT_0;
    }
    for (DWORD i = 0; i < count; ++i) {
      if (events[i]->signaled) {
        if (!events[i]->manualReset) events[i]->signaled = false;
        return WAIT_OBJECT_0 + i;
      }
    }
    return WAIT_TIMEOUT;
  };
  DWORD r = ready();
  if (r != WAIT_TIMEOUT || milliseconds == 0) return r;
  if (milliseconds == INFINITE) {
    while ((r = ready()) == WAIT_TIMEOUT) hub.changed.wait(lock);
    return r;
  }
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
  while ((r = ready()) == WAIT_TIMEOUT) {
    if (hub.changed.wait_until(lock, deadline) == std::cv_status::timeout) return ready();
  }
  return r;
}

BOOL GetOverlappedResult(HANDLE file, OVERLAPPED* ov, DWORD* transferred, BOOL wait) {
  if (transferred) *transferred = 0;
  if (!ov || !core::LookupHandle(file)) {
    core::SetLastError(ov ? core::ERROR_INVALID_HANDLE : core::ERROR_INVALID_PARAMETER);
    return core::FALSE;
  }
  while (StatusOf(*ov) == STATUS_PENDING) {
    if (!wait) {
      core::SetLastError(core::ERROR_IO_INCOMPLETE);
      return core::FALSE;
    }
    if (ov->hEvent) {
      if (WaitForSingleObject(ov->hEvent, 100) == WAIT_FAILED) return core::FALSE;
    } else {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  }
  const DWORD status = static_cast<DWORD>(StatusOf(*ov));
  if (transferred) *transferred = static_cast<DWORD>(ov->InternalHigh);
  if (status != 0) {
    core::SetLastError(status);
    return core::FALSE;
  }
  return core::TRUE;
}

BOOL RegisterWaitForSingleObject(HANDLE* newWaitObject, HANDLE object, WAITORTIMERCALLBACK callback, void* context,
                                 DWORD milliseconds, DWORD flags) {
  auto s = EventStateOf(object);
  if (!newWaitObject || !callback || milliseconds != INFINITE || flags != WT_EXECUTEONLYONCE || !s) {
    core::SetLastError(s || !object ? core::ERROR_INVALID_PARAMETER : core::ERROR_INVALID_HANDLE);
    return core::FALSE;
  }
  auto w = std::make_shared<RegisteredWait>();
  w->callback = callback;
  w->context = context;
  w->event = s;
  auto& hub = TheHub();
  std::vector<std::shared_ptr<RegisteredWait>> fired;
  {
    std::lock_guard lock(hub.mutex);
    auto& table = Waits();
    *newWaitObject = table.next++;
    table.waits[*newWaitObject] = w;
    s->waits.push_back(w);
    if (s->signaled) fired = TakeWaits(*s);
  }
  RunWaits(fired);
  return core::TRUE;
}

BOOL UnregisterWaitEx(HANDLE waitHandle, HANDLE completionEvent) {
  auto& hub = TheHub();
  std::unique_lock lock(hub.mutex);
  auto& table = Waits();
  auto it = table.waits.find(waitHandle);
  if (it == table.waits.end()) {
    core::SetLastError(core::ERROR_INVALID_HANDLE);
    return core::FALSE;
  }
  std::shared_ptr<RegisteredWait> w = it->second;
  table.waits.erase(it);
  if (auto s = w->event.lock()) std::erase(s->waits, w);
  // Waiting for a callback from inside it would never end.
  if (completionEvent == core::INVALID_HANDLE_VALUE && w->runner != std::this_thread::get_id())
    hub.changed.wait(lock, [&] { return !w->running; });
  return core::TRUE;
}

}  // namespace corvane::platform::comm

namespace corvane::platform::comm::detail {

bool WaitState(EventState& event, DWORD milliseconds) {
  auto& hub = TheHub();
  std::unique_lock lock(hub.mutex);
  auto ready = [&] { return event.signaled; };
  if (milliseconds == INFINITE) hub.changed.wait(lock, ready);
  else hub.changed.wait_for(lock, std::chrono::milliseconds(milliseconds), ready);
  const bool r = event.signaled;
  if (r && !event.manualReset) event.signaled = false;
  return r;
}

}  // namespace corvane::platform::comm::detail
