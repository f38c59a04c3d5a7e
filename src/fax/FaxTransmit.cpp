// The transmitter: modem set-up, originating, phase B with the training
// check and rate fallback, the pages, the post-page messages and DCN.
#include "FaxPrivate.h"
#include "FaxProtocol.h"

namespace corvane::fax {

namespace p = protocol;

int32_t ZtFax::cfTransmitStep() {
  switch (FStage) {
    case fst500:
      return cfCommand("AT\r", tmFrame, fst501);
    case fst501:  // the answer to the first AT is not examined
      return FModemPort->BufferIn().Used() ? cfCommand("ATX3\r", tmFrame, fst502) : 0;
    case fst502:
      if (!cfHas(aOK) && !cfHas(aERROR)) return 0;
      return cfCommand((FInitString.empty() ? std::string("AT") : FInitString) + "\r", tmFrame, fst503);
    case fst503:
      if (cfHas(aERROR) && !FInitString.empty()) return 303;
      if (!cfHas(aOK) && !cfHas(aERROR)) return 0;
      return cfCommand("AT+FCLASS=1\r", tmFrame, fst505);
    case fst505:
      if (cfHas(aERROR)) return 304;
      if (!cfHas(aOK)) return 0;
      cfRaise(fsConnecting);
      FNegotiatingRaised = FRemoteIdRaised = false;
      FDisSeen = false;
      return cfCommand("ATD\r", tmOriginate, fst510);
    case fst510:
      return cfStageFst510();
    case fst530:
      if (!cfHas(aCONNECT)) return 0;
      cfSetStage(fst540);
      if (int32_t e = cfSendAfterFlush(p::StationIdFrame(p::FCF_TSI, FFaxID), tmFrame)) return e;
      return cfLoadNextPage();
    case fst540:
      if (!cfHas(aCONNECT)) return 0;
      if (int32_t e = FModemPort->FlushBuffers(true, true)) return e;
      cfRaise(fsBPSRate, 0, p::CModulations[FRate].Text);
      cfSetStage(fst550);
      return cfSendAfterFlush(p::DcsFrame(FRate, FFine), tmFrame);
    case fst550:
      return cfHas(aOK) ? cfCommand("AT+FTS=8\r", tmFrame, fst570) : 0;
    case fst570:
      if (!cfHas(aOK)) return 0;
      return cfCommand(std::string("AT+FTM=") + p::CModulations[FRate].Long + "\r", tmFrame, fst580);
    case fst580:
      if (!cfHas(aCONNECT)) return 0;
      cfRaise(fsTraining);
      if (int32_t e = FModemPort->FlushBuffers(true, true)) return e;
      if (int32_t e = cfSendTraining()) return e;
      // The modem answers OK once the 1.5 s of zeros have gone out after
      // its own training (about 2.95 s after CONNECT at V.17): 3 s from
      // here left tens of ms, lost whenever CONNECT came in promptly.
      FModemPort->SetTimerInterval(tmFrame + 1500);
      cfSetStage(fst590);
      // No flush here: the zeros may still be in the driver's queue.
      return FModemPort->SendString(std::string{char(p::DLE), char(p::ETX)});
    case fst590:
      return cfHas(aOK) ? cfCommand("AT+FRH=3\r", tmFrame, fst600) : 0;
    case fst600:
      return cfStageFst600();
    case fst605:
      if (!cfHas(aCONNECT)) return 0;
      cfSetStage(fstSendPage);
      FModemPort->SetTimerEnabled(false);
      return cfSendPage();
    case fstSendPage:
      return cfSendPage();
    case fst610:
      return cfHas(aOK) ? cfCommand("AT+FTS=8\r", tmFrame, fst620) : 0;
    case fst620:
      return cfStageFst620();
    case fst630: {
      if (!cfHas(aCONNECT)) return 0;
      static constexpr uint8_t fcf[] = {p::FCF_EOM, p::FCF_MPS, p::FCF_EOP};
      cfSetStage(fst640);
      return cfSendAfterFlush(p::Frame(true, fcf[FPostPageMessage]), tmFrame);
    }
    case fst640:
      return cfHas(aOK) ? cfCommand("AT+FRH=3\r", tmFrame, fst650) : 0;
    case fst650:
      return cfStageFst650();
    case fst660:
      return cfHas(aCONNECT) ? cfCommand(p::Frame(true, p::FCF_DCN), tmFrame, fst670) : 0;
    case fst670:
      return cfHas(aOK) ? cfTransmitEnd() : 0;
    default:
      return 312;  // not a stage of the transmitter
  }
}

// One frame of the receiver's CSI/DIS sequence has arrived.
int32_t ZtFax::cfStageFst510() {
  if (!cfHas(aOK)) return 0;
  cfRaiseOnce(FNegotiatingRaised, fsNegotiating);
  const int32_t f = cfFrameStart();
  const serial::TBufferIn& b = FModemPort->BufferIn();
  if (f < 0 || uint32_t(f) + 3 > b.Used()) return 312;
  const uint8_t control = b.Data[f + 1], fcf = b.Data[f + 2];
  if (fcf == p::FCF_DIS && uint32_t(f) + 5 <= b.Used()) {
    FDisSeen = true;
    FRate = p::StartRateFromDis(b.Data + f + 3);
  } else if (fcf == p::FCF_CSI) {
    cfRaiseOnce(FRemoteIdRaised, fsRemoteFaxID, cfFrameId(f));
  } else if ((fcf & 0xFE) == 0xFA) {
    return 311;
  }
  if (control != p::CTL_FINAL) return cfSendAfterFlush("AT+FRH=3\r", tmFrame);
  if (!FDisSeen) return 305;
  FNegotiatingRaised = FRemoteIdRaised = false;
  return cfCommand("AT+FTH=3\r", tmFrame, fst530);
}

// The receiver's answer to the training: FTT lowers the rate, anything else
// confirms it.
int32_t ZtFax::cfStageFst600() {
  if (!cfHas(aOK)) return 0;
  const int32_t f = cfFrameStart();
  const serial::TBufferIn& b = FModemPort->BufferIn();
  const bool ftt = f >= 0 && uint32_t(f) + 3 <= b.Used() && b.Data[f + 2] == p::FCF_FTT;
  if (!ftt) return cfCommand(std::string("AT+FTM=") + p::CModulations[FRate].Short + "\r", tmFrame, fst605);
  cfRaise(fsTrainingFailed);
  cfRaise(fsNegotiating);
  if (FRate == br2400) {
    // Every rate has failed: release the call with DCN (sent in the HDLC
    // mode that it needs) and end with 306.
    FTrainingGivenUp = true;
    return cfCommand("AT+FTH=3\r", tmFrame, fst660);
  }
  FRate = p::FallbackRate(FRate);
  return cfCommand("AT+FTH=3\r", tmFrame, fst530);
}

int32_t ZtFax::cfStageFst620() {
  if (!cfHas(aOK)) return 0;
  if (int32_t e = cfCommand("AT+FTH=3\r", tmFrame, fst630)) return e;
  if (FCurrentPage >= FLastPage) {
    FPostPageMessage = ppEOP;
    return 0;
  }
  ++FCurrentPage;
  const bool wasFine = FFine;
  if (int32_t e = cfLoadNextPage()) return e;
  FPostPageMessage = FFine == wasFine ? ppMPS : ppEOM;
  return 0;
}

// The receiver's answer to the post-page message (MCF, RTN and RTP alike).
int32_t ZtFax::cfStageFst650() {
  if (!cfHas(aOK)) return 0;
  if (FPostPageMessage == ppEOM) return cfAfterEom();
  if (int32_t e = FModemPort->FlushBuffers(true, true)) return e;
  int32_t e = 0;
  switch (FPostPageMessage) {
    case ppEOM:
      break;
    case ppMPS:
      cfSetStage(fst605);
      FModemPort->SetTimerInterval(tmFrame);
      e = FModemPort->SendString(std::string("AT+FTM=") + p::CModulations[FRate].Short + "\r");
      break;
    case ppEOP:
      cfSetStage(fst660);
      FModemPort->SetTimerInterval(tmFrame);
      e = FModemPort->SendString("AT+FTH=3\r");
      break;
  }
  if (e) return e;
  cfRaise(fsSendPageDone, int32_t(FPagesBegun));
  return 0;
}

// After EOM, T.30 returns to phase B: the receiver answers MCF and sends
// its DIS again, which decides the new DCS. A receiver that skips the MCF
// and sends CSI or DIS at once is followed as well.
int32_t ZtFax::cfAfterEom() {
  const int32_t f = cfFrameStart();
  const serial::TBufferIn& b = FModemPort->BufferIn();
  const uint8_t fcf = f >= 0 && uint32_t(f) + 3 <= b.Used() ? b.Data[f + 2] : 0;
  FNegotiatingRaised = FRemoteIdRaised = false;
  FDisSeen = false;
  cfRaise(fsSendPageDone, int32_t(FPagesBegun));
  if (fcf == p::FCF_CSI || fcf == p::FCF_DIS) {
    cfSetStage(fst510);
    return cfStageFst510();
  }
  return cfCommand("AT+FRH=3\r", tmAnswer, fst510);
}

int32_t ZtFax::cfTransmitEnd() {
  if (FTrainingGivenUp) return 306;
  FSucceeded = true;
  FaxStop();
  return 0;
}

// Loads page CurrentPage, lets the host write on it, and encodes it.
int32_t ZtFax::cfLoadNextPage() {
  FFileStream->SetPosition(0);
  if (int32_t e = FPage->LoadPageFromStream(FFileStream.get(), int32_t(FCurrentPage))) return e;
  FFine = FPage->YDotsPerInch() != 100;
  if (OnFaxState) {
    FWriteTextAllowed = true;
    cfRaise(fsWritePageText, int32_t(FCurrentPage));
    FWriteTextAllowed = false;
  }
  FPageStream = std::make_unique<platform::vcl::TMemoryStream>();
  // The stream ends in RTC already (written by the page codec).
  return FPage->SaveToFAXStream(FPageStream.get(), true);
}

// The whole page in blocks as the driver's queue frees room (T.4 data with
// its DLEs doubled), then DLE ETX.
int32_t ZtFax::cfSendPage() {
  if (int32_t e = FModemPort->FlushBuffers(true, true)) return e;
  ++FPagesBegun;
  FPageBytes = 0;
  cfRaise(fsSendPageBegin, int32_t(FPagesBegun));
  cfProgress(foPageSending, 0, 0);
  const auto* data = static_cast<const uint8_t*>(FPageStream->Memory());
  const uint32_t size = uint32_t(FPageStream->Size());
  while (FPageBytes < size) {
    uint32_t n = FModemPort->OutFreeSpace();
    if (n == 0) continue;
    n = std::min(n, size - FPageBytes);
    if (FStopRequested || ComponentState().Contains(platform::vcl::csDestroying)) return -1;
    if (int32_t e = FModemPort->SendData(data + FPageBytes, n)) return e;
    FPageBytes += n;
    cfProgress(foPageSending, FPageBytes, FPageBytes == size ? 100 : uint32_t(uint64_t(FPageBytes) * 100 / size));
  }
  // The modem answers OK only when the data has gone out; what its buffers
  // still hold adds to the wait (a soft modem can buffer a whole page).
  FModemPort->SetTimerInterval(tmPageEnd + uint32_t(uint64_t(size) * 8000 / p::CModulations[FRate].BitRate));
  FModemPort->SetTimerEnabled(true);
  cfSetStage(fst610);
  return FModemPort->SendString(std::string{char(p::DLE), char(p::ETX)});
}

void ZtFax::cfRaiseOnce(bool& Flag, TFaxState State, const std::string& Param2) {
  if (Flag) return;
  Flag = true;
  cfRaise(State, 0, Param2);
}

}  // namespace corvane::fax
