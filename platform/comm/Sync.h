// Event objects, waits and overlapped results.
//
// Events are kernel objects (one CloseHandle for all handles) with the
// manual- and auto-reset behaviour of Windows events. Overlapped operations
// of the devices in this folder keep their state in the caller's OVERLAPPED
// record: Internal holds STATUS_PENDING while the operation runs and the
// Windows error code of the outcome afterwards (0 for success),
// InternalHigh the number of bytes transferred; the record's event is reset
// when the operation starts and set when it completes.
#pragma once

#include <corvane/platform/core/Files.h>

namespace corvane::platform::comm {

using core::BOOL;
using core::DWORD;
using core::HANDLE;
using core::OVERLAPPED;

enum : DWORD {
  WAIT_OBJECT_0 = 0,
  WAIT_ABANDONED_0 = 0x80,
  WAIT_TIMEOUT = 258,
  WAIT_FAILED = 0xFFFFFFFFu,
  INFINITE = 0xFFFFFFFFu,
  STATUS_PENDING = 0x103,
  MAXIMUM_WAIT_OBJECTS = 64,
};

// Security attributes and names are not supported; pass nullptr.
HANDLE CreateEvent(void* attributes, BOOL manualReset, BOOL initialState, const char* name);
BOOL SetEvent(HANDLE event);
BOOL ResetEvent(HANDLE event);

DWORD WaitForSingleObject(HANDLE object, DWORD milliseconds);
// Waits for any one (waitAll false) or all of the events; the result is
// WAIT_OBJECT_0 + index of the first signalled one, WAIT_TIMEOUT or WAIT_FAILED.
DWORD WaitForMultipleObjects(DWORD count, const HANDLE* handles, BOOL waitAll, DWORD milliseconds);

// The outcome of an overlapped operation. With wait false and the operation
// still running: FALSE with ERROR_IO_INCOMPLETE.
BOOL GetOverlappedResult(HANDLE file, OVERLAPPED* overlapped, DWORD* transferred, BOOL wait);
// Cancels every operation of the calling program on the handle; each
// completes with ERROR_OPERATION_ABORTED (keeping the bytes transferred so far).
BOOL CancelIo(HANDLE file);

// Registered waits, as far as the ports need them: a callback told once when
// an event is set, so that a device's completion can be handed to the GUI
// thread (by PostMessage) without a thread of the caller's own waiting for
// it. Only WT_EXECUTEONLYONCE and INFINITE are supported. The callback runs
// on the thread that sets the event, or on the registering thread at once
// when the event is set already; it must be short and must not register or
// unregister waits itself. A wait that has fired still has to be
// unregistered.
using WAITORTIMERCALLBACK = void (*)(void* context, BOOL timerOrWaitFired);
enum : DWORD { WT_EXECUTEDEFAULT = 0x0, WT_EXECUTEONLYONCE = 0x8 };
BOOL RegisterWaitForSingleObject(HANDLE* newWaitObject, HANDLE object, WAITORTIMERCALLBACK callback, void* context,
                                 DWORD milliseconds, DWORD flags);
// Ends a registered wait. With completionEvent INVALID_HANDLE_VALUE it
// returns only when a callback of the wait that is running has returned;
// with 0 it does not wait.
BOOL UnregisterWaitEx(HANDLE waitHandle, HANDLE completionEvent);

}  // namespace corvane::platform::comm
