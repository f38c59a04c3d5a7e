#include "EditControl.h"
#include "EditControlPrivate.h"

#include <QPlainTextEdit>
#include <QPointer>
#include <QTextCursor>

#include <map>

namespace corvane::platform::vcl {

namespace {
std::map<core::HWND, QPointer<QPlainTextEdit>>& Controls() {
  static auto* controls = new std::map<core::HWND, QPointer<QPlainTextEdit>>;
  return *controls;
}
}  // namespace

core::HWND EditControlHandle(QPlainTextEdit* edit) {
  if (!edit) return 0;
  for (const auto& [h, e] : Controls())
    if (e == edit) return h;
  core::HWND h = core::AllocateHWnd([](core::TMessage& m) { m.Result = 0; });
  Controls()[h] = edit;
  QObject::connect(edit, &QObject::destroyed, [h] {
    Controls().erase(h);
    core::DeallocateHWnd(h);
  });
  return h;
}

namespace {
bool ReplaceSel(core::HWND window, const char* text) {
  auto it = Controls().find(window);
  if (it == Controls().end() || !it->second || !text) return false;
  QPlainTextEdit* edit = it->second;
  QTextCursor cursor = edit->textCursor();
  cursor.insertText(QString::fromLatin1(text));
  edit->setTextCursor(cursor);
  edit->ensureCursorVisible();
  return true;
}

const bool g_installed = (detail::ReplaceSel = &ReplaceSel, true);
}  // namespace

}  // namespace corvane::platform::vcl
