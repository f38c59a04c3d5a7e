// The default message box of a widget application (the Gui part).
#include "MessageBoxPrivate.h"

#include <QApplication>
#include <QGuiApplication>
#include <QMessageBox>

#include <cstdio>

namespace corvane::platform::core {

namespace {
void ShowInWidgets(const std::string& text) {
  auto* app = qobject_cast<QApplication*>(QCoreApplication::instance());
  const QString platform = QGuiApplication::platformName();
  if (app && platform != "offscreen" && platform != "minimal") {
    QMessageBox::information(nullptr, QCoreApplication::applicationName(), QString::fromStdString(text));
    return;
  }
  std::fprintf(stderr, "%s\n", text.c_str());
}

const bool g_installed = (detail::WidgetMessageBox = &ShowInWidgets, true);
}  // namespace

}  // namespace corvane::platform::core
