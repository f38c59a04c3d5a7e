// ZtFax: the public methods, the procedure's start and stop, and the driver
// that runs one step per chunk of modem data or timer of its link.
#include "FaxPrivate.h"
#include "FaxProtocol.h"

#include <corvane/platform/core/MessageBox.h>
#include <corvane/platform/core/Messages.h>

#include <algorithm>
#include <cctype>

namespace corvane::fax {

Q_LOGGING_CATEGORY(lcFax, "corvane.fax", QtWarningMsg)

namespace vcl = platform::vcl;
namespace core = platform::core;

ZtFax::ZtFax(vcl::TComponent* AOwner) : TComponentVCL(AOwner) {
  FFont = std::make_unique<vcl::TFont>();
  FFont->SetColor(vcl::clBlack);
  FFont->SetSize(18);
  FModemPort = std::make_unique<ZtI>(nullptr);
  FModemPort->BufferIn().SetSize(3072);
  FModemPort->BufferIn().SetEnabled(true);
  FPortLink = std::make_unique<TPortLink>(*FModemPort);
  FLink = FPortLink.get();
  cfBindLink();
}

ZtFax::~ZtFax() {
  Destroying();
  FaxStop();
  SetLinkedTo(nullptr);
  SetLink(nullptr);
  FPortLink.reset();
  FModemPort.reset();
  FFont.reset();
}

int32_t ZtFax::SetLink(TFaxLink* Link) {
  if (FStarting || FActive) return errFaxBusy;
  TFaxLink* next = Link ? Link : FPortLink.get();
  if (next == FLink) return 0;
  FLink->OnData = nullptr;
  FLink->OnTimer = nullptr;
  FLink->OnError = nullptr;
  FLink = next;
  cfBindLink();
  return 0;
}

void ZtFax::cfBindLink() {
  FLink->OnData = [this] { cfLinkData(); };
  FLink->OnTimer = [this](TFaxTimer Timer) { cfLinkTimer(Timer); };
  FLink->OnError = [this](int32_t Error) { SerialPortError(this, Error); };
}

const char* FaxStateName(TFaxState State) {
  static const char* const names[] = {"fsInitializing",     "fsConnecting",      "fsNegotiating",   "fsRemoteFaxID",
                                      "fsBPSRate",          "fsTraining",        "fsTrainingFailed", "fsReceivePageBegin",
                                      "fsReceivePageDone",  "fsWritePageText",   "fsSendPageBegin", "fsSendPageDone",
                                      "fsFaxDone",          "fsError"};
  return State <= fsError ? names[State] : "";
}

void ZtFax::SetLinkedTo(telephony::ZtPhone* Value) {
  if (Value == FLinkedTo) return;
  if (FLinkedTo) FLinkedTo->RemoveFreeNotification(this);
  FLinkedTo = Value;
  if (FLinkedTo) FLinkedTo->FreeNotification(this);
}

void ZtFax::Notification(vcl::TComponent* AComponent, vcl::TOperation Operation) {
  TComponentVCL::Notification(AComponent, Operation);
  if (Operation == vcl::opRemove && AComponent == FLinkedTo) {
    FLinkedTo = nullptr;
    FModemPort->SetLinkedTo(nullptr);
    FPortLink->phone = nullptr;
  }
}

void ZtFax::cfSetFaxID(const std::string& Value) {
  if (Value.size() > 20) {
    core::ShowMessage("Value must not be greater than 20 characters.");
    return;
  }
  FFaxID = Value;
}

namespace {
bool IsTiffName(const std::string& FileName) {
  const size_t dot = FileName.find_last_of('.');
  if (dot == std::string::npos || FileName.find('/', dot) != std::string::npos) return false;
  std::string ext = FileName.substr(dot);
  for (char& c : ext) c = char(std::toupper(static_cast<unsigned char>(c)));
  return ext == ".TIF" || ext == ".TIFF";
}

// The checks of the arguments that need no file.
int32_t CheckArguments(const std::string& FileName, uint32_t FirstPage, int32_t LastPage) {
  if (!IsTiffName(FileName)) return errImageNeedsTiff;
  if (FirstPage < 1 || (LastPage != -1 && LastPage < 1) || (LastPage != -1 && uint32_t(LastPage) < FirstPage))
    return errInvalidArgument;
  return 0;
}

// Opens the file to send and checks pages FirstPage..LastPage for the fax
// format; Count gets the file's pages.
int32_t OpenToSend(const std::string& FileName, uint32_t FirstPage, int32_t LastPage,
                   std::unique_ptr<common::TZtFileStream>& File, std::unique_ptr<tiff::TFaxGraphic>& Page,
                   uint32_t& Count) {
  int32_t e = 0;
  File = std::make_unique<common::TZtFileStream>(FileName, 0, e);
  if (e) return e;
  Page = std::make_unique<tiff::TFaxGraphic>();
  Count = 0;
  if ((e = Page->ValidateTIFF(File.get(), Count, FirstPage, LastPage))) return e;
  return Count < 1 ? errTiffFormat : 0;
}
}  // namespace

int32_t ZtFax::CheckFile(const std::string& FileName, uint32_t FirstPage, int32_t LastPage) {
  if (int32_t e = CheckArguments(FileName, FirstPage, LastPage)) return e;
  std::unique_ptr<common::TZtFileStream> file;
  std::unique_ptr<tiff::TFaxGraphic> page;
  uint32_t count = 0;
  return OpenToSend(FileName, FirstPage, LastPage, file, page, count);
}

int32_t ZtFax::FaxSend(const std::string& FileName, uint32_t FirstPage, int32_t LastPage) {
  if (FStarting || FActive) return errFaxBusy;
  FStarting = true;
  cfFileInClose();
  auto fail = [this](int32_t e) {
    cfFileInClose();
    FStarting = false;
    return e;
  };
  if (int32_t e = CheckArguments(FileName, FirstPage, LastPage)) return fail(e);
  if (int32_t e = FLink->LinkAttach(FLinkedTo)) return fail(e);
  uint32_t count = 0;
  if (int32_t e = OpenToSend(FileName, FirstPage, LastPage, FFileStream, FPage, count)) return fail(e);
  FLastPage = (LastPage != -1 && count > uint32_t(LastPage)) ? uint32_t(LastPage) : count;
  FCurrentPage = FirstPage;
  return cfStart(fst500);
}

int32_t ZtFax::FaxReceive(const std::string& FileName) {
  if (FStarting || FActive) return errFaxBusy;
  FStarting = true;
  cfFileInClose();
  auto fail = [this](int32_t e) {
    cfFileInClose();
    FStarting = false;
    return e;
  };
  if (!IsTiffName(FileName)) return fail(errImageNeedsTiff);
  if (int32_t e = FLink->LinkAttach(FLinkedTo)) return fail(e);
  if (int32_t e = FLink->LinkOpen()) return fail(e);
  int32_t e = 0;
  FNewFile = std::make_unique<common::TZtReplaceStream>(FileName, e);
  if (e) return fail(e);
  FPage = std::make_unique<tiff::TFaxGraphic>();
  return cfStart(fst100);
}

int32_t ZtFax::cfStart(TFaxStage First) {
  FPagesBegun = 0;
  FRate = br9600;
  FTimedOut = FStopRequested = FWriteTextAllowed = false;
  FTrainingGivenUp = FPageRefused = FPageMissed = FMcfSent = FFrameBegun = false;
  FPageTries = 0;
  FAbortNext = fstIdle;
  FTries = 0;
  FSilentFallback = false;
  FStage = First;
  if (First == fst500) {
    if (int32_t e = FLink->LinkOpen()) {
      cfFileInClose();
      FStarting = false;
      return e;
    }
  }
  FLink->LinkReceive(true);
  cfRaise(fsInitializing);
  if (int32_t e = cfFaxingTimer()) {
    FaxStop();
    FStarting = false;
    return e;
  }
  FSucceeded = false;
  FStarting = false;
  FActive = true;
  return 0;
}

void ZtFax::cfFileInClose() {
  if (FLink && FLink->LinkOpened()) FLink->LinkClose();
  FFileStream.reset();
  FNewFile.reset();  // no page came: the old file stays, no new one appears
  FPageStream.reset();
  FPage.reset();
}

void ZtFax::FaxStop() {
  // Active while idle: the procedure has ended and its fsFaxDone is posted
  // already; a second stop must not post another.
  const bool ended = FActive && FStage == fstIdle;
  cfSetStage(fstIdle);
  FAbortNext = fstIdle;
  FLink->LinkReceive(false);
  FLink->LinkStopTimer(ftStage);
  FLink->LinkStopTimer(ftPace);
  FStopRequested = true;
  const bool destroying = ComponentState().Contains(vcl::csDestroying);
  if (FActive && !ended && !destroying && FLink->LinkOpened()) cfWrite("\r");
  cfFileInClose();
  if (ended && !destroying) return;
  if (FActive && OnFaxState && !destroying)
    core::PostMessage(WindowHandle(), common::WM_ZT_CALLBACK, FSucceeded ? 0 : 1, 0);
  else
    FActive = false;
}

int32_t ZtFax::FaxSendWriteText(uint32_t X, uint32_t Y, const std::string& Text) {
  if (!FWriteTextAllowed || !FPage) return errFailed;
  if (Text.empty()) return 0;
  vcl::TCanvas* canvas = FPage->Canvas;
  if (!canvas) return errFailed;
  canvas->SetFont(FFont.get());
  canvas->TextOut(int32_t(X), int32_t(Y), Text);
  return 0;
}

void ZtFax::cfWndProc(common::TMessage& Message) {
  if (Message.Msg != common::WM_ZT_CALLBACK) return cfDefaultHandler(Message);
  FActive = false;
  if (OnFaxState) OnFaxState(this, fsFaxDone, int32_t(Message.WParam), std::string());
}

bool ZtFax::cfCanRaise() const { return OnFaxState && !ComponentState().Contains(vcl::csDestroying); }

void ZtFax::cfRaise(TFaxState State, int32_t Param1, const std::string& Param2) {
  if (cfCanRaise()) OnFaxState(this, State, Param1, Param2);
}

void ZtFax::cfProgress(TFaxOperation Operation, uint32_t Bytes, uint32_t Percent) {
  if (OnPageProgress && !ComponentState().Contains(vcl::csDestroying))
    OnPageProgress(this, Operation, FPagesBegun, Bytes, Percent);
}

void ZtFax::cfSetStage(TFaxStage Next) {
  if (Next != FStage) qCDebug(lcFax, "%s -> %s", CStages[FStage].Name, CStages[Next].Name);
  FStage = Next;
}

void ZtFax::cfLinkData() {
  if (lcFax().isDebugEnabled() && FStage != fstRecFile && FStage != fstSendPage) {
    const serial::TBufferIn& b = FLink->LinkInput();
    qCDebug(lcFax, "%s has %s", CStages[FStage].Name,
            QByteArray(reinterpret_cast<const char*>(b.Data), int(std::min<uint32_t>(b.Used(), 48))).toHex(' ').constData());
  }
  if (int32_t e = cfFaxingTimer()) cfStepFailed(e);
}

void ZtFax::cfLinkTimer(TFaxTimer Timer) {
  if (FStage == fstIdle) return;
  int32_t e = 0;
  if (Timer == ftPace) {
    if (FStage == fstSendPage) e = cfPaceStep();
  } else {
    FTimedOut = true;
    e = cfFaxingTimer();
  }
  if (e) cfStepFailed(e);
}

void ZtFax::SerialPortError(TObject*, int32_t Error) { cfStepFailed(Error); }

void ZtFax::cfStepFailed(int32_t Error) {
  // The receiver may drop the call as soon as it has our DCN, before the
  // modem has confirmed sending it: the fax is complete all the same.
  // (A fax that ends in an error after the DCN reports that error.)
  if (Error == errPortCallClosed && FStage == fst670) {
    const int32_t e = cfTransmitEnd();
    if (e == 0) return;
    Error = e;
  }
  // So may the transmitter once it has our last MCF.
  if (Error == errPortCallClosed && FStage == fst240) {
    FSucceeded = true;
    FaxStop();
    return;
  }
  FaxStop();
  cfRaise(fsError, Error);
}

int32_t ZtFax::cfTimedOutStep() {
  FTimedOut = false;
  if (lcFax().isDebugEnabled()) {
    const serial::TBufferIn& b = FLink->LinkInput();
    QByteArray held(reinterpret_cast<const char*>(b.Data), int(std::min<uint32_t>(b.Used(), 64)));
    qCDebug(lcFax, "time-out in %s, buffer %s", CStages[FStage].Name, held.toHex(' ').constData());
  }
  // A modem that does not answer the CR: its command has ended all the same.
  if (FAbortNext != fstIdle) return cfAbortStep(true);
  switch (FStage) {
    case fst105:
    case fst503:
      return FInitString.empty() ? errFaxTimeOut : errFaxInitString;
    case fstSendPage:
      return -2;  // the pace timer writes the page
    default:
      return CStages[FStage].Sending ? cfTransmitTimeOut() : cfReceiveTimeOut();
  }
}

int32_t ZtFax::cfFaxingTimer() {
  if (FTimedOut) {
    const int32_t r = cfTimedOutStep();
    if (r != -2) return r;
  }
  if (FStage == fstIdle || FStage == fst_exec_at_command) return 0;
  if (FAbortNext != fstIdle) return cfAbortStep(false);
  return CStages[FStage].Sending ? cfTransmitStep() : cfReceiveStep();
}

}  // namespace corvane::fax
