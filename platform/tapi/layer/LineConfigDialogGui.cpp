// The default dialog of lineConfigDialog on Qt Widgets (the Gui part).
#include "TapiLayerPrivate.h"

#include <QApplication>
#include <QComboBox>
#include <QDialog>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QGuiApplication>

namespace corvane::platform::tapi {

namespace {

bool SpeakerDialog(DWORD, HWND, const std::string& lineName, ModemSpeakerSettings& settings) {
  auto* app = qobject_cast<QApplication*>(QCoreApplication::instance());
  const QString platform = QGuiApplication::platformName();
  if (!app || platform == "offscreen" || platform == "minimal") return false;
  QDialog dialog;
  dialog.setWindowTitle(QString::fromStdString(lineName));
  auto* form = new QFormLayout(&dialog);
  auto* mode = new QComboBox(&dialog);
  mode->addItems({"Off", "On while dialling", "Always on", "On until connected"});
  mode->setCurrentIndex(int(settings.speakerMode));
  auto* volume = new QComboBox(&dialog);
  volume->addItems({"Low", "Medium", "High"});
  volume->setCurrentIndex(int(settings.speakerVolume));
  form->addRow("Speaker", mode);
  form->addRow("Volume", volume);
  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, &dialog);
  QObject::connect(buttons, &QDialogButtonBox::accepted, &dialog, &QDialog::accept);
  QObject::connect(buttons, &QDialogButtonBox::rejected, &dialog, &QDialog::reject);
  form->addRow(buttons);
  if (dialog.exec() != QDialog::Accepted) return false;
  settings.speakerMode = DWORD(mode->currentIndex());
  settings.speakerVolume = DWORD(volume->currentIndex());
  return true;
}

const bool g_installed = (detail::ModemSpeakerDialog = &SpeakerDialog, true);

}  // namespace

}  // namespace corvane::platform::tapi
