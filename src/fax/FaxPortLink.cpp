// The fax's own link: its ZtI modem port on the linked phone's call, and
// the two timers on a hidden window of the GUI thread.
#include "FaxPrivate.h"

#include <corvane/platform/core/Messages.h>
#include <corvane/platform/vcl/Forms.h>

#include <chrono>

namespace corvane::fax {

namespace core = platform::core;

ZtFax::TPortLink::TPortLink(ZtI& Port) : port(Port) {
  window = core::AllocateHWnd([this](core::TMessage& m) { cfWndProc(m); });
  port.OnReceiveData = [this](TObject*, void*, uint32_t, uint32_t& DisplayHandle) {
    DisplayHandle = 0;
    if (OnData) OnData();
  };
  port.OnError = [this](TObject*, int32_t Error) {
    if (OnError) OnError(Error);
  };
}

ZtFax::TPortLink::~TPortLink() {
  port.OnReceiveData = nullptr;
  port.OnError = nullptr;
  core::DeallocateHWnd(window);
}

int32_t ZtFax::TPortLink::LinkAttach(telephony::ZtPhone* Phone) {
  phone = Phone;
  if (!Phone) return errFaxNotLinked;
  return Phone->Passthrough(true);
}

int32_t ZtFax::TPortLink::LinkOpen() {
  port.SetLinkedTo(phone);
  return port.IsOpened() ? 0 : port.Open();
}

void ZtFax::TPortLink::LinkClose() {
  if (port.IsOpened()) port.Close();
}

uint64_t ZtFax::TPortLink::LinkNow() {
  using namespace std::chrono;
  return uint64_t(duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
}

void ZtFax::TPortLink::LinkStartTimer(TFaxTimer Timer, uint32_t Ms) {
  core::SetTimer(window, kTimerBase + Timer, Ms == 0 ? 1 : Ms);
}

void ZtFax::TPortLink::LinkStopTimer(TFaxTimer Timer) { core::KillTimer(window, kTimerBase + Timer); }

// The timers are one-shot: each is stopped before its handler runs.
void ZtFax::TPortLink::cfWndProc(core::TMessage& m) {
  if (m.Msg != core::WM_TIMER || m.WParam < kTimerBase || m.WParam > kTimerBase + ftPace) {
    m.Result = core::DefWindowProc(window, m.Msg, m.WParam, m.LParam);
    return;
  }
  const auto timer = TFaxTimer(m.WParam - kTimerBase);
  core::KillTimer(window, m.WParam);
  try {
    if (OnTimer) OnTimer(timer);
  } catch (...) {
    platform::vcl::Application.HandleException(nullptr);
  }
}

}  // namespace corvane::fax
