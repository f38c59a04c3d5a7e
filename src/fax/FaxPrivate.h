// What the fax's source files share beyond the public header: the stage
// table with its names for tracing, the answers the modem gives, and the
// stage time-outs.
#pragma once

#include <corvane/fax/UnitZtFax.h>
#include <corvane/platform/core/Messages.h>

#include <QLoggingCategory>

namespace corvane::fax {

Q_DECLARE_LOGGING_CATEGORY(lcFax)

struct TStageInfo {
  TFaxStage Stage;
  const char* Name;
  bool Sending;  // a stage of the transmitter
};

inline constexpr TStageInfo CStages[] = {
    {fst_exec_at_command, "fst_exec_at_command", false},
    {fst100, "fst100", false}, {fst102, "fst102", false}, {fst105, "fst105", false},
    {fst110, "fst110", false}, {fst120, "fst120", false}, {fst130, "fst130", false},
    {fst140, "fst140", false}, {fst150, "fst150", false}, {fst170, "fst170", false},
    {fst180, "fst180", false}, {fst190, "fst190", false}, {fst200, "fst200", false},
    {fstWaitRecFile, "fstWaitRecFile", false}, {fstRecFile, "fstRecFile", false},
    {fstEndModulation, "fstEndModulation", false}, {fst210, "fst210", false},
    {fst220, "fst220", false}, {fst230, "fst230", false}, {fst240, "fst240", false},
    {fst500, "fst500", true}, {fst501, "fst501", true}, {fst502, "fst502", true},
    {fst503, "fst503", true}, {fst505, "fst505", true}, {fst510, "fst510", true},
    {fst530, "fst530", true}, {fst540, "fst540", true}, {fst550, "fst550", true},
    {fst570, "fst570", true}, {fst580, "fst580", true}, {fst590, "fst590", true},
    {fst600, "fst600", true}, {fst605, "fst605", true}, {fstSendPage, "fstSendPage", true},
    {fst610, "fst610", true}, {fst620, "fst620", true}, {fst630, "fst630", true},
    {fst640, "fst640", true}, {fst650, "fst650", true}, {fst660, "fst660", true},
    {fst670, "fst670", true}, {fstIdle, "fstIdle", false},
};
constexpr bool cfStagesInOrder() {
  for (int i = 0; i <= fstIdle; ++i)
    if (CStages[i].Stage != i) return false;
  return sizeof(CStages) / sizeof(CStages[0]) == fstIdle + 1;
}
static_assert(cfStagesInOrder(), "row i of CStages describes TFaxStage i");

// Modem result codes, with the line end that a complete answer carries.
inline constexpr const char* aOK = "OK\r\n";
inline constexpr const char* aERROR = "ERROR\r\n";
inline constexpr const char* aCONNECT = "CONNECT\r\n";
inline constexpr const char* aNO_CARRIER = "NO CARRIER\r\n";
inline constexpr const char* aFCERROR = "+FCERROR\r\n";

// Stage time-outs in ms. Each runs from the command that starts the wait
// (as the T.30 timers do), whatever the modem delivers meanwhile, so a line
// that never falls silent cannot hold a stage for ever.
inline constexpr uint32_t
    tmFrame = 3000,       // T.30 T4: the answer to a command, the next frame of a sequence
    tmCommand = 6000,     // T.30 T2: the receiver waits for the transmitter's command
    tmAnswer = 12000,     // ATA to the first exchange of frames
    tmOriginate = 30000,  // ATD to the receiver's first frames (T.30 T1 is 35 s)
    tmCarrier = 15000,    // the page's carrier
    tmPageEnd = 6000,     // the modem's OK after the page data, beyond what it still holds
    tmTcfStart = 3500,    // the modem trained on TCF: 75 ms after DCS plus at most 1.4 s of training
    tmTcf = 3500,         // the 1.5 s of TCF, to its end
    tmTcfGrace = 1000,    // +FCERROR this soon after our frames is their own carrier dying away
    tmScanLine = 5000,    // T.4 4.1.2: a coded scan line takes less than 5 s
    tmAbort = 1000;       // the modem's answer to a command cut short by a CR

// A frame of the far end as the modem delivered it (ZtFax::cfFrameIn).
struct TRxFrame {
  int32_t Start = -1;            // its first byte (FF) in the input, -1: none
  bool Complete = false;         // address, control and FCF are there
  uint8_t Control = 0, Fcf = 0;
  const uint8_t* Fif = nullptr;  // what follows the FCF in the input
  uint32_t FifSize = 0;
  bool Final() const { return Control == 0x13; }
};

// T.30: a command that gets no valid answer goes out at most three times.
inline constexpr int32_t CCommandTries = 3;

// Page data goes out at most this far ahead of the line, in ms of its rate,
// and a pace step every CPaceMs.
inline constexpr uint32_t CPageLeadMs = 3000, CPaceMs = 20;

// The most page data a page can carry: 2803 rows (B4 at fine resolution)
// of at most 974 bytes each (1728 single-pixel runs and an EOL), rounded up.
inline constexpr uint32_t CMaxPageBytes = 3u << 20;

// The fax's own link (FaxPortLink.cpp): the ZtI port on the linked phone's
// call, a steady clock, and the timers on a hidden window.
struct ZtFax::TPortLink final : TFaxLink {
  explicit TPortLink(ZtI& Port);
  ~TPortLink() override;
  int32_t LinkAttach(telephony::ZtPhone* Phone) override;
  int32_t LinkOpen() override;
  void LinkClose() override;
  bool LinkOpened() const override { return port.IsOpened(); }
  void LinkReceive(bool On) override { port.SetMonitorReceiveData(On); }
  serial::TBufferIn& LinkInput() override { return port.BufferIn(); }
  int32_t LinkWrite(const void* Data, uint32_t Size) override { return port.SendData(Data, Size); }
  uint32_t LinkFreeSpace() override { return port.OutFreeSpace(); }
  int32_t LinkFlush(bool Input, bool Output) override { return port.FlushBuffers(Input, Output); }
  uint64_t LinkNow() override;
  void LinkStartTimer(TFaxTimer Timer, uint32_t Ms) override;
  void LinkStopTimer(TFaxTimer Timer) override;
  void cfWndProc(platform::core::TMessage& m);

  static constexpr platform::core::UINT_PTR kTimerBase = 1;
  ZtI& port;
  telephony::ZtPhone* phone = nullptr;
  platform::core::HWND window = 0;
};

}  // namespace corvane::fax
