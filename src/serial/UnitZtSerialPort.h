// ZtSerialPort: the library's byte pipe to a modem or any serial device.
//
// A port opens a COM port (COM1 ... COM16) with the line settings of its
// ManualSettings and works on the host's GUI thread only. Sending blocks
// for a bounded time (about 10 s at most). Receiving is driven by the
// device: while monitoring, a read is always outstanding, and its
// completion is posted to the component's hidden window, which appends the
// bytes to BufferIn when that is enabled and hands them to OnReceiveData.
// A read ends a few milliseconds after its first byte (or when
// MaxReceiveSize bytes are there), so a line that never pauses delivers as
// promptly as one that does, and a modem's answer mostly comes as one
// chunk. A 50 ms timer drives the user timer OnTimer, which counts the
// time without received data, and looks for data as well. WaitResponse is
// the modal alternative: it reads a number of bytes with a time limit
// while the application's messages are processed.
//
// Failures are error numbers: actions return them, timer-driven work
// reports them through OnError (and stops receive monitoring).
#pragma once

#include <corvane/common/UnitZtCommon.h>
#include <corvane/platform/comm/Comm.h>

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <string>

namespace corvane::telephony {
class ZtPhone;
}

namespace corvane::serial {

using common::TMessage;
using platform::vcl::TNotifyEvent;
using platform::vcl::TObject;

enum TPortNumber : uint8_t {
  pnCOM1, pnCOM2, pnCOM3, pnCOM4, pnCOM5, pnCOM6, pnCOM7, pnCOM8,
  pnCOM9, pnCOM10, pnCOM11, pnCOM12, pnCOM13, pnCOM14, pnCOM15, pnCOM16
};
enum TBaudRate : uint8_t {
  br110, br300, br600, br1200, br2400, br4800, br9600, br14400, br19200,
  br38400, br56000, br57600, br115200, br128000, br256000
};
enum TDataBits : uint8_t { db5Bits, db6Bits, db7Bits, db8Bits };
enum TStopBits : uint8_t { sb1Bits, sb1HalfBits, sb2Bits };
enum TParity : uint8_t { ptNone, ptOdd, ptEven, ptMark, ptSpace };
enum THwFlowControl : uint8_t { hfNone, hfNoneRTSOn, hfRTSCTS };
enum TSwFlowControl : uint8_t { sfNone, sfXONXOFF };

// The bit rate each TBaudRate stands for.
inline constexpr uint32_t CBaudRates[] = {110,   300,   600,   1200,  2400,  4800,   9600,  14400,
                                          19200, 38400, 56000, 57600, 115200, 128000, 256000};
static_assert(sizeof(CBaudRates) / sizeof(CBaudRates[0]) == br256000 + 1);

// DataPtr points to the port's read buffer: DataSize bytes followed by a
// zero byte, valid only during the call. DisplayHandle is 0 on entry; a
// handler may set it to an edit control's handle to have the text shown there.
using TReceiveDataEvent =
    std::function<void(TObject* Sender, void* DataPtr, uint32_t DataSize, uint32_t& DisplayHandle)>;
using TErrorEvent = std::function<void(TObject* Sender, int32_t Error)>;

class ZtSerialPort;

// Line settings used by the next Open; the setters only store the value.
class TManualSettings : public platform::vcl::TPersistent {
 public:
  void Assign(platform::vcl::TPersistent* Source) override;

  TPortNumber Port() const { return FPort; }
  void SetPort(TPortNumber Value) { FPort = Value; }
  // A device opened by its path ("/dev/ttyUSB0", "/dev/serial/by-id/...")
  // in place of Port's COMn; empty (the default): Port decides, mapped as
  // ever (CORVANE_COMn, the registry, /dev/ttyS(n-1)).
  const std::string& DevicePath() const { return FDevicePath; }
  void SetDevicePath(const std::string& Value) { FDevicePath = Value; }
  TBaudRate BaudRate() const { return FBaudRate; }
  void SetBaudRate(TBaudRate Value) { FBaudRate = Value; }
  TDataBits DataBits() const { return FDataBits; }
  void SetDataBits(TDataBits Value) { FDataBits = Value; }
  TStopBits StopBits() const { return FStopBits; }
  void SetStopBits(TStopBits Value) { FStopBits = Value; }
  TParity Parity() const { return FParity; }
  void SetParity(TParity Value) { FParity = Value; }
  THwFlowControl HardwareFlow() const { return FHardwareFlow; }
  void SetHardwareFlow(THwFlowControl Value) { FHardwareFlow = Value; }
  TSwFlowControl SoftwareFlow() const { return FSoftwareFlow; }
  void SetSoftwareFlow(TSwFlowControl Value) { FSoftwareFlow = Value; }

 private:
  TPortNumber FPort = pnCOM1;
  std::string FDevicePath;
  TBaudRate FBaudRate = br115200;
  TDataBits FDataBits = db8Bits;
  TStopBits FStopBits = sb1Bits;
  TParity FParity = ptNone;
  THwFlowControl FHardwareFlow = hfRTSCTS;
  TSwFlowControl FSoftwareFlow = sfNone;
};

// The input buffer: when Enabled, polled data is appended; it always holds
// the most recent Size bytes of the stream (overflow drops the oldest).
// Positions are 0-based offsets from Data.
class TBufferIn : public platform::vcl::TPersistent {
 public:
  explicit TBufferIn(ZtSerialPort* AOwner);
  ~TBufferIn() override;
  TBufferIn(const TBufferIn&) = delete;
  TBufferIn& operator=(const TBufferIn&) = delete;

  uint32_t Size() const { return FSize; }
  // A new size empties the buffer; the same size keeps the content.
  void SetSize(uint32_t Value);
  uint32_t Used() const { return FUsed; }
  bool Enabled() const { return FEnabled; }
  void SetEnabled(bool Value) { FEnabled = Value; }
  ZtSerialPort* Owner() const { return FOwner; }

  // Position of the first occurrence of the pattern at or after StartPos,
  // -1 if none, -10 if StartPos >= Used, DataSize is 0 or the pattern is not
  // shorter than the data after StartPos.
  int32_t FindData(uint32_t StartPos, const void* AData, uint32_t DataSize) const;
  int32_t FindString(uint32_t StartPos, const std::string& S) const;
  // Removes the bytes StartPos..EndPos (both included); 0, or -10 if
  // EndPos < StartPos or EndPos >= Used.
  int32_t RemoveSlice(uint32_t StartPos, uint32_t EndPos);
  void Flush() { FUsed = 0; }
  // Appends received bytes (called by the port).
  void cfReceive(const void* AData, uint32_t Count);

  // The bytes: Size + 1 allocated, the byte at Size is 0.
  uint8_t* Data = nullptr;

 private:
  ZtSerialPort* FOwner;
  std::unique_ptr<uint8_t[]> FBlock;
  uint32_t FSize = 0;
  uint32_t FUsed = 0;
  bool FEnabled = false;
};

class ZtSerialPort : public common::TComponentVCL {
 public:
  explicit ZtSerialPort(platform::vcl::TComponent* AOwner);
  ~ZtSerialPort() override;

  // 0 or an error number (509 open already, 503 no device, -1 settings
  // refused, 501 set-up failed).
  int32_t Open();
  // Never fails; does nothing when the port is not open.
  void Close();
  // Writes all Size bytes; returns when they are written or on failure.
  int32_t SendData(const void* Data, uint32_t Size);
  int32_t SendString(const std::string& S);
  // MaxSendSize minus the bytes waiting in the driver's output queue (0 when
  // that is not smaller); does not check that the port is open.
  uint32_t OutFreeSpace();
  int32_t FlushBuffers(bool Input, bool Output);
  // Waits until Size bytes arrived or TimeOut ms passed: 0, 511 on time-out,
  // -10 for bad arguments, or the read error. Response holds what arrived
  // (each chunk up to its first zero byte).
  int32_t WaitResponse(std::string& Response, uint32_t Size, uint32_t TimeOut);
  // Elapsed count to 0, then TimerEnabled true.
  void TimerRestart();

  TBufferIn& BufferIn() { return *FBufferIn; }
  const TBufferIn& BufferIn() const { return *FBufferIn; }
  TManualSettings& ManualSettings() { return *FManualSettings; }
  const TManualSettings& ManualSettings() const { return *FManualSettings; }
  uint32_t MaxReceiveSize() const { return FMaxReceiveSize; }
  void SetMaxReceiveSize(uint32_t Value);
  uint32_t MaxSendSize() const { return FMaxSendSize; }
  void SetMaxSendSize(uint32_t Value);
  bool MonitorReceiveData() const { return FMonitorReceiveData; }
  void SetMonitorReceiveData(bool Value);
  bool TimerEnabled() const { return FTimerEnabled; }
  void SetTimerEnabled(bool Value);
  uint32_t TimerInterval() const { return FTimerInterval; }
  void SetTimerInterval(uint32_t Value);
  bool IsOpened() const { return FIsOpened; }
  // Kept for callers written when a read ended only 50 ms after the last
  // byte: the latest a read may end after its first byte, in ms. Reads now
  // end within a few ms of their first byte whatever this says, so the
  // value is only stored and returned.
  uint32_t ReadTotalTimeout() const { return FReadTotalTimeout; }
  void SetReadTotalTimeout(uint32_t Ms) { FReadTotalTimeout = Ms; }
  const TNotifyEvent& OnTimer() const { return FOnTimer; }
  void SetOnTimer(TNotifyEvent Handler);

  TReceiveDataEvent OnReceiveData;
  TErrorEvent OnError;

  // The phone whose connected call the port runs over (nullptr: an own COM
  // port). Setting it opens, closes and checks nothing.
  telephony::ZtPhone* LinkedTo() const { return FLinkedTo; }
  void SetLinkedTo(telephony::ZtPhone* Value);

 protected:
  void cfWndProc(TMessage& Message) override;
  void cfWndProcFailed() override;
  // The state check every I/O operation runs first: 508 when not open.
  virtual int32_t cfCheckPortState();
  // Opening on a handle obtained elsewhere ends with the same set-up as
  // opening an own COM port; OwnHandle says whether Close closes it.
  int32_t cfCommonSetup(platform::core::HANDLE Handle, bool OwnHandle);
  platform::core::HANDLE cfCommHandle() const { return FHandle; }
  void cfRaiseError(int32_t Error);
  void Notification(platform::vcl::TComponent* AComponent, platform::vcl::TOperation Operation) override;

 private:
  int32_t cfOpenOwnPort();
  bool cfSizeChangeAllowed(uint32_t Value, uint32_t Current);
  void cfReleaseHandles();
  int32_t cfWrite(const uint8_t* Data, uint32_t Size);
  // The read step in two phases: a read that ends with the first bytes,
  // then one that gathers what follows for a few ms into the same buffer.
  enum TReadPhase : uint8_t { rpFirstByte, rpGather };
  int32_t cfReadData(uint32_t MaxSize, uint32_t& Count, uint32_t WaitMs);
  int32_t cfStartRead(TReadPhase Phase, uint32_t Offset, uint32_t Size);
  int32_t cfCollectRead(uint32_t MaxSize, uint32_t& Count);
  void cfAbortRead();
  void cfWatch(platform::core::HANDLE Event, platform::core::HANDLE& Wait);
  void cfUnwatch(platform::core::HANDLE& Wait, bool WaitForCallback);
  void cfOnInternalTimerEvent(TObject* Sender);
  void cfOnReadReady();
  void cfKickReceive();
  void cfEndBusy(bool WasBusy);
  void cfReceiveStep();
  bool cfReceiving() const;
  bool cfDeliver(uint32_t Count);
  void cfStopMonitoring(int32_t Error);
  bool cfTimerNeeded() const;
  void cfUpdateTimer();
  void cfSetPollTimer(bool On);
  bool cfDestroying() const;

  std::unique_ptr<TBufferIn> FBufferIn;
  std::unique_ptr<TManualSettings> FManualSettings;
  uint32_t FMaxReceiveSize = 0;
  uint32_t FMaxSendSize = 1024;
  bool FMonitorReceiveData = false;
  bool FTimerEnabled = false;
  uint32_t FTimerInterval = 0;
  bool FIsOpened = false;
  TNotifyEvent FOnTimer;

  platform::core::HANDLE FHandle = 0;
  uint32_t FReadTotalTimeout = 0;
  bool FOwnHandle = false;
  std::unique_ptr<uint8_t[]> FReadBuffer;  // MaxReceiveSize + 2 bytes
  std::deque<uint8_t> FSurplus;            // read but not yet delivered
  platform::core::OVERLAPPED FReadOv{}, FEventOv{}, FWriteOv{};
  platform::core::HANDLE FWaitList[2] = {0, 0};
  platform::core::DWORD FEventMask = 0;
  bool FReadReady = true;
  TReadPhase FReadPhase = rpFirstByte;  // of the outstanding read
  int FTimeoutsPhase = -1;              // whose timeouts the device has
  uint32_t FReadLimit = 0;              // bytes the current chunk may reach
  uint32_t FHeld = 0;                   // bytes of the chunk read before the gathering
  // Registered waits that post a read's or a line error's completion to the
  // hidden window.
  platform::core::HANDLE FReadWait = 0, FEventWait = 0;
  bool FReadyPending = false;  // a completion came while busy
  bool FBusy = false;
  uint32_t FElapsed = 0;
  bool FPollTimerOn = false;
  uint32_t FPartialWrites = 0;
  platform::core::DWORD FLastError = 0;

  // A port linked to a phone (LinkedPort.cpp).
  int32_t cfOpenLinked();
  int32_t cfCheckCall();
  telephony::ZtPhone* FLinkedTo = nullptr;
  uint32_t FLinkedCall = 0;  // the call the port was opened on
  bool FOpenedOnCall = false;
};

}  // namespace corvane::serial
