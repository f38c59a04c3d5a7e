// The simple modal message box that setters use for out-of-range values.
// The handler is replaceable (tests capture the text); the default shows a
// QMessageBox when a widget application with a real display runs, otherwise
// it writes the text to stderr.
#pragma once

#include <functional>
#include <string>

namespace corvane::platform::core {

using TMessageBoxHandler = std::function<void(const std::string& text)>;

void ShowMessage(const std::string& text);
// Installs a handler (an empty one restores the default); returns the previous one.
TMessageBoxHandler SetMessageBoxHandler(TMessageBoxHandler handler);

}  // namespace corvane::platform::core
