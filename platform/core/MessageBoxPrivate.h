// The message box of a widget application lives in the Gui part of the
// library (MessageBoxGui.cpp), which sets this when it is loaded.
#pragma once

#include <string>

namespace corvane::platform::core::detail {

// Shows the text in a QMessageBox, or on stderr when there is no real display.
extern void (*WidgetMessageBox)(const std::string& text);

}  // namespace corvane::platform::core::detail
