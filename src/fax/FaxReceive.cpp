// The receiver: modem set-up, answering, CSI and DIS, following the
// transmitter's DCS, judging the training, the page data and the post-page
// messages.
#include "FaxPrivate.h"
#include "FaxProtocol.h"

#include <new>
#include <vector>

namespace corvane::fax {

namespace p = protocol;

namespace {
std::string Modulation(const char* Command, const char* Mod) { return std::string(Command) + Mod + "\r"; }
}  // namespace

int32_t ZtFax::cfReceiveStep() {
  switch (FStage) {
    case fst100:
      return cfCommand("AT\r", tmFrame, fst102);
    case fst102:  // the answer to the first AT is not examined
      if (!FLink->LinkInput().Used()) return 0;
      return cfCommand((FInitString.empty() ? std::string("AT") : FInitString) + "\r", tmFrame, fst105);
    case fst105:
      if (cfHas(aERROR)) return FInitString.empty() ? errFailed : errFaxInitString;
      if (!cfHas(aOK)) return 0;
      FRetryCount = 3;
      return cfCommand("AT+FCLASS=1\r", tmFrame, fst110);
    case fst110:
      if (cfHas(aOK)) {
        cfRaise(fsConnecting);
        return cfCommand("ATA\r", tmAnswer, fst120);
      }
      if (!cfHas(aERROR)) return 0;
      if (FRetryCount < 3) return errFailed;
      return FInitString.empty() ? errFaxUnsupportedDevice : errFaxInitString;
    case fst120:
      if (!cfHas(aCONNECT)) return 0;
      cfSetStage(fst130);
      return cfSendAfterFlush(p::StationIdFrame(p::FCF_CSI, FFaxID), tmFrame);
    case fst130:
      return cfHas(aCONNECT) ? cfCommand(p::DisFrame(), tmFrame, fst140) : 0;
    case fst140:
      if (!cfHas(aOK)) return 0;
      FNegotiatingRaised = FRemoteIdRaised = FBpsRateRaised = false;
      FDisSeen = false;
      return cfCommand("AT+FRH=3\r", tmFrame, fst150);
    case fst150:
      return cfStageFst150();
    case fst170:
      return cfStageFst170();
    case fst180:
      if (!cfHas(aCONNECT)) return 0;
      FMcfSent = false;
      if (FPageMissed) {
        FPageMissed = false;
        cfSetStage(fst140);
        FDisSeen = false;
        return cfSendAfterFlush(p::Frame(true, p::FCF_RTN) + "\r", tmFrame);
      }
      if (FTrainingFailed) {
        cfRaise(fsTrainingFailed);
        cfSetStage(fst140);
        FDisSeen = false;
        return cfSendAfterFlush(p::Frame(true, p::FCF_FTT) + "\r", tmFrame);
      }
      return cfCommand(p::Frame(true, p::FCF_CFR) + "\r", tmFrame, fst190);
    case fst190:
      if (!cfHas(aOK)) return 0;
      FRetryCount = 3;
      FAnswerEnd = FLink->LinkNow();
      return cfCommand(Modulation("AT+FRM=", p::CModulations[FRate].Short), tmCarrier, fst200);
    case fst200:
      return cfStageFst200();
    case fstWaitRecFile:
      return cfWaitRecFile();
    case fstRecFile:
      return cfRecFile();
    case fstEndModulation:
      return cfHas(aNO_CARRIER) ? cfEndOfPageData() : 0;
    case fst210:
      return cfStageFst210();
    case fst220:
      return cfHas(aCONNECT) ? cfCommand(p::Frame(true, p::FCF_MCF), tmFrame, fst230) : 0;
    case fst230:
      return cfStageFst230();
    case fst240:
      return cfStageFst240();
    default:
      return errFaxProtocol;  // not a stage of the receiver
  }
}

// The stage time-out of the receiver.
int32_t ZtFax::cfReceiveTimeOut() {
  switch (FStage) {
    case fst150:
      // No command after our DIS: T.30 sends CSI and DIS again.
      if (FRetryCount == 0) return errFaxTimeOut;
      --FRetryCount;
      return cfAbort(fst120);
    case fst170:
      // The training check never came: the modem may have begun to listen
      // after it had begun (a transmitter may start TCF without a pause after
      // DCS). The transmitter sends DCS and TCF again when no answer comes;
      // the modem is set to the training once more at once and kept so
      // while those frames are heard, so that it is there from the start.
      if (!FTrainingBegun && !FTcfAgain) {
        FTcfAgain = true;
        return cfAbort(fst170, Modulation("AT+FRM=", p::CModulations[FRate].Long), tmCommand);
      }
      // Missed again, or a training check that never ends: it has failed.
      FTrainingFailed = true;
      return cfAbort(fst180);
    case fst240:
      // Every page is stored and answered; the DCN is a formality.
      FSucceeded = true;
      FaxStop();
      return 0;
    default:
      // fstWaitRecFile and fstRecFile included: no T.4 line for
      // tmScanLine, the page has stopped.
      return errFaxTimeOut;
  }
}

// One frame of the transmitter's TSI/DCS sequence has arrived.
int32_t ZtFax::cfStageFst150() {
  TRxFrame frame;
  if (int32_t r = 0; !cfFrameIn(frame, r)) return r;
  cfRaiseOnce(FNegotiatingRaised, fsNegotiating);
  if (!frame.Complete) return errFaxBadResponse;
  const uint8_t fcf = frame.Fcf;
  if ((fcf & 0xFE) == (p::FCF_DCS & 0xFE)) {
    if (frame.FifSize < 3) return errFaxBadResponse;
    const uint8_t* fif = frame.Fif;
    FDisSeen = true;
    if (!p::RateFromDcs(fif, FRate)) return errFaxBadResponse;
    cfRaiseOnce(FBpsRateRaised, fsBPSRate, p::CModulations[FRate].Text);
    FFine = p::FifBit(fif, 15);
    if (!p::DcsWidthValid(fif)) return errFaxPageWidth;
  } else if ((fcf & 0xFE) == (p::FCF_TSI & 0xFE)) {
    cfRaiseOnce(FRemoteIdRaised, fsRemoteFaxID, cfFrameId(frame.Start));
  } else if ((fcf & 0xFE) == 0xFA) {
    return errFaxRemoteAbort;
  } else if (p::IsPostPageMessage(fcf)) {
    // A post-page message where the page should have begun: the modem
    // heard nothing of the page (a noisy line). T.30 answers RTN, and the
    // transmitter trains again (answering it as a DCS gave FTT, which no
    // transmitter expects there).
    FPageMissed = true;
    return cfCommand("AT+FTH=3\r", tmFrame, fst180);
  }
  if (!frame.Final()) return cfListen(tmFrame);
  if (!FDisSeen) return errFaxBadResponse;
  FNegotiatingRaised = FRemoteIdRaised = FBpsRateRaised = false;
  cfRaise(fsTraining);
  FNegotiatingRaised = true;
  FRetryCount = 2;
  FTrainingBegun = FTcfAgain = false;
  FAnswerEnd = FLink->LinkNow();
  return cfCommand(Modulation("AT+FRM=", p::CModulations[FRate].Long), tmTcfStart, fst170);
}

// The training check (TCF): CONNECT once the modem has trained on it, the
// zeros, and NO CARRIER at its end.
int32_t ZtFax::cfStageFst170() {
  if (cfHas(aFCERROR)) {
    // The V.21 carrier: right after the DCS it is the DCS's own dying away
    // (a transmitter may start TCF without a pause), and while the training
    // is awaited a second time it is the transmitter's DCS again: either
    // way the training is awaited again at once. Otherwise the transmitter
    // is sending other frames, which are read.
    if (FTcfAgain) return cfReissue(Modulation("AT+FRM=", p::CModulations[FRate].Long));
    if (FLink->LinkNow() - FAnswerEnd < tmTcfGrace)
      return cfCommand(Modulation("AT+FRM=", p::CModulations[FRate].Long), tmTcfStart, fst170);
    if (FRetryCount == 1) return errFaxProtocol;
    --FRetryCount;
    cfSetStage(fst150);
    return cfListen(tmFrame);
  }
  if (!FTrainingBegun && cfHas(aCONNECT)) {
    FTrainingBegun = true;
    cfArm(tmTcf);
  }
  if (!cfHas(aNO_CARRIER)) return 0;
  FTrainingFailed = !FTrainingBegun || !cfTrainingPassed();
  return cfCommand("AT+FTH=3\r", tmFrame, fst180);
}

int32_t ZtFax::cfStageFst200() {
  const int32_t connect = cfFind(aCONNECT);
  if (connect >= 0) {
    FConnectPos = connect;
    cfSetStage(fstWaitRecFile);
    cfArm(tmScanLine);
    return cfWaitRecFile();
  }
  if (!cfHas(aFCERROR)) return 0;
  if (FLink->LinkNow() - FAnswerEnd < tmTcfGrace)
    return cfSendAfterFlush(Modulation("AT+FRM=", p::CModulations[FRate].Short), tmCarrier);
  if (FRetryCount == 1) return errFaxProtocol;
  --FRetryCount;
  // V.21 in place of the page: the transmitter did not hear our CFR or
  // MCF and sends its command again, which is read and answered again.
  cfSetStage(FMcfSent ? fst210 : fst150);
  return cfListen(FMcfSent ? tmCommand : tmFrame);
}

// Skips the modem's idle fill (FF) before the first EOL; the bits of the
// fill that run into the first code byte give the realignment.
int32_t ZtFax::cfWaitRecFile() {
  serial::TBufferIn& b = FLink->LinkInput();
  uint32_t i = uint32_t(FConnectPos);
  while (i < b.Used() && b.Data[i] == 0xFF) ++i;
  if (i >= b.Used()) {
    b.Flush();
    FConnectPos = 0;  // the next data is examined from its start
    return 0;
  }
  FAlignShift = p::AlignShiftOf(b.Data[i]);
  if (i > 0) b.RemoveSlice(0, i - 1);
  FPageStream = std::make_unique<platform::vcl::TMemoryStream>();
  cfSetStage(fstRecFile);
  ++FPagesBegun;
  FPageBytes = 0;
  FZeroBits = 0;
  cfArm(tmScanLine);
  cfRaise(fsReceivePageBegin, int32_t(FPagesBegun));
  cfProgress(foPageReceiving, 0, 0);
  return cfRecFile();
}

// Moves the page data of the buffer into PageStream. A DLE at the very end
// stays in the buffer until the next chunk says what it was. Every T.4 line
// end gives the page another tmScanLine: a transmitter that has gone (its
// modem sending nothing, or only fill) ends the page at that time-out.
int32_t ZtFax::cfRecFile() {
  serial::TBufferIn& b = FLink->LinkInput();
  bool ended = false;
  std::vector<uint8_t> data;
  uint32_t used = 0;
  try {
    data.reserve(b.Used());
    used = p::UndoDle(b.Data, b.Used(), data, ended);
    if (FPageStream->Size() + int64_t(data.size()) > int64_t(CMaxPageBytes))
      return errFaxPageError;  // no page is that long
    FPageStream->Write(data.data(), int32_t(data.size()));
  } catch (const std::bad_alloc&) {
    return errNoMemory;
  }
  if (p::CountLineEnds(data.data(), uint32_t(data.size()), FZeroBits) > 0) cfArm(tmScanLine);
  FPageBytes += uint32_t(data.size());
  cfProgress(foPageReceiving, FPageBytes, 0);
  if (used > 0) b.RemoveSlice(0, used - 1);
  if (!ended) return 0;
  if (cfHas(aNO_CARRIER)) return cfEndOfPageData();
  cfSetStage(fstEndModulation);
  cfArm(tmFrame);
  return 0;
}

int32_t ZtFax::cfEndOfPageData() {
  if (int32_t e = cfCommand("AT+FRH=3\r", tmCommand, fst210)) return e;
  FRealigned = FAlignShift > 0;
  if (FRealigned) p::Realign(static_cast<uint8_t*>(FPageStream->Memory()), uint32_t(FPageStream->Size()), FAlignShift);
  return 0;
}

// The post-page message: the page is stored while the modem raises the
// carrier for the answer. A message whose page is stored already comes
// again because our MCF was lost: it is answered again, nothing stored.
int32_t ZtFax::cfStageFst210() {
  TRxFrame frame;
  if (int32_t r = 0; !cfFrameIn(frame, r)) return r;
  if (!frame.Complete) return errFaxProtocol;
  const bool again = !FPageStream;
  switch (frame.Fcf & 0xFE) {
    case p::FCF_EOP & 0xFE:
      FEomReceived = false;
      FLastPageFlag = true;
      break;
    case p::FCF_MPS & 0xFE:
      FEomReceived = false;
      FLastPageFlag = false;
      break;
    case p::FCF_EOM & 0xFE:
      // T.30 answers EOM with MCF too, and then starts phase B again with
      // CSI and DIS (fst230).
      FLastPageFlag = false;
      FEomReceived = true;
      break;
    case 0xFA:
      return errFaxRemoteAbort;
    case p::FCF_DCS & 0xFE:
    case p::FCF_TSI & 0xFE:
      // After our MCF the transmitter went back to phase B.
      if (!again) return errFaxProtocol;
      cfSetStage(fst150);
      return cfStageFst150();
    default:
      return errFaxProtocol;
  }
  cfSetStage(fst220);
  if (!again) cfRaise(fsReceivePageDone, int32_t(FPagesBegun));
  if (int32_t e = cfSendAfterFlush("AT+FTH=3\r", tmFrame)) return e;
  return again ? 0 : cfStorePage();
}

int32_t ZtFax::cfStorePage() {
  if (int32_t e = FPage->LoadPageFromFAXStream(FPageStream.get(), FRealigned ? 1 : 0, FFine)) return e;
  if (FNewFile) {
    if (int32_t e = FPage->AppendToStream(FNewFile.get())) return e;
    const std::string name = FNewFile->FileName();
    if (int32_t e = FNewFile->Commit()) return e;
    FNewFile.reset();
    int32_t e = 0;
    FFileStream = std::make_unique<common::TZtFileStream>(name, platform::core::fmOpenReadWrite, e);
    if (e) return e;
  } else if (int32_t e = FPage->AppendToStream(FFileStream.get())) {
    return e;
  }
  FPageStream.reset();
  return 0;
}

int32_t ZtFax::cfStageFst230() {
  if (!cfHas(aOK)) return 0;
  FMcfSent = true;
  FAnswerEnd = FLink->LinkNow();
  // After EOP the transmitter's DCN is awaited (fst240), so that an EOP
  // sent again for a lost MCF is answered.
  if (FLastPageFlag) return cfCommand("AT+FRH=3\r", tmFrame, fst240);
  // After EOM our CSI and DIS follow our MCF: first 80 ms of silence, as
  // the transmitter keeps between its frames and TCF or page data, so that
  // the far modem sees the MCF's carrier end (without it, it delivered the
  // MCF only when the DIS had ended, and the CSI and DIS were lost).
  if (FEomReceived) return cfThen("AT+FTS=8\r", fst120, "AT+FTH=3\r", tmFrame);
  FRetryCount = 2;
  return cfCommand(Modulation("AT+FRM=", p::CModulations[FRate].Short), tmPageEnd, fst200);
}

// After the last MCF: DCN (or anything but EOP, or nothing) ends the fax
// normally; EOP again is answered with MCF again.
int32_t ZtFax::cfStageFst240() {
  TRxFrame frame;
  if (int32_t r = 0; !cfFrameIn(frame, r)) return r;
  if (frame.Complete && (frame.Fcf & 0xFE) == (p::FCF_EOP & 0xFE)) return cfCommand("AT+FTH=3\r", tmFrame, fst220);
  FSucceeded = true;
  FaxStop();
  return 0;
}

}  // namespace corvane::fax
