// Hidden windows, window messages and timers on the GUI thread.
//
// A window is a small Qt object living on the thread of the application
// object (the GUI thread) with a procedure that receives TMessage records.
// SendMessage runs the procedure synchronously: directly on the GUI thread,
// and from any other thread by a blocking hand-over to the GUI thread.
// PostMessage queues the message in the Qt event loop. SetTimer sends
// WM_TIMER with the timer id as WParam at the set interval.
#pragma once

#include "WinTypes.h"

#include <functional>

namespace corvane::platform::core {

struct TMessage {
  UINT Msg = 0;
  WPARAM WParam = 0;
  LPARAM LParam = 0;
  LRESULT Result = 0;
};

enum : UINT {
  WM_NULL = 0x0000,
  WM_DESTROY = 0x0002,
  WM_SETTEXT = 0x000C,
  WM_CLOSE = 0x0010,
  WM_QUERYENDSESSION = 0x0011,
  WM_QUERYOPEN = 0x0013,
  WM_TIMER = 0x0113,
  WM_DRAWCLIPBOARD = 0x0308,
  WM_CHANGECBCHAIN = 0x030D,
  WM_USER = 0x0400,
};

using TWndMethod = std::function<void(TMessage&)>;

// Creates a hidden window whose procedure is `method` (the utility-window
// allocator). Raises vcl::Exception (core::Exception) when no application
// object exists.
HWND AllocateHWnd(TWndMethod method);
// Destroys the window and its timers; pending posted messages are dropped.
void DeallocateHWnd(HWND window);
BOOL IsWindow(HWND window);

LRESULT SendMessage(HWND window, UINT msg, WPARAM wParam, LPARAM lParam);
// FALSE with ERROR_INVALID_HANDLE (1400) for a window that does not exist.
BOOL PostMessage(HWND window, UINT msg, WPARAM wParam, LPARAM lParam);
// The default procedure: TRUE for WM_QUERYENDSESSION and WM_QUERYOPEN, 0 otherwise.
LRESULT DefWindowProc(HWND window, UINT msg, WPARAM wParam, LPARAM lParam);

// Starts or restarts timer `id` of the window; returns id, or 0 on failure.
// Must be called on the GUI thread.
UINT_PTR SetTimer(HWND window, UINT_PTR id, UINT elapseMs);
BOOL KillTimer(HWND window, UINT_PTR id);

// True on the thread that owns the application object.
bool IsGuiThread();
// Raises vcl::Exception (core::Exception) with a clear text when no
// application object exists.
void RequireApplication();

// Where an exception that a window procedure lets escape goes: the message
// then counts as handled. platform/vcl installs its application object's
// HandleException; with no handler the exception is dropped.
using WindowExceptionHandler = void (*)();
void SetWindowExceptionHandler(WindowExceptionHandler handler);

}  // namespace corvane::platform::core
