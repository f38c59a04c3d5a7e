// ZtSerialPort: the receive path (reads posted to the hidden window as they
// complete, and the 50 ms tick), the read step and WaitResponse.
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
// A read's completion, posted by the device's thread (the port's own
// message: 0x590 and 0x591 belong to the phone and the fax).
constexpr core::UINT kReadReadyMsg = core::WM_USER + 0x192;
// How long a chunk gathers after its first bytes: long enough for a modem's
// echo and answer to come as one, short enough that a line that never
// pauses is delivered at once (a byte every 4 ms at 2400 bit/s). A chunk
// that fills up ends at once.
constexpr DWORD kGatherMs = 5;
// A first read that brings this much already is a fast line's, not a
// modem's answer: it goes out without gathering.
constexpr DWORD kGatherBelow = 256;
// A read waiting for a first byte ends empty after this long and is
// started again; nothing depends on it.
constexpr DWORD kFirstByteMs = 60000;
constexpr DWORD kWaitResponseReadMs = 50;

// Both phases end at once when the read is full.
constexpr COMMTIMEOUTS CPhaseTimeouts[] = {
    {MAXDWORD, MAXDWORD, kFirstByteMs, 0, 0},  // rpFirstByte: ends with the first bytes
    {0, 0, kGatherMs, 0, 0},                   // rpGather: ends kGatherMs after it began
};

// Runs on the thread that completes the read: only hands it over.
void PostReadReady(void* Window, BOOL) {
  core::PostMessage(reinterpret_cast<core::HWND>(Window), kReadReadyMsg, 0, 0);
}
}  // namespace

void ZtSerialPort::cfWndProc(TMessage& Message) {
  const bool tick = Message.Msg == core::WM_TIMER && Message.WParam == kPollTimerId;
  if (!tick && Message.Msg != kReadReadyMsg) return cfDefaultHandler(Message);
  if (tick) cfOnInternalTimerEvent(this);
  else cfOnReadReady();
}

// A handler's exception ends the receive step it was in.
void ZtSerialPort::cfWndProcFailed() { FBusy = false; }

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
  // Switching on starts the first read now rather than at the next tick.
  if (Value) cfKickReceive();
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

// --- readiness ------------------------------------------------------------

// Has the event's next completion posted to the hidden window.
void ZtSerialPort::cfWatch(HANDLE Event, HANDLE& Wait) {
  cfUnwatch(Wait, false);
  if (!RegisterWaitForSingleObject(&Wait, Event, &PostReadReady, reinterpret_cast<void*>(WindowHandle()), INFINITE,
                                   WT_EXECUTEONLYONCE))
    Wait = 0;  // the tick still finds the data
}

void ZtSerialPort::cfUnwatch(HANDLE& Wait, bool WaitForCallback) {
  if (Wait) UnregisterWaitEx(Wait, WaitForCallback ? core::INVALID_HANDLE_VALUE : 0);
  Wait = 0;
}

// Has the receive step run soon, as after a completion.
void ZtSerialPort::cfKickReceive() {
  if (cfReceiving()) core::PostMessage(WindowHandle(), kReadReadyMsg, 0, 0);
}

// The end of a busy stretch: a completion that came meanwhile was left
// alone and is looked at now.
void ZtSerialPort::cfEndBusy(bool WasBusy) {
  FBusy = WasBusy;
  if (WasBusy || !FReadyPending) return;
  FReadyPending = false;
  cfKickReceive();
}

void ZtSerialPort::cfOnReadReady() {
  if (FBusy) {
    FReadyPending = true;
    return;
  }
  FBusy = true;
  struct End {
    ZtSerialPort& port;
    ~End() { port.cfEndBusy(false); }
  } end{*this};
  cfReceiveStep();
}

// --- the tick -------------------------------------------------------------

void ZtSerialPort::cfOnInternalTimerEvent(TObject*) {
  if (FTimerInterval > 0) FElapsed += kPollIntervalMs;
  if (FBusy) return;
  FBusy = true;
  struct End {
    ZtSerialPort& port;
    ~End() { port.cfEndBusy(false); }
  } end{*this};
  if (FTimerEnabled && FTimerInterval > 0 && FElapsed >= FTimerInterval && FOnTimer && !cfDestroying()) {
    FElapsed = 0;
    TNotifyEvent handler = FOnTimer;  // the handler may replace itself
    handler(this);
  }
  cfReceiveStep();
}

bool ZtSerialPort::cfReceiving() const {
  return FMonitorReceiveData && FIsOpened && OnReceiveData && FReadBuffer && !cfGetDM() && !cfDestroying();
}

// Takes a finished chunk if there is one and keeps a read outstanding, so
// that the device's next completion is posted; never waits.
void ZtSerialPort::cfReceiveStep() {
  if (!cfReceiving()) return;
  uint32_t count = 0;
  int32_t result;
  try {
    result = cfReadData(FMaxReceiveSize, count, 0);
  } catch (...) {
    result = errFailed;
  }
  if (result != 0) return cfStopMonitoring(result);
  if (count > 0 && !cfDeliver(count)) return cfStopMonitoring(errFailed);
  if (!cfReceiving()) return;
  // Bytes left over by WaitResponse come next, without waiting for a device.
  if (!FSurplus.empty()) return cfKickReceive();
  if (FReadReady) {
    if (int32_t r = cfStartRead(rpFirstByte, 0, FMaxReceiveSize)) cfStopMonitoring(r);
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

// Gives a finished chunk of at most MaxSize bytes in the read buffer, or
// Count 0 when none finished within WaitMs (0: look, do not wait). The
// first read of a chunk ends as soon as bytes are there; unless they fill
// the chunk, a second read adds what follows in the next kGatherMs, or
// until the chunk is full.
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
  using Clock = std::chrono::steady_clock;
  const auto deadline = Clock::now() + std::chrono::milliseconds(WaitMs);
  for (;;) {
    if (FReadReady) {
      if (int32_t r = cfStartRead(rpFirstByte, 0, MaxSize)) return r;
    }
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    const DWORD waitMs = static_cast<DWORD>(std::max<long long>(left, 0));
    switch (WaitForMultipleObjects(2, FWaitList, core::FALSE, waitMs)) {
      case WAIT_FAILED: Close(); return errPortRead;
      case WAIT_OBJECT_0: Close(); return errPortLineError;  // EV_ERR: frame, overrun or parity error
      case WAIT_OBJECT_0 + 1:
        if (int32_t r = cfCollectRead(MaxSize, Count)) return r;
        if (Count > 0) return 0;
        // Gathering now (a gathering that filled the chunk at once is taken
        // at once too), or an empty read that the next step starts again.
        if (waitMs == 0 && FReadPhase != rpGather) return 0;
        break;
      case WAIT_TIMEOUT: return 0;  // the read stays outstanding for the next step
      default: return errFailed;
    }
  }
}

// Starts a read of Size bytes at Offset of the read buffer with the
// timeouts of its phase, and has its completion posted.
int32_t ZtSerialPort::cfStartRead(TReadPhase Phase, uint32_t Offset, uint32_t Size) {
  if (!FReadReady) return 0;
  if (FTimeoutsPhase != Phase) {
    if (!SetCommTimeouts(FHandle, &CPhaseTimeouts[Phase])) {
      Close();
      return core::GetLastError() == core::ERROR_INVALID_HANDLE ? errPortLost : errPortRead;
    }
    FTimeoutsPhase = Phase;
  }
  if (Phase == rpFirstByte) {
    FReadLimit = Size;
    FHeld = 0;
  }
  DWORD n = 0;
  if (!ReadFile(FHandle, FReadBuffer.get() + Offset, Size, &n, &FReadOv)) {
    const DWORD err = core::GetLastError();
    if (err == core::ERROR_INVALID_HANDLE) {
      Close();
      return errPortLost;
    }
    if (err != core::ERROR_IO_PENDING) {
      Close();
      return errPortRead;
    }
  }
  // Done at once or pending: either way the read event tells.
  FReadReady = false;
  FReadPhase = Phase;
  cfWatch(FReadOv.hEvent, FReadWait);
  return 0;
}

// Takes the outcome of the read whose event is set. A first read that did
// not fill the chunk starts the gathering (Count stays 0); otherwise the
// chunk is finished and Count tells its size.
int32_t ZtSerialPort::cfCollectRead(uint32_t MaxSize, uint32_t& Count) {
  DWORD n = 0;
  if (!GetOverlappedResult(FHandle, &FReadOv, &n, core::FALSE)) {
    const DWORD err = core::GetLastError();
    if (err == core::ERROR_IO_INCOMPLETE) return 0;
    if (err == core::ERROR_OPERATION_ABORTED) {  // purged: nothing to deliver
      FReadReady = true;
      FHeld = 0;
      return 0;
    }
    Close();
    return err == core::ERROR_INVALID_HANDLE ? errPortLost : errPortRead;
  }
  FReadReady = true;
  uint32_t total = FHeld + n;
  if (FReadPhase == rpFirstByte) {
    if (n == 0) return 0;  // waited long for nothing: the next step starts again
    if (n < FReadLimit && n < kGatherBelow) {
      FHeld = n;
      return cfStartRead(rpGather, n, FReadLimit - n);
    }
  }
  FHeld = 0;
  // A chunk begun for more than this step asks for (the monitoring's read,
  // finishing inside WaitResponse) leaves the rest for the next step.
  if (total > MaxSize) {
    FSurplus.insert(FSurplus.end(), FReadBuffer.get() + MaxSize, FReadBuffer.get() + total);
    total = MaxSize;
  }
  FReadBuffer[total] = 0;
  Count = total;
  return 0;
}

// After a purge of the receive side: the outstanding read has been aborted;
// take its outcome so that the read record is free again.
void ZtSerialPort::cfAbortRead() {
  FHeld = 0;
  if (FReadReady || !FHandle) return;
  DWORD n = 0;
  GetOverlappedResult(FHandle, &FReadOv, &n, core::TRUE);
  FReadReady = true;
}

int32_t ZtSerialPort::WaitResponse(std::string& Response, uint32_t Size, uint32_t TimeOut) {
  Response.clear();
  if (Size == 0 || Size > FMaxReceiveSize || TimeOut == 0) return errInvalidArgument;
  const bool wasBusy = FBusy;
  FBusy = true;
  struct End {
    ZtSerialPort& port;
    bool wasBusy;
    ~End() { port.cfEndBusy(wasBusy); }
  } end{*this, wasBusy};
  using Clock = std::chrono::steady_clock;
  const auto deadline = Clock::now() + std::chrono::milliseconds(TimeOut);
  uint32_t remaining = Size;
  for (auto now = Clock::now(); now < deadline; now = Clock::now()) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now).count() + 1;
    uint32_t count = 0;
    if (int32_t r = cfReadData(remaining, count, std::min<uint32_t>(kWaitResponseReadMs, uint32_t(left)))) return r;
    if (count > 0) {
      const char* chunk = reinterpret_cast<const char*>(FReadBuffer.get());
      Response.append(chunk, strnlen(chunk, count));
      if (count >= remaining) return 0;
      remaining -= count;
    }
    vcl::Application.ProcessMessages();
  }
  return errPortWaitTimeOut;
}

}  // namespace corvane::serial
