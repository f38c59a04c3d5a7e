// The progress timers and the silence settings.
#include "UnitZtVoice.h"

#include <corvane/platform/core/MessageBox.h>

#include <cmath>

namespace corvane::voice {

using namespace corvane::platform;

TTimerPai::TTimerPai(core::HWND Window, core::UINT TimerID) : FWindow(Window), FTimerID(TimerID) {}

TTimerPai::~TTimerPai() { Kill(); }

bool TTimerPai::Start() {
  if (!FWindow) return false;
  core::KillTimer(FWindow, FTimerID);
  if (!FEnabled || FMilliseconds == 0) return true;
  // The tick comes 10 ms early so that the position shown is never behind;
  // short periods stay at 10 ms instead of wrapping round to a huge one.
  uint32_t period = FMilliseconds > 20 ? FMilliseconds - 10 : 10;
  return core::SetTimer(FWindow, FTimerID, period) != 0;
}

void TTimerPai::Kill() {
  if (FWindow) core::KillTimer(FWindow, FTimerID);
}

void TTimerPai::cfSetEnabled(bool Value) {
  if (Value == FEnabled) return;
  FEnabled = Value;
  if (!Value)
    Kill();
  else if (FCanStart)
    Start();
}

void TTimerPai::cfSetTimerCanStart(bool Value) {
  if (Value == FCanStart) return;
  FCanStart = Value;
  if (!Value)
    Kill();
  else if (FEnabled)
    Start();
}

uint32_t TTimerPai::cfGetSecondsInterval() const {
  return static_cast<uint32_t>(std::nearbyint(FMilliseconds / 1000.0));
}

void TTimerPai::cfSetSecondsInterval(uint32_t Value) {
  if (Value > 60) {
    core::ShowMessage("Interval must be between 0 and 60 seconds");
    return;
  }
  FMilliseconds = Value * 1000;
}

void TTimerSilence::cfSetLevel(int32_t Value) {
  if (Value < 0 || Value > 32000) {
    core::ShowMessage("Level must be between 0 and 32000");
    return;
  }
  FLevel = Value;
}

}  // namespace corvane::voice
