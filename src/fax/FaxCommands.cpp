// The Class 1 command layer: command steps, the stage time-out, waiting for
// answers in the link's input, received frames, and the training check.
#include "FaxPrivate.h"
#include "FaxProtocol.h"

namespace corvane::fax {

// The stage time-out runs from now, whatever arrives meanwhile.
void ZtFax::cfArm(uint32_t TimeOutMs) {
  FDeadline = FLink->LinkNow() + TimeOutMs;
  FLink->LinkStartTimer(ftStage, TimeOutMs);
}

// Gives the stage at least TimeOutMs from now.
void ZtFax::cfExtend(uint32_t TimeOutMs) {
  if (FDeadline < FLink->LinkNow() + TimeOutMs) cfArm(TimeOutMs);
}

int32_t ZtFax::cfWrite(const std::string& Bytes) { return FLink->LinkWrite(Bytes.data(), uint32_t(Bytes.size())); }

// A command step: the input and the driver's queues emptied so that the
// next search finds only the answer to this command.
int32_t ZtFax::cfCommand(const std::string& Command, uint32_t TimeOutMs, TFaxStage Next) {
  if (int32_t e = FLink->LinkFlush(true, true)) return e;
  cfArm(TimeOutMs);
  cfSetStage(Next);
  FFrameBegun = false;
  return cfWrite(Command);
}

// Frames sent after a CONNECT: the buffer is emptied, the stage stays.
int32_t ZtFax::cfSendAfterFlush(const std::string& Bytes, uint32_t TimeOutMs) {
  if (int32_t e = FLink->LinkFlush(true, true)) return e;
  cfArm(TimeOutMs);
  return cfWrite(Bytes);
}

// One frame of the far end (T.31 +FRH), within TimeOutMs; the stage stays.
int32_t ZtFax::cfListen(uint32_t TimeOutMs) {
  FFrameBegun = false;
  return cfSendAfterFlush("AT+FRH=3\r", TimeOutMs);
}

// The same command again for the rest of the stage's time-out.
int32_t ZtFax::cfReissue(const std::string& Command) {
  if (int32_t e = FLink->LinkFlush(true, true)) return e;
  return cfWrite(Command);
}

// A frame that the modem could not take (bad FCS, the carrier lost): the
// far end may send it again, so listen on for the rest of the time-out.
int32_t ZtFax::cfListenAgain() { return cfReissue("AT+FRH=3\r"); }

// Cuts the modem's receiving short with a CR (T.31: any character ends
// +FRH and +FRM); once it has answered, the command step (Command,
// TimeOutMs, Next) follows.
int32_t ZtFax::cfAbort(TFaxStage Next, const std::string& Command, uint32_t TimeOutMs) {
  return cfThen("\r", Next, Command, TimeOutMs);
}

// First (a command that the modem answers within tmAbort); once it has
// answered, the command step (Command, TimeOutMs, Next).
int32_t ZtFax::cfThen(const std::string& First, TFaxStage Next, const std::string& Command, uint32_t TimeOutMs) {
  if (int32_t e = FLink->LinkFlush(true, true)) return e;
  cfArm(tmAbort);
  FAbortNext = Next;
  FAbortCommand = Command;
  FAbortTimeOut = TimeOutMs;
  return cfWrite(First);
}

int32_t ZtFax::cfAbortStep(bool TimedOut) {
  if (!TimedOut && !cfHas(aOK) && !cfHas(aERROR) && !cfHas(aNO_CARRIER)) return 0;
  const TFaxStage next = FAbortNext;
  FAbortNext = fstIdle;
  return cfCommand(FAbortCommand, FAbortTimeOut, next);
}

// The modem's answer to "AT+FRH=3". True with Frame filled in once it has
// delivered a frame; false while the caller is to return Result: 0 while
// nothing is complete, or the listening again after a frame that the modem
// could not take. The first CONNECT gives the frame the time that a whole
// frame needs.
bool ZtFax::cfFrameIn(TRxFrame& Frame, int32_t& Result) {
  Result = 0;
  if (cfHas(aOK)) {
    const serial::TBufferIn& b = FLink->LinkInput();
    Frame = {};
    Frame.Start = cfFrameStart();
    Frame.Complete = Frame.Start >= 0 && uint32_t(Frame.Start) + 3 <= b.Used();
    if (Frame.Complete) {
      Frame.Control = b.Data[Frame.Start + 1];
      Frame.Fcf = b.Data[Frame.Start + 2];
      Frame.Fif = b.Data + Frame.Start + 3;
      Frame.FifSize = b.Used() - uint32_t(Frame.Start) - 3;
    }
    return true;
  }
  if (cfHas(aERROR) || cfHas(aNO_CARRIER)) {
    Result = cfListenAgain();
    return false;
  }
  if (!FFrameBegun && cfHas(aCONNECT)) {
    FFrameBegun = true;
    cfExtend(tmFrame);
  }
  return false;
}

int32_t ZtFax::cfFind(const char* Answer) const { return FLink->LinkInput().FindString(0, Answer); }

bool ZtFax::cfHas(const char* Answer) const { return cfFind(Answer) >= 0; }

// A received frame begins at the first address byte FF (whatever noise the
// modem let through before it); -1 when there is none.
int32_t ZtFax::cfFrameStart() const {
  const serial::TBufferIn& b = FLink->LinkInput();
  for (uint32_t i = 0; i < b.Used(); ++i)
    if (b.Data[i] == 0xFF) return int32_t(i);
  return -1;
}

// The identification of a CSI or TSI at Start, or "" while its 20 bytes are
// not all there.
std::string ZtFax::cfFrameId(int32_t Start) const {
  const serial::TBufferIn& b = FLink->LinkInput();
  if (uint32_t(Start) + 3 + 20 > b.Used()) return {};
  return protocol::DecodeStationId(b.Data + Start + 3);
}

// 1.5 s of zeros at the new rate (T.30 5.3.6.2.1 TCF), in ten-byte writes.
int32_t ZtFax::cfSendTraining() {
  static const char zeros[10] = {};
  const uint32_t blocks = protocol::TrainingBlocks(FRate);
  for (uint32_t i = 0; i < blocks; ++i)
    if (int32_t e = FLink->LinkWrite(zeros, sizeof zeros)) return e;
  return 0;
}

bool ZtFax::cfTrainingPassed() const {
  const serial::TBufferIn& b = FLink->LinkInput();
  return protocol::TrainingPassed(b.Data, b.Used());
}

}  // namespace corvane::fax
