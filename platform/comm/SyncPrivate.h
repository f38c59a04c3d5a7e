// What the devices of this folder need from the event objects.
#pragma once

#include "Sync.h"

#include <atomic>
#include <memory>
#include <vector>

namespace corvane::platform::comm::detail {

struct RegisteredWait;

// Guarded by the one lock of all events (Sync.cpp); touch through the
// functions below only.
struct EventState {
  bool manualReset = true;
  bool signaled = false;
  std::vector<std::shared_ptr<RegisteredWait>> waits;  // told at the next Signal
};

// The state behind an event handle (shared, so that a completing operation
// may outlive the handle), or nullptr for 0 or a handle that is no event.
std::shared_ptr<EventState> EventStateOf(HANDLE event);
void Signal(EventState& event);
void Reset(EventState& event);

// Reads and writes of the OVERLAPPED fields shared between the caller and
// the thread that completes the operation.
inline void MarkPending(OVERLAPPED& ov) {
  std::atomic_ref<uintptr_t>(ov.InternalHigh).store(0, std::memory_order_relaxed);
  std::atomic_ref<uintptr_t>(ov.Internal).store(STATUS_PENDING, std::memory_order_release);
}
inline void MarkDone(OVERLAPPED& ov, DWORD error, DWORD transferred) {
  std::atomic_ref<uintptr_t>(ov.InternalHigh).store(transferred, std::memory_order_relaxed);
  std::atomic_ref<uintptr_t>(ov.Internal).store(error, std::memory_order_release);
}
inline uintptr_t StatusOf(OVERLAPPED& ov) {
  return std::atomic_ref<uintptr_t>(ov.Internal).load(std::memory_order_acquire);
}

}  // namespace corvane::platform::comm::detail
