// ZtFax: sends a TIFF file as a fax and receives a fax into a TIFF file over
// a Class 1 fax modem (ITU-T T.31), running the T.30 procedure itself.
//
// The procedure is a state machine that runs one step whenever the modem
// delivers data or one of its timers runs out, all on the host's GUI
// thread. It talks to the modem through a link (FaxLink.h): by default the
// private modem port (ModemPort, a ZtI) on the linked phone's call. The
// host connects the call; FaxSend and FaxReceive only tell the modem to
// originate or answer the fax session and return once the procedure has
// started. Page data goes out in pieces paced by the line's rate and the
// driver's free room, so the GUI thread (and any other fax on it) keeps
// running while a page is sent. Progress comes as OnFaxState and
// OnPageProgress; every end, good or bad, is followed by fsFaxDone (posted
// to the hidden window, so it arrives after the step that ended the fax).
#pragma once

#include <corvane/common/UnitZtCommon.h>
#include <corvane/fax/FaxLink.h>
#include <corvane/platform/vcl/Graphics.h>
#include <corvane/platform/vcl/Streams.h>
#include <corvane/serial/UnitZtSerialPort.h>
#include <corvane/telephony/UnitZtPhone.h>
#include <corvane/tiff/UnitZtTiff.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace corvane::fax {

using platform::vcl::TObject;
struct TRxFrame;

enum TFaxState : uint8_t {
  fsInitializing, fsConnecting, fsNegotiating, fsRemoteFaxID, fsBPSRate, fsTraining, fsTrainingFailed,
  fsReceivePageBegin, fsReceivePageDone, fsWritePageText, fsSendPageBegin, fsSendPageDone, fsFaxDone, fsError
};
// "fsInitializing" ... "fsError"; "" for a value outside the enumeration.
const char* FaxStateName(TFaxState State);

enum TFaxOperation : uint8_t { foPageReceiving, foPageSending };
// The fax data rate; the index of the modulation table (FaxProtocol.h).
enum TBaudRate : uint8_t { brV17_14400, brV17_12000, brV17_9600, brV17_7200, br9600, br7200, br4800, br2400 };
// The step to run next. fst100..fst240 receive, fst500..fst670 send.
enum TFaxStage : uint8_t {
  fst_exec_at_command, fst100, fst102, fst105, fst110, fst120, fst130, fst140, fst150, fst170, fst180, fst190,
  fst200, fstWaitRecFile, fstRecFile, fstEndModulation, fst210, fst220, fst230, fst240, fst500, fst501, fst502,
  fst503, fst505, fst510, fst530, fst540, fst550, fst570, fst580, fst590, fst600, fst605, fstSendPage, fst610,
  fst620, fst630, fst640, fst650, fst660, fst670, fstIdle
};

using TFaxStateEvent =
    std::function<void(TObject* Sender, TFaxState FaxState, int32_t Param1, const std::string& StrParam2)>;
using TPageProgressEvent = std::function<void(TObject* Sender, TFaxOperation FaxOperation, uint32_t PageNum,
                                              uint32_t NumOfBytes, uint32_t SentPercent)>;

// The fax's own modem port: a ZtSerialPort without changes.
class ZtI : public serial::ZtSerialPort {
 public:
  using ZtSerialPort::ZtSerialPort;
};

// Post-page message chosen after a page (T.30 EOM, MPS, EOP).
enum TPostPageMessage : uint8_t { ppEOM, ppMPS, ppEOP };

class ZtFax : public common::TComponentVCL {
 public:
  explicit ZtFax(platform::vcl::TComponent* AOwner);
  ~ZtFax() override;

  // Pages FirstPage..LastPage (from 1; LastPage -1: to the end) of a TIFF
  // fax file. 0 once the procedure runs, else the error that kept it from
  // starting.
  int32_t FaxSend(const std::string& FileName, uint32_t FirstPage, int32_t LastPage);
  // The checks that FaxSend makes of its arguments and its file (401, -10,
  // the file's errors, 431-434), with no call: a host can refuse a file
  // before it dials. 0 when FaxSend would take it.
  static int32_t CheckFile(const std::string& FileName, uint32_t FirstPage, int32_t LastPage);
  // Receives into the new TIFF file FileName (deleted again when no page
  // arrives).
  int32_t FaxReceive(const std::string& FileName);
  // Ends the procedure now; never fails, also when idle.
  void FaxStop();
  // Only inside OnFaxState(fsWritePageText): draws Text with Font at (X, Y)
  // on the page about to be sent (not into the file). 0, or -1 elsewhere.
  int32_t FaxSendWriteText(uint32_t X, uint32_t Y, const std::string& Text);

  // The phone whose connected call carries the fax (required).
  telephony::ZtPhone* LinkedTo() const { return FLinkedTo; }
  void SetLinkedTo(telephony::ZtPhone* Value);
  const std::string& InitString() const { return FInitString; }
  void SetInitString(const std::string& Value) { FInitString = Value; }
  const std::string& FaxID() const { return FFaxID; }
  // More than 20 characters: a message box, and FaxID keeps its value.
  void SetFaxID(const std::string& Value) { cfSetFaxID(Value); }
  platform::vcl::TFont& Font() { return *FFont; }
  ZtI& ModemPort() { return *FModemPort; }
  // The modem link the procedure runs on: nullptr (the default) is the
  // private ModemPort over LinkedTo's call. Taken only while no procedure
  // runs (302 otherwise). The fax does not own the link: it must outlive
  // the fax, or be taken back with SetLink(nullptr) first. With a link of
  // its own, LinkedTo may stay unassigned (the link decides, LinkAttach).
  int32_t SetLink(TFaxLink* Link);
  TFaxLink& Link() { return *FLink; }
  bool Active() const { return FActive; }
  TFaxStage Stage() const { return FStage; }
  TBaudRate Rate() const { return FRate; }

  TFaxStateEvent OnFaxState;
  TPageProgressEvent OnPageProgress;

 protected:
  void cfWndProc(common::TMessage& Message) override;
  void Notification(platform::vcl::TComponent* AComponent, platform::vcl::TOperation Operation) override;

 private:
  struct TPortLink;
  void cfSetFaxID(const std::string& Value);
  void cfBindLink();
  void cfLinkData();
  void cfLinkTimer(TFaxTimer Timer);
  void SerialPortError(TObject* Sender, int32_t Error);
  int32_t cfFaxingTimer();
  int32_t cfTimedOutStep();
  void cfFileInClose();
  int32_t cfStart(TFaxStage First);
  void cfStepFailed(int32_t Error);
  void cfSetStage(TFaxStage Next);
  bool cfCanRaise() const;
  void cfRaise(TFaxState State, int32_t Param1 = 0, const std::string& Param2 = {});
  void cfProgress(TFaxOperation Operation, uint32_t Bytes, uint32_t Percent);

  // Command layer (FaxCommands.cpp).
  void cfArm(uint32_t TimeOutMs);
  void cfExtend(uint32_t TimeOutMs);
  int32_t cfWrite(const std::string& Bytes);
  int32_t cfCommand(const std::string& Command, uint32_t TimeOutMs, TFaxStage Next);
  int32_t cfSendAfterFlush(const std::string& Bytes, uint32_t TimeOutMs);
  int32_t cfListen(uint32_t TimeOutMs);
  int32_t cfReissue(const std::string& Command);
  int32_t cfListenAgain();
  int32_t cfAbort(TFaxStage Next, const std::string& Command = "AT+FTH=3\r", uint32_t TimeOutMs = 3000);
  int32_t cfAbortStep(bool TimedOut);
  int32_t cfThen(const std::string& First, TFaxStage Next, const std::string& Command, uint32_t TimeOutMs);
  bool cfFrameIn(TRxFrame& Frame, int32_t& Result);
  bool cfHas(const char* Answer) const;
  int32_t cfFind(const char* Answer) const;
  int32_t cfFrameStart() const;
  std::string cfFrameId(int32_t Start) const;
  int32_t cfSendTraining();
  bool cfTrainingPassed() const;

  // Transmitter (FaxTransmit.cpp).
  int32_t cfTransmitStep();
  int32_t cfTransmitTimeOut();
  int32_t cfStageFst510();
  int32_t cfStageFst600();
  int32_t cfStageFst620();
  int32_t cfStageFst650();
  int32_t cfRepeatDcs(bool Listening);
  int32_t cfRepeatPpm(bool Listening);
  int32_t cfLoadNextPage();
  int32_t cfSendPage();
  int32_t cfPaceStep();
  int32_t cfTransmitEnd();
  int32_t cfAfterEom(uint8_t Fcf);
  int32_t cfPageRefused(uint8_t Fcf);

  // Receiver (FaxReceive.cpp).
  int32_t cfReceiveStep();
  int32_t cfReceiveTimeOut();
  int32_t cfStageFst150();
  int32_t cfStageFst170();
  int32_t cfStageFst200();
  int32_t cfStageFst210();
  int32_t cfStageFst230();
  int32_t cfStageFst240();
  int32_t cfWaitRecFile();
  int32_t cfRecFile();
  int32_t cfEndOfPageData();
  int32_t cfStorePage();
  void cfRaiseOnce(bool& Flag, TFaxState State, const std::string& Param2 = {});

  telephony::ZtPhone* FLinkedTo = nullptr;
  std::unique_ptr<ZtI> FModemPort;
  std::unique_ptr<TPortLink> FPortLink;
  TFaxLink* FLink = nullptr;
  std::unique_ptr<platform::vcl::TFont> FFont;
  std::string FInitString, FFaxID;

  bool FStarting = false, FActive = false, FSucceeded = false, FStopRequested = false, FTimedOut = false;
  TFaxStage FStage = fstIdle;
  int32_t FRetryCount = 0;
  std::unique_ptr<common::TZtFileStream> FFileStream;
  // A received fax's file until its first page is stored: that page
  // replaces an existing file whole, the next ones are appended to it.
  std::unique_ptr<common::TZtReplaceStream> FNewFile;
  std::unique_ptr<tiff::TFaxGraphic> FPage;
  std::unique_ptr<platform::vcl::TMemoryStream> FPageStream;
  uint32_t FCurrentPage = 0, FLastPage = 0, FPagesBegun = 0, FPageBytes = 0;
  TBaudRate FRate = br9600;
  bool FFine = false;
  bool FWriteTextAllowed = false;

  // The stage time-out: when it runs out (LinkNow), and whether a frame
  // has begun to arrive since the last listening command.
  uint64_t FDeadline = 0;
  bool FFrameBegun = false;
  // A CR has cut the modem's command short; once the modem has answered,
  // this command step follows (FAbortNext fstIdle: no such wait).
  TFaxStage FAbortNext = fstIdle;
  std::string FAbortCommand;
  uint32_t FAbortTimeOut = 0;
  int32_t FTries = 0;      // transmissions of the current command (DCS, post-page message)
  bool FSilentFallback = false;  // the rate came down after DCS and TCF got no answer

  bool FDisSeen = false;
  TPostPageMessage FPostPageMessage = ppEOP;
  bool FNegotiatingRaised = false, FRemoteIdRaised = false, FBpsRateRaised = false;
  bool FTrainingFailed = false;
  bool FTrainingBegun = false;    // the modem reported CONNECT for the training check
  bool FTcfAgain = false;         // the training check is awaited a second time
  bool FTrainingGivenUp = false;  // FTT at 2400 bit/s: DCN goes out, then 306
  bool FPageRefused = false;      // the receiver refused a page for good: DCN, then 314
  int32_t FPageTries = 0;         // transmissions of the current page
  bool FLastPageFlag = false;
  bool FEomReceived = false;      // the post-page message was EOM
  bool FMcfSent = false;          // receiver: our last answer was MCF (not CFR)
  bool FPageMissed = false;       // receiver: a post-page message came for a page never heard: RTN
  uint64_t FAnswerEnd = 0;        // when our last frames had gone out (their OK)
  bool FRealigned = false;
  uint8_t FAlignShift = 0;
  int32_t FConnectPos = 0;
  // Page data: when the page began, and the T.4 line ends seen in it.
  uint64_t FPageStart = 0, FLastWriteAt = 0;
  uint32_t FZeroBits = 0;
};

}  // namespace corvane::fax
