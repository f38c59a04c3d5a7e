// Kernel handles: files, devices and other system objects are numbered
// HANDLE values, as on Windows, so that one CloseHandle works for all of them.
// A stand-in registers its own object kind (a comm device, an event ...) by
// deriving from KernelObject.
#pragma once

#include "WinTypes.h"

#include <memory>

namespace corvane::platform::core {

class KernelObject {
 public:
  virtual ~KernelObject() = default;
  // The POSIX descriptor behind the object, or -1.
  virtual int Fd() const { return -1; }
  // Called by CloseHandle before the object is destroyed; false fails the close.
  virtual bool Close() { return true; }
  // ReadFile/WriteFile on this object; overlapped is the caller's OVERLAPPED
  // (nullptr for a synchronous call). The default works on Fd().
  virtual BOOL Read(void* buffer, DWORD count, DWORD* done, struct OVERLAPPED* overlapped);
  virtual BOOL Write(const void* buffer, DWORD count, DWORD* done, struct OVERLAPPED* overlapped);
};

// Takes ownership of the object and returns its new handle (never 0 or -1).
HANDLE RegisterHandle(std::unique_ptr<KernelObject> object);
// The object of a handle, or nullptr (last error ERROR_INVALID_HANDLE).
KernelObject* LookupHandle(HANDLE handle);
template <class T>
T* LookupHandleAs(HANDLE handle) {
  return dynamic_cast<T*>(LookupHandle(handle));
}
// Closes and frees the object; FALSE with ERROR_INVALID_HANDLE for an unknown one.
BOOL CloseHandle(HANDLE handle);

}  // namespace corvane::platform::core
