#include "MessageBox.h"

#include <QApplication>
#include <QGuiApplication>
#include <QMessageBox>

#include <cstdio>
#include <mutex>

namespace corvane::platform::core {

namespace {
std::mutex g_mutex;
TMessageBoxHandler g_handler;

void DefaultMessageBox(const std::string& text) {
  auto* app = qobject_cast<QApplication*>(QCoreApplication::instance());
  const QString platform = QGuiApplication::platformName();
  if (app && platform != "offscreen" && platform != "minimal") {
    QMessageBox::information(nullptr, QCoreApplication::applicationName(), QString::fromStdString(text));
    return;
  }
  std::fprintf(stderr, "%s\n", text.c_str());
}
}  // namespace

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
