#include "Threads.h"

#include "Forms.h"

#include <corvane/platform/core/Messages.h>

#include <QCoreApplication>
#include <QMetaObject>
#include <QThread>

namespace corvane::platform::vcl {

TThread::TThread(bool CreateSuspended) {
  if (!CreateSuspended) Start();
}

TThread::~TThread() {
  if (thread_.joinable()) {
    if (thread_.get_id() == std::this_thread::get_id()) {
      thread_.detach();  // freed by itself at the end of Run
    } else {
      Terminate();
      WaitFor();
    }
  }
}

void TThread::Start() {
  if (started_) return;
  started_ = true;
  thread_ = std::thread([this] { Run(); });
}

void TThread::Run() {
  try {
    Execute();
  } catch (...) {
    // An exception that escapes Execute ends the thread, as in the framework.
  }
  if (OnTerminate) Synchronize([this] { OnTerminate(this); });
  finished_ = true;
  if (FreeOnTerminate) delete this;
}

int32_t TThread::WaitFor() {
  if (!started_) return ReturnValue;
  if (core::IsGuiThread()) {
    while (!finished_) {
      QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
      QThread::usleep(200);
    }
  }
  if (thread_.joinable() && thread_.get_id() != std::this_thread::get_id()) thread_.join();
  return ReturnValue;
}

void TThread::Synchronize(const std::function<void()>& Method) { Synchronize(this, Method); }

void TThread::Synchronize(TThread*, const std::function<void()>& Method) {
  auto* app = QCoreApplication::instance();
  if (!app || QThread::currentThread() == app->thread()) {
    Method();
    return;
  }
  QMetaObject::invokeMethod(app, Method, Qt::BlockingQueuedConnection);
}

}  // namespace corvane::platform::vcl
