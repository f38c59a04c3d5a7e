// ZtSerialPort: settings, opening and closing, the state check and sending.
#include "UnitZtSerialPort.h"

#include <corvane/platform/core/MessageBox.h>

#include <new>

namespace corvane::serial {

using namespace corvane::platform;
using namespace corvane::platform::comm;

namespace {
constexpr uint32_t kMaxQueueSize = 8192;
constexpr int kWriteCycles = 20;
constexpr DWORD kWriteWaitMs = 250;
constexpr uint32_t kMaxPartialWrites = 10;

DCB DcbFromSettings(const TManualSettings& s) {
  DCB dcb{};
  dcb.DCBlength = sizeof(DCB);
  dcb.BaudRate = CBaudRates[s.BaudRate()];
  dcb.fBinary = 1;
  if (s.HardwareFlow() == hfNoneRTSOn) dcb.fRtsControl = RTS_CONTROL_ENABLE;
  if (s.HardwareFlow() == hfRTSCTS) {
    dcb.fOutxCtsFlow = 1;
    dcb.fRtsControl = RTS_CONTROL_HANDSHAKE;
  }
  if (s.SoftwareFlow() == sfXONXOFF) dcb.fOutX = dcb.fInX = 1;
  dcb.fParity = s.Parity() != ptNone;
  dcb.fDtrControl = DTR_CONTROL_DISABLE;
  dcb.XonLim = 4096;
  dcb.XoffLim = 4096;
  dcb.ByteSize = static_cast<BYTE>(s.DataBits() + 5);
  dcb.Parity = s.Parity();
  dcb.StopBits = s.StopBits();
  dcb.XonChar = 0x11;
  dcb.XoffChar = 0x13;
  return dcb;
}
}  // namespace

ZtSerialPort::ZtSerialPort(vcl::TComponent* AOwner)
    : common::TComponentVCL(AOwner),
      FBufferIn(std::make_unique<TBufferIn>(this)),
      FManualSettings(std::make_unique<TManualSettings>()) {
  SetMaxReceiveSize(1024);
}

ZtSerialPort::~ZtSerialPort() {
  Destroying();
  Close();
  cfSetPollTimer(false);
  FReadBuffer.reset();
}

bool ZtSerialPort::cfDestroying() const { return ComponentState().Contains(vcl::csDestroying); }

void ZtSerialPort::cfRaiseError(int32_t Error) {
  if (OnError && !cfDestroying()) OnError(this, Error);
}

int32_t ZtSerialPort::Open() {
  if (FIsOpened) return errPortAlreadyOpen;
  if (FLinkedTo) return cfOpenLinked();
  return cfOpenOwnPort();
}

int32_t ZtSerialPort::cfOpenOwnPort() {
  const std::string& path = FManualSettings->DevicePath();
  const std::string name = "\\\\.\\COM" + std::to_string(FManualSettings->Port() + 1);
  HANDLE h = !path.empty() ? comm::OpenCommDevice(path)
                           : comm::CreateFile(name, core::GENERIC_READ | core::GENERIC_WRITE, 0, core::OPEN_EXISTING,
                                              core::FILE_FLAG_OVERLAPPED);
  if (h == core::INVALID_HANDLE_VALUE || h == 0) {
    FLastError = core::GetLastError();
    return errPortOpen;
  }
  const DCB dcb = DcbFromSettings(*FManualSettings);
  if (!SetCommState(h, &dcb)) {
    FLastError = core::GetLastError();
    core::CloseHandle(h);
    return errFailed;
  }
  FOpenedOnCall = false;
  return cfCommonSetup(h, true);
}

int32_t ZtSerialPort::cfCommonSetup(HANDLE Handle, bool OwnHandle) {
  FHandle = Handle;
  FOwnHandle = OwnHandle;
  // Each read sets the timeouts of its phase (ReceivePath.cpp); these are
  // the first phase's.
  const COMMTIMEOUTS timeouts{MAXDWORD, MAXDWORD, 60000, 0, 0};
  FTimeoutsPhase = rpFirstByte;
  bool ok = SetupComm(Handle, FMaxReceiveSize, FMaxSendSize) && SetCommTimeouts(Handle, &timeouts);
  FReadOv = {};
  FEventOv = {};
  FWriteOv = {};
  if (ok) ok = (FReadOv.hEvent = CreateEvent(nullptr, core::TRUE, core::FALSE, nullptr)) != 0;
  if (ok) ok = (FEventOv.hEvent = CreateEvent(nullptr, core::TRUE, core::FALSE, nullptr)) != 0;
  if (ok) ok = SetCommMask(Handle, EV_ERR);
  // The line-error wait must be outstanding; finishing at once is a failure too.
  if (ok) ok = !WaitCommEvent(Handle, &FEventMask, &FEventOv) && core::GetLastError() == core::ERROR_IO_PENDING;
  FWaitList[0] = FEventOv.hEvent;
  FWaitList[1] = FReadOv.hEvent;
  FReadReady = true;
  FHeld = 0;
  if (ok) ok = (FWriteOv.hEvent = CreateEvent(nullptr, core::TRUE, core::TRUE, nullptr)) != 0;
  // A line error is reported as soon as it happens, not at the next tick.
  if (ok) cfWatch(FEventOv.hEvent, FEventWait);
  if (!ok) {
    FLastError = core::GetLastError();
    cfReleaseHandles();
    return errPortSetup;
  }
  FSurplus.clear();
  FIsOpened = true;
  if (FMonitorReceiveData && !cfGetDM()) cfSetPollTimer(true);
  cfKickReceive();
  return 0;
}

void ZtSerialPort::cfReleaseHandles() {
  // No completion may be posted once the records and the window can go.
  cfUnwatch(FReadWait, true);
  cfUnwatch(FEventWait, true);
  if (FHandle) {
    // Closing an own handle ends its operations; a borrowed one stays open,
    // so our operations on it are cancelled and collected first.
    if (FOwnHandle) {
      core::CloseHandle(FHandle);
    } else {
      DWORD n = 0;
      CancelIo(FHandle);
      if (!FReadReady) GetOverlappedResult(FHandle, &FReadOv, &n, core::TRUE);
      GetOverlappedResult(FHandle, &FEventOv, &n, core::TRUE);
    }
  }
  FHandle = 0;
  for (OVERLAPPED* ov : {&FWriteOv, &FReadOv, &FEventOv}) {
    if (ov->hEvent) core::CloseHandle(ov->hEvent);
    ov->hEvent = 0;
  }
  FWaitList[0] = FWaitList[1] = 0;
  FReadReady = true;
  FHeld = 0;
}

void ZtSerialPort::Close() {
  if (!FIsOpened) return;
  cfSetPollTimer(false);
  FIsOpened = false;
  cfReleaseHandles();
  FSurplus.clear();
}

int32_t ZtSerialPort::cfCheckPortState() {
  if (!FIsOpened) return errPortNotOpen;
  return FOpenedOnCall ? cfCheckCall() : 0;
}

int32_t ZtSerialPort::SendData(const void* Data, uint32_t Size) {
  if (int32_t r = cfCheckPortState()) return r;
  if (Size == 0) return 0;
  if (!Data) return errInvalidArgument;
  FPartialWrites = 0;
  return cfWrite(static_cast<const uint8_t*>(Data), Size);
}

int32_t ZtSerialPort::SendString(const std::string& S) {
  return SendData(S.data(), static_cast<uint32_t>(S.size()));
}

int32_t ZtSerialPort::cfWrite(const uint8_t* Data, uint32_t Size) {
  DWORD written = 0;
  if (WriteFile(FHandle, Data, Size, &written, &FWriteOv)) return 0;
  DWORD err = core::GetLastError();
  if (err != core::ERROR_IO_PENDING) {
    Close();
    return err == core::ERROR_INVALID_HANDLE ? errPortLost : errFailed;
  }
  for (int cycle = 0; cycle < kWriteCycles; ++cycle) {
    const DWORD w = WaitForSingleObject(FWriteOv.hEvent, kWriteWaitMs);
    if (w == WAIT_TIMEOUT) {
      WaitForSingleObject(FWriteOv.hEvent, kWriteWaitMs);
      continue;
    }
    if (w != WAIT_OBJECT_0) {
      Close();
      return errFailed;
    }
    if (!GetOverlappedResult(FHandle, &FWriteOv, &written, core::TRUE)) {
      err = core::GetLastError();
      Close();
      return err == core::ERROR_INVALID_HANDLE ? errPortLost : errFailed;
    }
    if (written >= Size) return 0;
    if (++FPartialWrites > kMaxPartialWrites) return errPortWrite;
    const int32_t rest = cfWrite(Data + written, Size - written);
    FPartialWrites = 0;
    return rest;
  }
  // The device must not go on reading the caller's buffer after we return.
  PurgeComm(FHandle, PURGE_TXABORT);
  GetOverlappedResult(FHandle, &FWriteOv, &written, core::TRUE);
  return errPortWrite;
}

uint32_t ZtSerialPort::OutFreeSpace() {
  DWORD errors = 0;
  COMSTAT stat{};
  ClearCommError(FHandle, &errors, &stat);
  return stat.cbOutQue < FMaxSendSize ? FMaxSendSize - stat.cbOutQue : 0;
}

int32_t ZtSerialPort::FlushBuffers(bool Input, bool Output) {
  if (int32_t r = cfCheckPortState()) return r;
  DWORD flags = 0;
  if (Input) flags |= PURGE_RXABORT | PURGE_RXCLEAR;
  if (Output) flags |= PURGE_TXABORT | PURGE_TXCLEAR;
  if (!PurgeComm(FHandle, flags)) return errPortFlush;
  if (Input) {
    FBufferIn->Flush();
    FSurplus.clear();
    cfAbortRead();
  }
  return 0;
}

// The rules both queue sizes share: fixed while open (510 through OnError),
// 1 ... 8192. True when Value is to be taken.
bool ZtSerialPort::cfSizeChangeAllowed(uint32_t Value, uint32_t Current) {
  if (FIsOpened) {
    cfRaiseError(errPortBufferSize);
    return false;
  }
  if (Value == Current) return false;
  if (Value == 0 || Value > kMaxQueueSize) {
    core::ShowMessage("Value must be between 0 and 8192.");
    return false;
  }
  return true;
}

void ZtSerialPort::SetMaxReceiveSize(uint32_t Value) {
  if (!cfSizeChangeAllowed(Value, FMaxReceiveSize)) return;
  FReadBuffer.reset();
  FReadBuffer.reset(new (std::nothrow) uint8_t[size_t(Value) + 2]);
  if (!FReadBuffer) {
    FMaxReceiveSize = 0;
    cfRaiseError(errNoMemory);
    return;
  }
  FMaxReceiveSize = Value;
}

void ZtSerialPort::SetMaxSendSize(uint32_t Value) {
  if (cfSizeChangeAllowed(Value, FMaxSendSize)) FMaxSendSize = Value;
}

}  // namespace corvane::serial
