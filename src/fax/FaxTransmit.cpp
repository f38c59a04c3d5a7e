// The transmitter: modem set-up, originating, phase B with the training
// check and rate fallback, the pages, the post-page messages and DCN.
#include "FaxPrivate.h"
#include "FaxProtocol.h"

#include <corvane/tiff/UnitZtFaxC.h>

namespace corvane::fax {

namespace p = protocol;

namespace {
std::string Modulation(const char* Command, const char* Mod) { return std::string(Command) + Mod + "\r"; }
}  // namespace

int32_t ZtFax::cfTransmitStep() {
  switch (FStage) {
    case fst500:
      return cfCommand("AT\r", tmFrame, fst501);
    case fst501:  // the answer to the first AT is not examined
      return FLink->LinkInput().Used() ? cfCommand("ATX3\r", tmFrame, fst502) : 0;
    case fst502:
      if (!cfHas(aOK) && !cfHas(aERROR)) return 0;
      return cfCommand((FInitString.empty() ? std::string("AT") : FInitString) + "\r", tmFrame, fst503);
    case fst503:
      if (cfHas(aERROR) && !FInitString.empty()) return errFaxInitString;
      if (!cfHas(aOK) && !cfHas(aERROR)) return 0;
      return cfCommand("AT+FCLASS=1\r", tmFrame, fst505);
    case fst505:
      if (cfHas(aERROR)) return errFaxUnsupportedDevice;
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
      if (int32_t e = FLink->LinkFlush(true, true)) return e;
      cfRaise(fsBPSRate, 0, p::CModulations[FRate].Text);
      cfSetStage(fst550);
      return cfSendAfterFlush(p::DcsFrame(FRate, FFine), tmFrame);
    case fst550:
      return cfHas(aOK) ? cfCommand("AT+FTS=8\r", tmFrame, fst570) : 0;
    case fst570:
      if (!cfHas(aOK)) return 0;
      return cfCommand(Modulation("AT+FTM=", p::CModulations[FRate].Long), tmFrame, fst580);
    case fst580:
      if (!cfHas(aCONNECT)) return 0;
      cfRaise(fsTraining);
      if (int32_t e = FLink->LinkFlush(true, true)) return e;
      if (int32_t e = cfSendTraining()) return e;
      // The modem answers OK once the 1.5 s of zeros have gone out after
      // its own training (about 2.95 s after CONNECT at V.17).
      cfArm(tmFrame + 1500);
      cfSetStage(fst590);
      // No flush here: the zeros may still be in the driver's queue.
      return cfWrite(std::string{char(p::DLE), char(p::ETX)});
    case fst590:
      return cfHas(aOK) ? cfCommand("AT+FRH=3\r", tmFrame, fst600) : 0;
    case fst600:
      return cfStageFst600();
    case fst605:
      return cfHas(aCONNECT) ? cfSendPage() : 0;
    case fstSendPage:
      return 0;  // the pace timer writes the page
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
      // A receiver may hang up as soon as it has confirmed the last page;
      // the modem then cannot send our DCN. Every page was confirmed.
      if (cfHas(aERROR) || cfHas(aNO_CARRIER)) return cfTransmitEnd();
      return cfHas(aCONNECT) ? cfCommand(p::Frame(true, p::FCF_DCN), tmFrame, fst670) : 0;
    case fst670:
      return cfHas(aOK) || cfHas(aERROR) || cfHas(aNO_CARRIER) ? cfTransmitEnd() : 0;
    default:
      return errFaxProtocol;  // not a stage of the transmitter
  }
}

// The stage time-out of the transmitter.
int32_t ZtFax::cfTransmitTimeOut() {
  switch (FStage) {
    case fst600:  // no answer to DCS and TCF
      return cfRepeatDcs(true);
    case fst650:  // no answer to the post-page message
      return cfRepeatPpm(true);
    case fst660:  // the modem never took up the DCN
    case fst670:
      return cfTransmitEnd();
    default:
      return errFaxTimeOut;
  }
}

// One frame of the receiver's CSI/DIS sequence has arrived.
int32_t ZtFax::cfStageFst510() {
  TRxFrame frame;
  if (int32_t r = 0; !cfFrameIn(frame, r)) return r;
  cfRaiseOnce(FNegotiatingRaised, fsNegotiating);
  if (!frame.Complete) return errFaxProtocol;
  if (frame.Fcf == p::FCF_DIS && frame.FifSize >= 2) {
    FDisSeen = true;
    FRate = p::StartRateFromDis(frame.Fif);
  } else if (frame.Fcf == p::FCF_CSI) {
    cfRaiseOnce(FRemoteIdRaised, fsRemoteFaxID, cfFrameId(frame.Start));
  } else if ((frame.Fcf & 0xFE) == 0xFA) {
    return errFaxRemoteAbort;
  }
  if (!frame.Final()) return cfListen(tmFrame);
  if (!FDisSeen) return errFaxBadResponse;
  FNegotiatingRaised = FRemoteIdRaised = false;
  FTries = 0;
  return cfCommand("AT+FTH=3\r", tmFrame, fst530);
}

// The receiver's answer to DCS and TCF: CFR confirms the rate, FTT lowers
// it. A DIS again, any other frame or none at all means that the DCS was
// not taken: DCS and TCF go out again (T.30 5.3.2 counts three attempts),
// at the next lower rate after three attempts without an answer.
int32_t ZtFax::cfStageFst600() {
  TRxFrame frame;
  if (int32_t r = 0; !cfFrameIn(frame, r)) return r;
  if (!frame.Complete) return cfRepeatDcs(false);
  const uint8_t fcf = frame.Fcf & 0xFE;
  FSilentFallback = false;  // an answer
  if (fcf == p::FCF_CFR) return cfCommand(Modulation("AT+FTM=", p::CModulations[FRate].Short), tmFrame, fst605);
  if (fcf == 0xFA) return errFaxRemoteAbort;
  if (fcf != p::FCF_FTT) return frame.Final() ? cfRepeatDcs(false) : cfListen(tmFrame);
  cfRaise(fsTrainingFailed);
  cfRaise(fsNegotiating);
  if (FRate == br2400) {
    // Every rate has failed: release the call with DCN (sent in the HDLC
    // mode that it needs) and end with 306.
    FTrainingGivenUp = true;
    return cfCommand("AT+FTH=3\r", tmFrame, fst660);
  }
  FRate = p::FallbackRate(FRate);
  FTries = 0;
  return cfCommand("AT+FTH=3\r", tmFrame, fst530);
}

// DCS and TCF again; Listening: the modem still waits for a frame and is
// stopped first. Three attempts without an answer: once the next lower rate
// (a receiver may keep silent about a training that its modem could not
// even begin), after that 301.
int32_t ZtFax::cfRepeatDcs(bool Listening) {
  if (++FTries >= CCommandTries) {
    if (FRate == br2400 || FSilentFallback) return errFaxTimeOut;
    FRate = p::FallbackRate(FRate);
    FTries = 0;
    FSilentFallback = true;
  }
  return Listening ? cfAbort(fst530) : cfCommand("AT+FTH=3\r", tmFrame, fst530);
}

// The post-page message again (T.30: up to three times), then 301.
int32_t ZtFax::cfRepeatPpm(bool Listening) {
  if (++FTries >= CCommandTries) return errFaxTimeOut;
  return Listening ? cfAbort(fst630) : cfCommand("AT+FTH=3\r", tmFrame, fst630);
}

int32_t ZtFax::cfStageFst620() {
  if (!cfHas(aOK)) return 0;
  if (int32_t e = cfCommand("AT+FTH=3\r", tmFrame, fst630)) return e;
  FTries = 0;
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

// The receiver's answer to the post-page message: MCF, RTP and PIP confirm
// the page (after EOM also CSI or DIS at once); RTN and PIN refuse it; DCN
// ends the fax. No frame, or a final frame that is none of these (a noisy
// line delivers such frames with a valid FCS), is no answer: the message
// goes out again (T.30: three times, then 301).
int32_t ZtFax::cfStageFst650() {
  TRxFrame frame;
  if (int32_t r = 0; !cfFrameIn(frame, r)) return r;
  if (!frame.Complete) return cfRepeatPpm(false);
  const uint8_t fcf = frame.Fcf & 0xFE;
  if (fcf == 0xFA) return errFaxRemoteAbort;
  if (fcf == p::FCF_RTN || fcf == p::FCF_PIN) return cfPageRefused(fcf);
  const bool confirmed = fcf == p::FCF_MCF || fcf == p::FCF_RTP || fcf == p::FCF_PIP;
  const bool phaseB = FPostPageMessage == ppEOM && (fcf == p::FCF_CSI || fcf == p::FCF_DIS);
  if (!confirmed && !phaseB) return frame.Final() ? cfRepeatPpm(false) : cfListen(tmFrame);
  FPageTries = 0;
  if (FPostPageMessage == ppEOM) return cfAfterEom(frame.Fcf);
  if (int32_t e = FLink->LinkFlush(true, true)) return e;
  int32_t e = 0;
  if (FPostPageMessage == ppMPS) {
    cfSetStage(fst605);
    cfArm(tmFrame);
    e = cfWrite(Modulation("AT+FTM=", p::CModulations[FRate].Short));
  } else {
    cfSetStage(fst660);
    cfArm(tmFrame);
    e = cfWrite("AT+FTH=3\r");
  }
  if (e) return e;
  cfRaise(fsSendPageDone, int32_t(FPagesBegun));
  return 0;
}

// After EOM, T.30 returns to phase B: the receiver sends its DIS again
// (efax and spandsp once their T2 has run out, about 7 s after the MCF;
// spandsp answers a DCS before that DIS with DCN), and the new DCS answers
// it. A receiver that skips the MCF and sends CSI or DIS at once is
// followed as well.
int32_t ZtFax::cfAfterEom(uint8_t Fcf) {
  FNegotiatingRaised = FRemoteIdRaised = false;
  FDisSeen = false;
  cfRaise(fsSendPageDone, int32_t(FPagesBegun));
  if (Fcf == p::FCF_CSI || Fcf == p::FCF_DIS) {
    cfSetStage(fst510);
    return cfStageFst510();
  }
  return cfCommand("AT+FRH=3\r", tmAnswer, fst510);
}

// The page just sent did not arrive well. RTN (T.30 5.3.6.1.5): the
// receiver asks for a new training; it follows at the next lower rate and
// the same page goes out again, at most three times in all. A page refused
// that often, or PIN (the receiver wants the procedure interrupted): DCN,
// then 314. The fax never ends as complete with a page missing.
int32_t ZtFax::cfPageRefused(uint8_t Fcf) {
  if (FPostPageMessage != ppEOP) --FCurrentPage;  // the page that follows was loaded already
  if (Fcf == p::FCF_PIN || ++FPageTries >= CCommandTries) {
    FPageRefused = true;
    return cfCommand("AT+FTH=3\r", tmFrame, fst660);
  }
  --FPagesBegun;  // the page begins again under its own number
  if (FRate != br2400) FRate = p::FallbackRate(FRate);
  FTries = 0;
  FSilentFallback = false;
  cfRaise(fsNegotiating);
  return cfCommand("AT+FTH=3\r", tmFrame, fst530);
}

int32_t ZtFax::cfTransmitEnd() {
  if (FTrainingGivenUp) return errFaxTraining;
  if (FPageRefused) return errFaxPageError;
  FSucceeded = true;
  FaxStop();
  return 0;
}

// Loads page CurrentPage, lets the host write on it, and encodes it.
int32_t ZtFax::cfLoadNextPage() {
  FFileStream->SetPosition(0);
  if (int32_t e = FPage->LoadPageFromStream(FFileStream.get(), int32_t(FCurrentPage))) return e;
  FFine = !tiff::gfIsStandardYDpi(FPage->YDotsPerInch());
  if (OnFaxState) {
    FWriteTextAllowed = true;
    cfRaise(fsWritePageText, int32_t(FCurrentPage));
    FWriteTextAllowed = false;
  }
  FPageStream = std::make_unique<platform::vcl::TMemoryStream>();
  // The stream ends in RTC already (written by the page codec).
  return FPage->SaveToFAXStream(FPageStream.get(), true);
}

// The modem's CONNECT for the page: its data goes out in pace steps (T.4
// data with its DLEs doubled), then DLE ETX. No stage time-out meanwhile.
int32_t ZtFax::cfSendPage() {
  if (int32_t e = FLink->LinkFlush(true, true)) return e;
  cfSetStage(fstSendPage);
  FLink->LinkStopTimer(ftStage);
  ++FPagesBegun;
  FPageBytes = 0;
  cfRaise(fsSendPageBegin, int32_t(FPagesBegun));
  cfProgress(foPageSending, 0, 0);
  FPageStart = FLastWriteAt = FLink->LinkNow();
  return cfPaceStep();
}

// One pace step: as much of the page as the driver has room for, but never
// more than CPageLeadMs ahead of what the line has carried since the page
// began, so that the GUI thread is never held by a full queue and a stop
// takes effect at once. A driver that takes nothing for tmScanLine: 506.
int32_t ZtFax::cfPaceStep() {
  if (FStopRequested || ComponentState().Contains(platform::vcl::csDestroying)) return errFailed;
  const auto* data = static_cast<const uint8_t*>(FPageStream->Memory());
  const uint32_t size = uint32_t(FPageStream->Size());
  const uint32_t bitRate = p::CModulations[FRate].BitRate;
  const uint64_t now = FLink->LinkNow();
  const uint64_t due = (now - FPageStart + CPageLeadMs) * bitRate / 8000;
  const uint32_t room = FLink->LinkFreeSpace();
  uint32_t n = std::min(room, size - FPageBytes);
  if (due < uint64_t(FPageBytes) + n) n = due > FPageBytes ? uint32_t(due - FPageBytes) : 0;
  if (n > 0) {
    if (int32_t e = FLink->LinkWrite(data + FPageBytes, n)) return e;
    FPageBytes += n;
    cfProgress(foPageSending, FPageBytes, FPageBytes == size ? 100 : uint32_t(uint64_t(FPageBytes) * 100 / size));
  }
  if (room > 0) FLastWriteAt = now;
  if (FPageBytes < size) {
    if (now - FLastWriteAt >= tmScanLine) return errPortWrite;
    FLink->LinkStartTimer(ftPace, CPaceMs);
    return 0;
  }
  // The modem answers OK only when the data has gone out: what the line
  // has not carried yet adds to the wait.
  const uint64_t lineEnd = FPageStart + uint64_t(size) * 8000 / bitRate;
  cfArm(tmPageEnd + uint32_t(lineEnd > now ? lineEnd - now : 0));
  cfSetStage(fst610);
  return cfWrite(std::string{char(p::DLE), char(p::ETX)});
}

void ZtFax::cfRaiseOnce(bool& Flag, TFaxState State, const std::string& Param2) {
  if (Flag) return;
  Flag = true;
  cfRaise(State, 0, Param2);
}

}  // namespace corvane::fax
