// The clipboard stand-in: CF_BITMAP, CF_DIB and CF_PALETTE over QClipboard,
// with the clipboard-viewer chain of Windows.
//
// Bitmaps put on the clipboard become a QImage there, so other programs see
// them; reading gives a bitmap (or a packed DIB in global memory) made from
// the clipboard's current image, owned by the clipboard until it changes.
// The first window of the viewer chain gets WM_DRAWCLIPBOARD (sent
// synchronously, on the GUI thread) whenever the clipboard's content changes,
// also when another program changes it; each viewer passes it on to the next
// one it stored. SetClipboardViewer sends WM_DRAWCLIPBOARD to the new first
// viewer at once, as Windows does.
#pragma once

#include "GdiTypes.h"

#include <cstddef>

namespace corvane::platform::gdi {

// Global memory, as CF_DIB data is held.
enum : UINT { GMEM_FIXED = 0, GMEM_MOVEABLE = 2, GMEM_ZEROINIT = 0x40, GHND = 0x42 };
HGLOBAL GlobalAlloc(UINT flags, size_t bytes);
void* GlobalLock(HGLOBAL memory);
BOOL GlobalUnlock(HGLOBAL memory);
size_t GlobalSize(HGLOBAL memory);
HGLOBAL GlobalFree(HGLOBAL memory);

BOOL OpenClipboard(core::HWND owner);
BOOL CloseClipboard();
BOOL EmptyClipboard();
// The clipboard takes ownership of data (an HBITMAP for CF_BITMAP, an
// HGLOBAL packed DIB for CF_DIB, an HPALETTE for CF_PALETTE).
core::HANDLE SetClipboardData(UINT format, core::HANDLE data);
// Data owned by the clipboard, valid until it changes; 0 when absent.
core::HANDLE GetClipboardData(UINT format);
BOOL IsClipboardFormatAvailable(UINT format);

core::HWND SetClipboardViewer(core::HWND viewer);
BOOL ChangeClipboardChain(core::HWND remove, core::HWND next);
core::HWND GetClipboardViewer();

}  // namespace corvane::platform::gdi
