// The line configuration dialog as a user meets it: a real window on a
// display (ctest runs this under Xvfb), filled in and closed by the test.
#include "TapiFixture.h"

#include <QApplication>
#include <QComboBox>
#include <QDialog>
#include <QGuiApplication>
#include <QTimer>

#include <cstring>
#include <functional>

namespace corvane::test {
namespace {

MODEMDEVCFG Config(DWORD device) {
  std::vector<BYTE> buf(sizeof(VARSTRING) + 512);
  auto* v = reinterpret_cast<VARSTRING*>(buf.data());
  v->dwTotalSize = DWORD(buf.size());
  MODEMDEVCFG cfg{};
  EXPECT_EQ(lineGetDevConfig(device, v, "comm/datamodem"), 0);
  std::memcpy(&cfg, buf.data() + v->dwStringOffset, sizeof(cfg));
  return cfg;
}

// Acts on the dialog as soon as it is shown: picks the speaker mode and
// volume, then accepts or cancels it. What the dialog showed is kept.
struct DialogUser {
  int mode, volume;
  bool accept;
  QString title;
  int shownMode = -1, shownVolume = -1;
  void Arm() {
    QTimer::singleShot(20, [this] {
      auto* dialog = qobject_cast<QDialog*>(QApplication::activeModalWidget());
      if (!dialog) return Arm();  // not shown yet
      title = dialog->windowTitle();
      const auto boxes = dialog->findChildren<QComboBox*>();
      if (boxes.size() == 2) {
        shownMode = boxes[0]->currentIndex();
        shownVolume = boxes[1]->currentIndex();
        boxes[0]->setCurrentIndex(mode);
        boxes[1]->setCurrentIndex(volume);
      }
      accept ? dialog->accept() : dialog->reject();
    });
  }
};

class ConfigDialog : public TapiTest {
 protected:
  void SetUp() override {
    TapiTest::SetUp();
    const QString platform = QGuiApplication::platformName();
    if (platform == "offscreen" || platform == "minimal") GTEST_SKIP() << "needs a display (runs under Xvfb)";
  }
};

TEST_F(ConfigDialog, ShowsTheSpeakerSettingsAndStoresWhatTheUserPicks) {
  Party a("a");
  SetLineConfigDialogHandler(nullptr);  // the dialog itself
  DialogUser pick{MDMSPKR_CALLSETUP, MDMVOL_HIGH, true};
  pick.Arm();
  ASSERT_EQ(lineConfigDialog(1, 0, nullptr), 0);
  EXPECT_EQ(pick.title, "Exchange line 200");
  EXPECT_EQ(pick.shownMode, MDMSPKR_DIAL);  // the modem's defaults
  EXPECT_EQ(pick.shownVolume, MDMVOL_LOW);
  MODEMDEVCFG cfg = Config(1);
  EXPECT_EQ(cfg.settings.dwSpeakerMode, DWORD(MDMSPKR_CALLSETUP));
  EXPECT_EQ(cfg.settings.dwSpeakerVolume, DWORD(MDMVOL_HIGH));

  DialogUser cancel{MDMSPKR_OFF, MDMVOL_MEDIUM, false};
  cancel.Arm();
  ASSERT_EQ(lineConfigDialog(1, 0, nullptr), 0);
  EXPECT_EQ(cancel.shownMode, MDMSPKR_CALLSETUP);
  cfg = Config(1);
  EXPECT_EQ(cfg.settings.dwSpeakerMode, DWORD(MDMSPKR_CALLSETUP));
  EXPECT_EQ(cfg.settings.dwSpeakerVolume, DWORD(MDMVOL_HIGH));
}

}  // namespace
}  // namespace corvane::test
