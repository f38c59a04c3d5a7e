#include "Messages.h"

#include "Exception.h"

#include <QCoreApplication>
#include <QEvent>
#include <QMetaObject>
#include <QObject>
#include <QPointer>
#include <QThread>
#include <QTimerEvent>

#include <atomic>
#include <map>
#include <mutex>
#include <unordered_map>

namespace corvane::platform::core {

namespace {

std::atomic<WindowExceptionHandler> windowExceptionHandler{nullptr};

constexpr DWORD ERROR_INVALID_WINDOW_HANDLE = 1400;

class PostedMessageEvent : public QEvent {
 public:
  static QEvent::Type EventType() {
    static const QEvent::Type type = static_cast<QEvent::Type>(QEvent::registerEventType());
    return type;
  }
  PostedMessageEvent(UINT msg, WPARAM w, LPARAM l) : QEvent(EventType()), message{msg, w, l, 0} {}
  TMessage message;
};

class WindowObject : public QObject {
 public:
  WindowObject(HWND handle, TWndMethod method) : handle_(handle), method_(std::move(method)) {}

  LRESULT Dispatch(UINT msg, WPARAM w, LPARAM l) {
    TMessage m{msg, w, l, 0};
    // An exception must not unwind through the event loop: what a window
    // procedure (or a host handler inside it) lets escape goes to the
    // application's exception handler, and the message counts as handled.
    try {
      if (method_) method_(m);
    } catch (...) {
      if (auto handler = windowExceptionHandler.load()) handler();
    }
    return m.Result;
  }

  UINT_PTR StartTimer(UINT_PTR id, UINT ms) {
    StopTimer(id);
    int qtId = startTimer(static_cast<int>(ms ? ms : 1), Qt::PreciseTimer);
    if (qtId == 0) return 0;
    timers_[id] = qtId;
    return id;
  }

  bool StopTimer(UINT_PTR id) {
    auto it = timers_.find(id);
    if (it == timers_.end()) return false;
    killTimer(it->second);
    timers_.erase(it);
    return true;
  }

 protected:
  bool event(QEvent* e) override {
    if (e->type() == PostedMessageEvent::EventType()) {
      auto* pm = static_cast<PostedMessageEvent*>(e);
      Dispatch(pm->message.Msg, pm->message.WParam, pm->message.LParam);
      return true;
    }
    return QObject::event(e);
  }

  void timerEvent(QTimerEvent* e) override {
    for (const auto& [id, qtId] : timers_) {
      if (qtId == e->timerId()) {
        Dispatch(WM_TIMER, static_cast<WPARAM>(id), 0);
        return;
      }
    }
  }

 private:
  HWND handle_;
  TWndMethod method_;
  std::map<UINT_PTR, int> timers_;
};

struct WindowTable {
  std::mutex mutex;
  std::unordered_map<HWND, QPointer<WindowObject>> windows;
  HWND next = 0x10000;
};

WindowTable& Windows() {
  static WindowTable* table = new WindowTable;
  return *table;
}

QPointer<WindowObject> Find(HWND h) {
  auto& t = Windows();
  std::lock_guard lock(t.mutex);
  auto it = t.windows.find(h);
  return it == t.windows.end() ? QPointer<WindowObject>() : it->second;
}

}  // namespace

bool IsGuiThread() {
  auto* app = QCoreApplication::instance();
  return app && QThread::currentThread() == app->thread();
}

void SetWindowExceptionHandler(WindowExceptionHandler handler) { windowExceptionHandler.store(handler); }

void RequireApplication() {
  if (!QCoreApplication::instance())
    throw Exception(
        "No application object exists: create the Qt application (QApplication or "
        "QGuiApplication) before any component.");
}

HWND AllocateHWnd(TWndMethod method) {
  RequireApplication();
  auto& t = Windows();
  HWND h;
  {
    std::lock_guard lock(t.mutex);
    h = t.next++;
  }
  auto* obj = new WindowObject(h, std::move(method));
  if (!IsGuiThread()) obj->moveToThread(QCoreApplication::instance()->thread());
  std::lock_guard lock(t.mutex);
  t.windows[h] = obj;
  return h;
}

void DeallocateHWnd(HWND window) {
  QPointer<WindowObject> obj;
  {
    auto& t = Windows();
    std::lock_guard lock(t.mutex);
    auto it = t.windows.find(window);
    if (it == t.windows.end()) return;
    obj = it->second;
    t.windows.erase(it);
  }
  if (!obj) return;
  if (IsGuiThread())
    delete obj.data();  // its timers and posted events go with it
  else
    obj->deleteLater();
}

BOOL IsWindow(HWND window) { return Find(window) ? TRUE : FALSE; }

LRESULT SendMessage(HWND window, UINT msg, WPARAM wParam, LPARAM lParam) {
  QPointer<WindowObject> obj = Find(window);
  if (!obj) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return 0;
  }
  if (QThread::currentThread() == obj->thread()) return obj->Dispatch(msg, wParam, lParam);
  LRESULT result = 0;
  QMetaObject::invokeMethod(
      obj.data(), [&] { result = obj ? obj->Dispatch(msg, wParam, lParam) : 0; },
      Qt::BlockingQueuedConnection);
  return result;
}

BOOL PostMessage(HWND window, UINT msg, WPARAM wParam, LPARAM lParam) {
  QPointer<WindowObject> obj = Find(window);
  if (!obj) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return FALSE;
  }
  QCoreApplication::postEvent(obj.data(), new PostedMessageEvent(msg, wParam, lParam));
  return TRUE;
}

LRESULT DefWindowProc(HWND, UINT msg, WPARAM, LPARAM) {
  switch (msg) {
    case WM_QUERYENDSESSION:
    case WM_QUERYOPEN: return TRUE;
    default: return 0;
  }
}

UINT_PTR SetTimer(HWND window, UINT_PTR id, UINT elapseMs) {
  QPointer<WindowObject> obj = Find(window);
  if (!obj || !IsGuiThread()) {
    SetLastError(obj ? ERROR_INVALID_PARAMETER : ERROR_INVALID_WINDOW_HANDLE);
    return 0;
  }
  return obj->StartTimer(id, elapseMs);
}

BOOL KillTimer(HWND window, UINT_PTR id) {
  QPointer<WindowObject> obj = Find(window);
  if (!obj || !IsGuiThread()) return FALSE;
  return obj->StopTimer(id) ? TRUE : FALSE;
}

}  // namespace corvane::platform::core
