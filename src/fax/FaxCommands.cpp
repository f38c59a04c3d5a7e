// The Class 1 command layer: command steps, waiting for answers in the
// port's input buffer, received frames, and the training check.
#include "FaxPrivate.h"
#include "FaxProtocol.h"

namespace corvane::fax {

// A command step: the input and the driver's queues emptied so that the
// next search finds only the answer to this command.
int32_t ZtFax::cfCommand(const std::string& Command, uint32_t TimeOutMs, TFaxStage Next) {
  if (int32_t e = FModemPort->FlushBuffers(true, true)) return e;
  FModemPort->SetTimerInterval(TimeOutMs);
  cfSetStage(Next);
  return FModemPort->SendString(Command);
}

// Frames sent after a CONNECT: the buffer is emptied, the stage stays.
int32_t ZtFax::cfSendAfterFlush(const std::string& Bytes, uint32_t TimeOutMs) {
  if (int32_t e = FModemPort->FlushBuffers(true, true)) return e;
  FModemPort->SetTimerInterval(TimeOutMs);
  return FModemPort->SendString(Bytes);
}

int32_t ZtFax::cfFind(const char* Answer) const { return FModemPort->BufferIn().FindString(0, Answer); }

bool ZtFax::cfHas(const char* Answer) const { return cfFind(Answer) >= 0; }

// A received frame begins at the first address byte FF (whatever noise the
// modem let through before it); -1 when there is none.
int32_t ZtFax::cfFrameStart() const {
  const serial::TBufferIn& b = FModemPort->BufferIn();
  for (uint32_t i = 0; i < b.Used(); ++i)
    if (b.Data[i] == 0xFF) return int32_t(i);
  return -1;
}

// The identification of a CSI or TSI at Start, or "" while its 20 bytes are
// not all there.
std::string ZtFax::cfFrameId(int32_t Start) const {
  const serial::TBufferIn& b = FModemPort->BufferIn();
  if (uint32_t(Start) + 3 + 20 > b.Used()) return {};
  return protocol::DecodeStationId(b.Data + Start + 3);
}

// 1.5 s of zeros at the new rate (T.30 5.3.6.2.1 TCF), in ten-byte writes.
int32_t ZtFax::cfSendTraining() {
  static const char zeros[10] = {};
  const uint32_t blocks = protocol::TrainingBlocks(FRate);
  for (uint32_t i = 0; i < blocks; ++i) {
    FModemPort->SetTimerInterval(tmFrame);
    if (int32_t e = FModemPort->SendData(zeros, sizeof zeros)) return e;
  }
  return 0;
}

bool ZtFax::cfTrainingPassed() const {
  const serial::TBufferIn& b = FModemPort->BufferIn();
  return protocol::TrainingPassed(b.Data, b.Used());
}

}  // namespace corvane::fax
