// Edit controls as text sinks with a window handle: a QPlainTextEdit gets a
// handle, and EM_REPLACESEL on that handle inserts text at the control's
// caret, as a Windows edit control does. The handle fits 32 bits, so it can
// travel in the components' Cardinal handle arguments.
#pragma once

#include <corvane/platform/core/Messages.h>

class QPlainTextEdit;

namespace corvane::platform::vcl {

constexpr core::UINT EM_REPLACESEL = 0x00C2;

// The control's handle (the same one on every call); it goes away with the widget.
core::HWND EditControlHandle(QPlainTextEdit* edit);
// EM_REPLACESEL: inserts the zero-terminated text (its bytes read as
// Latin-1) at the caret of the control behind the handle and scrolls it into
// view. False when the handle names no edit control. GUI thread only.
bool EditReplaceSel(core::HWND window, const char* text);

}  // namespace corvane::platform::vcl
