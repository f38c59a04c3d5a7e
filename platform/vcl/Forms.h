// The application object: message processing and the global exception
// handler, over the Qt application the host created.
#pragma once

#include "Classes.h"

#include <exception>
#include <functional>

namespace corvane::platform::vcl {

using TExceptionEvent = std::function<void(TObject* Sender, const std::exception& E)>;

class TApplication {
 public:
  // Handles the pending events of the GUI thread (also timers and posted
  // messages), then returns. Does nothing off the GUI thread.
  void ProcessMessages();
  // Call inside a catch block: passes the exception being handled to
  // OnException when assigned, else shows its text in the message box.
  void HandleException(TObject* Sender);
  void ShowException(const std::exception& E);

  TExceptionEvent OnException;
};

// The one application object, as the framework's global variable.
extern TApplication Application;

}  // namespace corvane::platform::vcl
