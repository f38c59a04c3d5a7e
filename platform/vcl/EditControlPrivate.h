// Edit controls are widgets, made in the Gui part of the library
// (EditControl.cpp), which sets this when it is loaded; before, no handle
// can name an edit control.
#pragma once

#include <corvane/platform/core/Messages.h>

namespace corvane::platform::vcl::detail {

extern bool (*ReplaceSel)(core::HWND window, const char* text);

}  // namespace corvane::platform::vcl::detail
