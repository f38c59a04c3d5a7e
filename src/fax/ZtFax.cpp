// ZtFax: the public methods, the procedure's start and stop, and the driver
// that runs one step per chunk of modem data or stage time-out.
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
  FModemPort->OnReceiveData = [this](TObject* s, void* d, uint32_t n, uint32_t& h) { ReceiveData(s, d, n, h); };
  FModemPort->OnError = [this](TObject* s, int32_t e) { SerialPortError(s, e); };
  FModemPort->SetOnTimer([this](TObject* s) { TimeOut(s); });
}

ZtFax::~ZtFax() {
  Destroying();
  FaxStop();
  SetLinkedTo(nullptr);
  FModemPort.reset();
  FFont.reset();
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
}  // namespace

int32_t ZtFax::FaxSend(const std::string& FileName, uint32_t FirstPage, int32_t LastPage) {
  if (FStarting || FActive) return 302;
  FStarting = true;
  cfFileInClose();
  auto fail = [this](int32_t e) {
    cfFileInClose();
    FStarting = false;
    return e;
  };
  if (!IsTiffName(FileName)) return fail(401);
  if (FirstPage < 1 || (LastPage != -1 && LastPage < 1) || (LastPage != -1 && uint32_t(LastPage) < FirstPage))
    return fail(-10);
  if (!FLinkedTo) return fail(313);
  if (int32_t e = FLinkedTo->Passthrough(true)) return fail(e);
  int32_t e = 0;
  FFileStream = std::make_unique<common::TZtFileStream>(FileName, 0, e);
  if (e) return fail(e);
  FPage = std::make_unique<tiff::TFaxGraphic>();
  uint32_t count = 0;
  e = FPage->ValidateTIFF(FFileStream.get(), count, FirstPage, LastPage);
  if (e) return fail(e);
  if (count < 1) return fail(431);
  FLastPage = (LastPage != -1 && count > uint32_t(LastPage)) ? uint32_t(LastPage) : count;
  FCurrentPage = FirstPage;
  return cfStart(fst500);
}

int32_t ZtFax::FaxReceive(const std::string& FileName) {
  if (FStarting || FActive) return 302;
  FStarting = true;
  cfFileInClose();
  auto fail = [this](int32_t e) {
    cfFileInClose();
    FStarting = false;
    return e;
  };
  if (!IsTiffName(FileName)) return fail(401);
  if (!FLinkedTo) return fail(313);
  if (int32_t e = FLinkedTo->Passthrough(true)) return fail(e);
  if (int32_t e = cfOpenPort()) return fail(e);
  int32_t e = 0;
  FNewFile = std::make_unique<common::TZtReplaceStream>(FileName, e);
  if (e) return fail(e);
  FPage = std::make_unique<tiff::TFaxGraphic>();
  return cfStart(fst100);
}

// The modem port over the linked phone's call.
int32_t ZtFax::cfOpenPort() {
  FModemPort->SetLinkedTo(FLinkedTo);
  if (FModemPort->IsOpened()) return 0;
  return FModemPort->Open();
}

int32_t ZtFax::cfStart(TFaxStage First) {
  FPagesBegun = 0;
  FRate = br9600;
  FTimedOut = FStopRequested = FWriteTextAllowed = false;
  FTrainingGivenUp = false;
  FStage = First;
  if (First == fst500) {
    if (int32_t e = cfOpenPort()) {
      cfFileInClose();
      FStarting = false;
      return e;
    }
  }
  FModemPort->SetMonitorReceiveData(true);
  cfRaise(fsInitializing);
  FModemPort->SetTimerEnabled(true);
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
  if (FModemPort && FModemPort->IsOpened()) FModemPort->Close();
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
  FModemPort->SetMonitorReceiveData(false);
  FModemPort->SetTimerEnabled(false);
  FStopRequested = true;
  const bool destroying = ComponentState().Contains(vcl::csDestroying);
  if (FActive && !ended && !destroying && FModemPort->IsOpened()) FModemPort->SendString("\r");
  cfFileInClose();
  if (ended && !destroying) return;
  if (FActive && OnFaxState && !destroying)
    core::PostMessage(WindowHandle(), common::WM_ZT_CALLBACK, FSucceeded ? 0 : 1, 0);
  else
    FActive = false;
}

int32_t ZtFax::FaxSendWriteText(uint32_t X, uint32_t Y, const std::string& Text) {
  if (!FWriteTextAllowed || !FPage) return -1;
  if (Text.empty()) return 0;
  vcl::TCanvas* canvas = FPage->Canvas;
  if (!canvas) return -1;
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

void ZtFax::ReceiveData(TObject*, void* DataPtr, uint32_t DataSize, uint32_t& DisplayHandle) {
  DisplayHandle = 0;
  if (lcFax().isDebugEnabled() && FStage != fstRecFile && FStage != fstSendPage)
    qCDebug(lcFax, "%s got %s", CStages[FStage].Name,
            QByteArray(static_cast<const char*>(DataPtr), int(std::min<uint32_t>(DataSize, 48))).toHex(' ').constData());
  if (int32_t e = cfFaxingTimer()) cfStepFailed(e);
}

void ZtFax::TimeOut(TObject*) {
  if (FStage == fstIdle) return;
  FTimedOut = true;
  if (int32_t e = cfFaxingTimer()) cfStepFailed(e);
}

void ZtFax::SerialPortError(TObject*, int32_t Error) { cfStepFailed(Error); }

void ZtFax::cfStepFailed(int32_t Error) {
  // The receiver may drop the call as soon as it has our DCN, before the
  // modem has confirmed sending it: the fax is complete all the same.
  if (Error == 500 && FStage == fst670 && !FTrainingGivenUp) {
    cfTransmitEnd();
    return;
  }
  FaxStop();
  cfRaise(fsError, Error);
}

int32_t ZtFax::cfTimedOutStep() {
  FTimedOut = false;
  if (lcFax().isDebugEnabled()) {
    const serial::TBufferIn& b = FModemPort->BufferIn();
    QByteArray held(reinterpret_cast<const char*>(b.Data), int(std::min<uint32_t>(b.Used(), 64)));
    qCDebug(lcFax, "time-out in %s, buffer %s", CStages[FStage].Name, held.toHex(' ').constData());
  }
  switch (FStage) {
    case fst105:
    case fst503:
      return FInitString.empty() ? 301 : 303;
    case fst150:
      if (int32_t e = FModemPort->SendString("\r")) return e;
      if (FRetryCount == 0) return 301;
      --FRetryCount;
      cfSetStage(fst110);
      FModemPort->SetTimerInterval(6000);
      return -2;  // go on with fst110
    case fstSendPage:
    case fst240:
      return -2;
    case fst670:
      return cfTransmitEnd();
    default:
      return 301;
  }
}

int32_t ZtFax::cfFaxingTimer() {
  if (FTimedOut) {
    const int32_t r = cfTimedOutStep();
    if (r != -2) return r;
  }
  if (FStage == fstIdle || FStage == fst_exec_at_command) return 0;
  return CStages[FStage].Sending ? cfTransmitStep() : cfReceiveStep();
}

}  // namespace corvane::fax
