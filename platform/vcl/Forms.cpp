#include "Forms.h"

#include <corvane/platform/core/MessageBox.h>
#include <corvane/platform/core/Messages.h>

#include <QCoreApplication>

namespace corvane::platform::vcl {

TApplication Application;

namespace {
// What a window procedure lets escape goes to the application's handler.
const bool windowExceptionsHandled = [] {
  core::SetWindowExceptionHandler([] { Application.HandleException(nullptr); });
  return true;
}();
}  // namespace

void TApplication::ProcessMessages() {
  if (!core::IsGuiThread()) return;
  QCoreApplication::sendPostedEvents();
  QCoreApplication::processEvents(QEventLoop::AllEvents);
}

void TApplication::HandleException(TObject* Sender) {
  std::exception_ptr p = std::current_exception();
  if (!p) return;
  try {
    std::rethrow_exception(p);
  } catch (const std::exception& e) {
    if (OnException)
      OnException(Sender, e);
    else
      ShowException(e);
  } catch (...) {
    std::runtime_error e("Unknown exception");
    if (OnException)
      OnException(Sender, e);
    else
      ShowException(e);
  }
}

void TApplication::ShowException(const std::exception& E) { core::ShowMessage(E.what()); }

}  // namespace corvane::platform::vcl
