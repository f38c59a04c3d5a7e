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
      if (!FModemPort->BufferIn().Used()) return 0;
      return cfCommand((FInitString.empty() ? std::string("AT") : FInitString) + "\r", tmFrame, fst105);
    case fst105:
      if (cfHas(aERROR)) return FInitString.empty() ? -1 : 303;
      if (!cfHas(aOK)) return 0;
      FRetryCount = 3;
      return cfCommand("AT+FCLASS=1\r", tmFrame, fst110);
    case fst110:
      if (cfHas(aOK)) {
        cfRaise(fsConnecting);
        return cfCommand("ATA\r", tmAnswer, fst120);
      }
      if (!cfHas(aERROR)) return 0;
      if (FRetryCount < 3) return -1;
      return FInitString.empty() ? 304 : 303;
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
      if (!cfHas(aOK)) return 0;
      FSucceeded = true;
      FaxStop();
      return 0;
    default:
      return 312;  // not a stage of the receiver
  }
}

// One frame of the transmitter's TSI/DCS sequence has arrived.
int32_t ZtFax::cfStageFst150() {
  if (!cfHas(aOK)) return 0;
  cfRaiseOnce(FNegotiatingRaised, fsNegotiating);
  const int32_t f = cfFrameStart();
  const serial::TBufferIn& b = FModemPort->BufferIn();
  if (f < 0 || uint32_t(f) + 3 > b.Used()) return 305;
  const uint8_t control = b.Data[f + 1], fcf = b.Data[f + 2];
  if ((fcf & 0xFE) == (p::FCF_DCS & 0xFE)) {
    if (uint32_t(f) + 6 > b.Used()) return 305;
    const uint8_t* fif = b.Data + f + 3;
    FDisSeen = true;
    if (!p::RateFromDcs(fif, FRate)) return 305;
    cfRaiseOnce(FBpsRateRaised, fsBPSRate, p::CModulations[FRate].Text);
    FFine = p::FifBit(fif, 15);
    if (!p::DcsWidthValid(fif)) return 310;
  } else if ((fcf & 0xFE) == (p::FCF_TSI & 0xFE)) {
    cfRaiseOnce(FRemoteIdRaised, fsRemoteFaxID, cfFrameId(f));
  } else if ((fcf & 0xFE) == 0xFA) {
    return 311;
  }
  if (control != p::CTL_FINAL) return cfSendAfterFlush("AT+FRH=3\r", tmFrame);
  if (!FDisSeen) return 305;
  FNegotiatingRaised = FRemoteIdRaised = FBpsRateRaised = false;
  cfRaise(fsTraining);
  FNegotiatingRaised = true;
  FRetryCount = 2;
  FCarrierRetries = 50;
  return cfCommand(Modulation("AT+FRM=", p::CModulations[FRate].Long), tmCarrier, fst170);
}

int32_t ZtFax::cfStageFst170() {
  if (cfHas(aFCERROR)) {
    // The frames' carrier is still on after the final frame: a transmitter
    // that sends each frame in a carrier of its own (efax does) can keep it
    // up for a while before the training. The training is awaited again
    // for up to about five seconds before the frames are listened to.
    if (FCarrierRetries > 0) {
      --FCarrierRetries;
      return cfCommand(Modulation("AT+FRM=", p::CModulations[FRate].Long), tmCarrier, fst170);
    }
    // Another carrier: the transmitter is still sending frames.
    if (FRetryCount == 1) return 312;
    --FRetryCount;
    cfSetStage(fst150);
    return cfSendAfterFlush("AT+FRH=3\r", tmFrame);
  }
  if (!cfHas(aNO_CARRIER)) return 0;
  FTrainingFailed = !cfTrainingPassed();
  return cfCommand("AT+FTH=3\r", tmFrame, fst180);
}

int32_t ZtFax::cfStageFst200() {
  const int32_t connect = cfFind(aCONNECT);
  if (connect >= 0) {
    FConnectPos = connect;
    cfSetStage(fstWaitRecFile);
    FModemPort->SetTimerInterval(tmPageStart);
    FModemPort->TimerRestart();
    return cfWaitRecFile();
  }
  if (!cfHas(aFCERROR)) return 0;
  if (FRetryCount == 1) return 312;
  --FRetryCount;
  return cfSendAfterFlush(Modulation("AT+FRM=", p::CModulations[FRate].Long), tmRedo);
}

// Skips the modem's idle fill (FF) before the first EOL; the bits of the
// fill that run into the first code byte give the realignment.
int32_t ZtFax::cfWaitRecFile() {
  serial::TBufferIn& b = FModemPort->BufferIn();
  uint32_t i = uint32_t(FConnectPos);
  while (i < b.Used() && b.Data[i] == 0xFF) ++i;
  if (i >= b.Used()) {
    b.Flush();
    FConnectPos = 0;  // the next data is examined from its start
    return 0;
  }
  FAlignShift = p::AlignShiftOf(b.Data[i]);
  if (i > 0) b.RemoveSlice(0, i - 1);
  FModemPort->SetTimerEnabled(false);  // no time-out while page data flows
  FPageStream = std::make_unique<platform::vcl::TMemoryStream>();
  cfSetStage(fstRecFile);
  ++FPagesBegun;
  FPageBytes = 0;
  cfRaise(fsReceivePageBegin, int32_t(FPagesBegun));
  cfProgress(foPageReceiving, 0, 0);
  return cfRecFile();
}

// Moves the page data of the buffer into PageStream. A DLE at the very end
// stays in the buffer until the next chunk says what it was.
int32_t ZtFax::cfRecFile() {
  serial::TBufferIn& b = FModemPort->BufferIn();
  bool ended = false;
  std::vector<uint8_t> data;
  uint32_t used = 0;
  try {
    data.reserve(b.Used());
    used = p::UndoDle(b.Data, b.Used(), data, ended);
    FPageStream->Write(data.data(), int32_t(data.size()));
  } catch (const std::bad_alloc&) {
    return -50;
  }
  FPageBytes += uint32_t(data.size());
  cfProgress(foPageReceiving, FPageBytes, 0);
  if (used > 0) b.RemoveSlice(0, used - 1);
  if (!ended) return 0;
  FModemPort->SetTimerEnabled(true);
  if (cfHas(aNO_CARRIER)) return cfEndOfPageData();
  cfSetStage(fstEndModulation);
  FModemPort->SetTimerInterval(tmFrame);
  return 0;
}

int32_t ZtFax::cfEndOfPageData() {
  if (int32_t e = cfCommand("AT+FRH=3\r", tmFrame, fst210)) return e;
  FRealigned = FAlignShift > 0;
  if (FRealigned) p::Realign(static_cast<uint8_t*>(FPageStream->Memory()), uint32_t(FPageStream->Size()), FAlignShift);
  return 0;
}

// The post-page message: the page is stored while the modem raises the
// carrier for the answer.
int32_t ZtFax::cfStageFst210() {
  if (!cfHas(aOK)) return 0;
  const int32_t f = cfFrameStart();
  const serial::TBufferIn& b = FModemPort->BufferIn();
  if (f < 0 || uint32_t(f) + 3 > b.Used()) return 312;
  switch (b.Data[f + 2] & 0xFE) {
    case p::FCF_EOP & 0xFE:
      FEomReceived = false;
      FLastPageFlag = true;
      cfSetStage(fst220);
      break;
    case p::FCF_MPS & 0xFE:
      FEomReceived = false;
      FLastPageFlag = false;
      cfSetStage(fst220);
      break;
    case p::FCF_EOM & 0xFE:
      // T.30 answers EOM with MCF too, and then starts phase B again with
      // CSI and DIS (fst230).
      FLastPageFlag = false;
      FEomReceived = true;
      cfSetStage(fst220);
      break;
    default:
      return 312;
  }
  cfRaise(fsReceivePageDone, int32_t(FPagesBegun));
  if (int32_t e = cfSendAfterFlush("AT+FTH=3\r", tmFrame)) return e;
  return cfStorePage();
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
  if (FLastPageFlag) {
    FSucceeded = true;
    FaxStop();
    return 0;
  }
  if (FEomReceived) return cfCommand("AT+FTH=3\r", tmFrame, fst120);
  FRetryCount = 2;
  return cfCommand(Modulation("AT+FRM=", p::CModulations[FRate].Short), tmPageEnd, fst200);
}

}  // namespace corvane::fax
