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

}  // namespace corvane::platform::comm
