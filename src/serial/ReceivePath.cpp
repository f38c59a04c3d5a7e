// ZtSerialPort: the polling timer, the read step and WaitResponse.
#include "UnitZtSerialPort.h"

#include <corvane/platform/vcl/EditControl.h>
#include <corvane/platform/vcl/Forms.h>

#include <algorithm>
#include <chrono>
#include <cstring>

namespace corvane::serial {

using namespace corvane::platform;
using namespace corvane::platform::comm;

namespace {
constexpr core::UINT_PTR kPollTimerId = 1;
constexpr uint32_t kPollIntervalMs = 50;
constexpr DWORD kWaitResponseReadMs = 50;
// While full chunks keep coming, a tick goes on taking them for at most this
// long, waiting a little for each next one.
constexpr auto kBacklogBudget = std::chrono::milliseconds(20);
constexpr DWORD kBacklogWaitMs = 2;
}  // namespace

void ZtSerialPort::cfWndProc(TMessage& Message) {
  if (Message.Msg == core::WM_TIMER && Message.WParam == kPollTimerId) {
    try {
      cfOnInternalTimerEvent(this);
    } catch (...) {
      FBusy = false;
      vcl::Application.HandleException(this);
    }
    return;
  }
  cfDefaultHandler(Message);
}

// --- timer on and off -----------------------------------------------------

bool ZtSerialPort::cfTimerNeeded() const {
  if (cfGetDM() || cfDestroying()) return false;
  const bool receiveJob = FMonitorReceiveData && FIsOpened;
  const bool userJob = FTimerEnabled && FTimerInterval > 0 && FOnTimer;
  return receiveJob || userJob;
}

void ZtSerialPort::cfUpdateTimer() { cfSetPollTimer(cfTimerNeeded()); }

void ZtSerialPort::cfSetPollTimer(bool On) {
  if (On == FPollTimerOn) return;
  if (On) FPollTimerOn = core::SetTimer(WindowHandle(), kPollTimerId, kPollIntervalMs) != 0;
  else {
    core::KillTimer(WindowHandle(), kPollTimerId);
    FPollTimerOn = false;
  }
}

void ZtSerialPort::SetMonitorReceiveData(bool Value) {
  if (Value == FMonitorReceiveData) return;
  FMonitorReceiveData = Value;
  // Switching off purges the transmit side. A read still outstanding is
  // kept: the next read step collects it, so no received byte is lost.
  if (!Value && !cfGetDM() && FIsOpened) FlushBuffers(false, true);
  cfUpdateTimer();
}

void ZtSerialPort::SetTimerEnabled(bool Value) {
  if (Value == FTimerEnabled) return;
  FTimerEnabled = Value;
  if (Value) FElapsed = 0;
  cfUpdateTimer();
}

void ZtSerialPort::SetTimerInterval(uint32_t Value) {
  FTimerInterval = Value;
  FElapsed = 0;
  cfUpdateTimer();
}

void ZtSerialPort::SetOnTimer(TNotifyEvent Handler) {
  FOnTimer = std::move(Handler);
  cfUpdateTimer();
}

void ZtSerialPort::TimerRestart() {
  FElapsed = 0;
  SetTimerEnabled(true);
}

// --- the tick -------------------------------------------------------------

void ZtSerialPort::cfOnInternalTimerEvent(TObject*) {
  if (FTimerInterval > 0) FElapsed += kPollIntervalMs;
  if (FBusy) return;
  FBusy = true;
  struct Clear {
    bool& flag;
    ~Clear() { flag = false; }
  } clear{FBusy};
  if (FTimerEnabled && FTimerInterval > 0 && FElapsed >= FTimerInterval && FOnTimer && !cfDestroying()) {
    FElapsed = 0;
    TNotifyEvent handler = FOnTimer;  // the handler may replace itself
    handler(this);
  }
  cfReceiveStep();
}

void ZtSerialPort::cfReceiveStep() {
  // A full read means more is waiting: take further chunks in this tick
  // (each one its own OnReceiveData) for a short while instead of one per 50 ms.
  uint32_t waitMs = 0;
  const auto budgetEnd = std::chrono::steady_clock::now() + kBacklogBudget;
  while (std::chrono::steady_clock::now() < budgetEnd) {
    if (!FMonitorReceiveData || !FIsOpened || !OnReceiveData || !FReadBuffer || cfDestroying()) return;
    uint32_t count = 0;
    int32_t result;
    try {
      // The tick hardly waits: the device completes the read in the
      // background and a later tick collects it, so the GUI thread is not
      // held and the ticks keep their 50 ms pace.
      result = cfReadData(FMaxReceiveSize, count, waitMs);
    } catch (...) {
      result = -1;
    }
    if (result != 0) return cfStopMonitoring(result);
    if (count == 0) return;
    if (!cfDeliver(count)) return cfStopMonitoring(-1);
    if (count < FMaxReceiveSize) break;
    waitMs = kBacklogWaitMs;
  }
  // Keep a read outstanding between ticks so that the device fills it meanwhile.
  if (FMonitorReceiveData && FIsOpened && FReadBuffer && FSurplus.empty()) {
    if (int32_t r = cfStartRead(FMaxReceiveSize)) cfStopMonitoring(r);
  }
}

// Hands a chunk in the read buffer to BufferIn, OnReceiveData and the display
// handle; false when the host's code raised.
bool ZtSerialPort::cfDeliver(uint32_t Count) {
  try {
    FElapsed = 0;
    if (FBufferIn->Enabled()) FBufferIn->cfReceive(FReadBuffer.get(), Count);
    uint32_t display = 0;
    TReceiveDataEvent handler = OnReceiveData;  // the handler may replace itself
    handler(this, FReadBuffer.get(), Count, display);
    if (display != 0) vcl::EditReplaceSel(display, reinterpret_cast<const char*>(FReadBuffer.get()));
    return true;
  } catch (...) {
    return false;
  }
}

// After a failure of the receive path: monitoring off, the host told.
void ZtSerialPort::cfStopMonitoring(int32_t Error) {
  SetMonitorReceiveData(false);
  cfRaiseError(Error);
}

// --- the read step --------------------------------------------------------

int32_t ZtSerialPort::cfReadData(uint32_t MaxSize, uint32_t& Count, uint32_t WaitMs) {
  Count = 0;
  if (int32_t r = cfCheckPortState()) return r;
  MaxSize = std::min(MaxSize, FMaxReceiveSize);
  if (!FReadBuffer || MaxSize == 0) return 0;
  if (!FSurplus.empty()) {
    const auto n = static_cast<uint32_t>(std::min<size_t>(MaxSize, FSurplus.size()));
    std::copy_n(FSurplus.begin(), n, FReadBuffer.get());
    FSurplus.erase(FSurplus.begin(), FSurplus.begin() + n);
    FReadBuffer[n] = 0;
    Count = n;
    return 0;
  }
  if (int32_t r = cfStartRead(MaxSize)) return r;
  switch (WaitForMultipleObjects(2, FWaitList, core::FALSE, WaitMs)) {
    case WAIT_FAILED: Close(); return 507;
    case WAIT_OBJECT_0: Close(); return 505;  // EV_ERR: frame, overrun or parity error
    case WAIT_OBJECT_0 + 1: return cfCollectRead(MaxSize, Count);
    case WAIT_TIMEOUT: return 0;
    default: return -1;
  }
}

// Starts a read when none is outstanding.
int32_t ZtSerialPort::cfStartRead(uint32_t MaxSize) {
  if (!FReadReady) return 0;
  DWORD n = 0;
  if (!ReadFile(FHandle, FReadBuffer.get(), MaxSize, &n, &FReadOv)) {
    const DWORD err = core::GetLastError();
    if (err == core::ERROR_INVALID_HANDLE) {
      Close();
      return 504;
    }
    if (err != core::ERROR_IO_PENDING) {
      Close();
      return 507;
    }
  }
  // Done at once or pending: either way the read event tells.
  FReadReady = false;
  return 0;
}

int32_t ZtSerialPort::cfCollectRead(uint32_t MaxSize, uint32_t& Count) {
  DWORD n = 0;
  if (!GetOverlappedResult(FHandle, &FReadOv, &n, core::FALSE)) {
    const DWORD err = core::GetLastError();
    if (err == core::ERROR_IO_INCOMPLETE) return 0;
    if (err == core::ERROR_OPERATION_ABORTED) {  // purged: nothing to deliver
      FReadReady = true;
      return 0;
    }
    Close();
    return err == core::ERROR_INVALID_HANDLE ? 504 : 507;
  }
  FReadReady = true;
  // A read started for more than this step asks for (the timer's read,
  // completing inside WaitResponse) leaves the rest for the next step.
  if (n > MaxSize) {
    FSurplus.insert(FSurplus.end(), FReadBuffer.get() + MaxSize, FReadBuffer.get() + n);
    n = MaxSize;
  }
  FReadBuffer[n] = 0;
  Count = n;
  return 0;
}

// After a purge of the receive side: the outstanding read has been aborted;
// take its outcome so that the read record is free again.
void ZtSerialPort::cfAbortRead() {
  if (FReadReady || !FHandle) return;
  DWORD n = 0;
  GetOverlappedResult(FHandle, &FReadOv, &n, core::TRUE);
  FReadReady = true;
}

int32_t ZtSerialPort::WaitResponse(std::string& Response, uint32_t Size, uint32_t TimeOut) {
  Response.clear();
  if (Size == 0 || Size > FMaxReceiveSize || TimeOut == 0) return -10;
  const bool wasBusy = FBusy;
  FBusy = true;
  struct Restore {
    bool& flag;
    bool value;
    ~Restore() { flag = value; }
  } restore{FBusy, wasBusy};
  using Clock = std::chrono::steady_clock;
  const auto deadline = Clock::now() + std::chrono::milliseconds(TimeOut);
  uint32_t remaining = Size;
  while (Clock::now() < deadline) {
    uint32_t count = 0;
    if (int32_t r = cfReadData(remaining, count, kWaitResponseReadMs)) return r;
    if (count > 0) {
      const char* chunk = reinterpret_cast<const char*>(FReadBuffer.get());
      Response.append(chunk, strnlen(chunk, count));
      if (count >= remaining) return 0;
      remaining -= count;
    }
    vcl::Application.ProcessMessages();
  }
  return 511;
}

}  // namespace corvane::serial
