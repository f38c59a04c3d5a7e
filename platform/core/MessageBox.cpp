#include "MessageBox.h"

#include "Library.h"
#include "MessageBoxPrivate.h"

#include <QCoreApplication>

#include <cstdio>
#include <mutex>

namespace corvane::platform::core {

namespace {
std::mutex g_mutex;
TMessageBoxHandler g_handler;

void DefaultMessageBox(const std::string& text) {
  auto* app = QCoreApplication::instance();
  if (app && app->inherits("QApplication") && LoadFullLibrary() && detail::WidgetMessageBox) {
    detail::WidgetMessageBox(text);
    return;
  }
  std::fprintf(stderr, "%s\n", text.c_str());
}
}  // namespace

void (*detail::WidgetMessageBox)(const std::string& text) = nullptr;

void ShowMessage(const std::string& text) {
  TMessageBoxHandler h;
  {
    std::lock_guard lock(g_mutex);
    h = g_handler;
  }
  if (h)
    h(text);
  else
    DefaultMessageBox(text);
}

TMessageBoxHandler SetMessageBoxHandler(TMessageBoxHandler handler) {
  std::lock_guard lock(g_mutex);
  TMessageBoxHandler old = std::move(g_handler);
  g_handler = std::move(handler);
  return old;
}

}  // namespace corvane::platform::core
