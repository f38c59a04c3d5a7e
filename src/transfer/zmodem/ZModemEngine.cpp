// Shared session control: receive dispatch, timeouts, bad packets, the stop
// procedure and the end of a session.
#include "ZModemEnginePrivate.h"

#include <QLoggingCategory>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>

namespace corvane::transfer {

using namespace zmodem;

namespace {
Q_LOGGING_CATEGORY(lcZModem, "corvane.zmodem", QtWarningMsg)

// The sequence that cancels a session: eight CAN, then eight backspaces to
// wipe them from a terminal that shows them.
const std::string kCancel = std::string(8, char(CAN)) + std::string(8, char(BS));

// A whole percentage; while something is still in progress a computed 100
// is reported as 99.
uint32_t Percent(uint64_t value, uint64_t total) {
  if (total == 0) return 0;
  uint64_t p = value * 100 / total;
  if (p == 100) p = 99;
  return uint32_t(p);
}

struct TStopMark {
  explicit TStopMark(bool& flag) : flag_(flag) { flag_ = true; }
  ~TStopMark() { flag_ = false; }
  bool& flag_;
};
}  // namespace

TZModemEngine::TZModemEngine(TTransfer& Settings, TTransferLink& Link)
    : settings_(Settings), link_(Link), blockParser_(std::make_unique<TSubpacketParser>()) {}

TZModemEngine::~TZModemEngine() = default;

void TZModemEngine::cfSetStage(TInternalState Next) {
  if (Next != state_) qCDebug(lcZModem) << InternalStateName(state_) << "->" << InternalStateName(Next);
  state_ = Next;
}

void TZModemEngine::RestartTimer() { link_.LinkRestartTimer(TimerPeriod); }

void TZModemEngine::ClearParsers() {
  headerParser_.Clear();
  blockParser_->Clear();
}

void TZModemEngine::Event(TTransferState State, const std::string& FileName, int32_t Param1) {
  if (link_.LinkDestroying()) return;
  qCDebug(lcZModem) << TransferStateName(State) << FileName.c_str() << Param1;
  link_.LinkStateEvent(State, FileName, Param1);
}

void TZModemEngine::Progress(TTransferOperation Op, uint32_t FileBytes, bool EndOfFile, uint32_t TotalBytes,
                             uint32_t TotalSize) {
  if (link_.LinkDestroying()) return;
  uint32_t filePerc = EndOfFile ? 100 : Percent(FileBytes, fileSize_);
  uint32_t totalPerc =
      EndOfFile && fileIndex_ == settings_.FTotalFileCount ? 100 : Percent(TotalBytes, TotalSize);
  link_.LinkProgress(Op, EndOfFile && fileName_.empty() ? std::string() : fileName_, fileIndex_, FileBytes,
                     filePerc, TotalBytes, totalPerc);
}

void TZModemEngine::ResetCounters() {
  settings_.FFileSize = 0;
  settings_.FTotalFileCount = 0;
  settings_.FTotalFileSize = 0;
}

// --- files ---

int32_t TZModemEngine::OpenStream(const std::string& Name, uint16_t Mode) {
  CloseFile();
  fileName_ = Name;
  int32_t err = 0;
  auto stream = std::make_unique<common::TZtFileStream>(Name, Mode, err);
  if (err == 0) file_ = std::move(stream);
  return err;
}

// Other readers are welcome (the same file may go out on two lines at
// once); writers are not while we send it.
int32_t TZModemEngine::OpenFile(const std::string& Name) {
  return OpenStream(Name, platform::core::fmOpenRead | platform::core::fmShareDenyWrite);
}

int32_t TZModemEngine::CreateFile(const std::string& Name, const std::string& From, uint32_t Length) {
  CloseFile();
  fileName_ = Name;
  int32_t err = 0;
  auto stream = std::make_unique<common::TZtReplaceStream>(Name, err);
  if (err != 0) return err;
  if (Length > 0) {
    // What an earlier receive got goes first. The replacement holds the
    // target for itself, so its old start is read past the sharing rules.
    const int from = ::open(From.c_str(), O_RDONLY | O_CLOEXEC);
    if (from < 0) return errFileNotFound;
    std::vector<uint8_t> buffer(ReadBlock);
    for (uint32_t at = 0; err == 0 && at < Length;) {
      const ssize_t n = ::pread(from, buffer.data(), std::min<uint32_t>(Length - at, ReadBlock), off_t(at));
      if (n <= 0) err = errFileReadWrite;
      else if (stream->Write(buffer.data(), int32_t(n)) != int32_t(n)) err = common::gfWriteError();
      at += uint32_t(std::max<ssize_t>(n, 0));
    }
    ::close(from);
    if (err != 0) return err;
  }
  received_ = stream.get();
  file_ = std::move(stream);
  written_ = Length;
  writeBuf_.clear();
  writeBuf_.reserve(ReadBlock + 8192);
  return 0;
}

int32_t TZModemEngine::FinishReceivedFile() {
  if (!received_) return 0;
  const int32_t err = received_->Commit();
  received_ = nullptr;
  file_.reset();
  if (err == 0 && !resumedFrom_.empty()) ::unlink(resumedFrom_.c_str());  // it is whole now
  resumedFrom_.clear();
  return err;
}

void TZModemEngine::CloseFile() {
  if (received_) KeepPartial();
  received_ = nullptr;
  resumedFrom_.clear();
  file_.reset();
  readValid_ = false;
}

// --- sending frames ---

bool TZModemEngine::SendHexHeader(const THeader& h) {
  txHeader_ = h;
  txHeader_.Format = ZHEX;
  qCDebug(lcZModem) << "send hex" << FrameName(h.Type) << h.Position();
  int32_t err = link_.LinkSendString(EncodeHexHeader(h));
  if (err != 0) cfTransferStop(err);
  return err == 0;
}

bool TZModemEngine::SendBinHeader(const THeader& h) {
  txHeader_ = h;
  txHeader_.Format = crc32_ ? ZBIN32 : ZBIN;
  qCDebug(lcZModem) << "send bin" << FrameName(h.Type) << h.Position();
  std::string bytes = EncodeBinHeader(h, escapeAll_, crc32_);
  int32_t err = link_.LinkSendData(bytes.data(), uint32_t(bytes.size()));
  if (err != 0) cfTransferStop(err);
  return err == 0;
}

bool TZModemEngine::RepeatLastHeader() {
  return txHeader_.Format == ZHEX ? SendHexHeader(txHeader_) : SendBinHeader(txHeader_);
}

int32_t TZModemEngine::SendBinBlock(const uint8_t* Data, uint32_t Count, uint8_t EndMarker) {
  try {
    return SendBinBlock(EncodeSubpacket(Data, Count, EndMarker, escapeAll_, crc32_));
  } catch (...) {
    return errFailed;
  }
}

int32_t TZModemEngine::SendBinBlock(const std::string& Encoded) {
  try {
    // One write for what a port's output queue can hold at most (8 KiB).
    constexpr size_t piece = 8192;
    for (size_t at = 0; at < Encoded.size(); at += piece) {
      int32_t err = link_.LinkSendData(Encoded.data() + at, uint32_t(std::min(piece, Encoded.size() - at)));
      if (err != 0) return err;
    }
    return 0;
  } catch (...) {
    return errFailed;
  }
}

// --- receive dispatch ---

void TZModemEngine::Process(const uint8_t* Data, uint32_t Size, uint32_t& DisplayHandle) {
  DisplayHandle = 0;
  if (link_.LinkDestroying()) return;
  bool shortened = false;
  if (expectOO_) {
    // The sender's "OO" after the session's ZFIN is not data.
    expectOO_ = false;
    if (Size >= 2 && Data[0] == 'O' && Data[1] == 'O') {
      Data += 2;
      Size -= 2;
      shortened = true;
      if (Size == 0) return;
    }
  }
  skipRest_ = false;
  chunkAborted_ = false;
  chunkEndedSession_ = false;
  bool inSession = state_ != isWaitSession;
  for (uint32_t i = 0; i < Size && !skipRest_;) {
    // The body of a data subpacket, past where a header may stand in its
    // place, goes in runs: plain bytes need no decoding, and each ends a
    // row of CANs.
    if (state_ == isWaitBinBlock && hexTail_ == 0 && decoder_.Plain() && blockParser_->Collected() >= 16) {
      if (const size_t n = blockParser_->FeedPlain(Data + i, Size - i)) {
        abortMatcher_.Reset();
        decoder_.TookPlain(Data[i + n - 1]);
        i += uint32_t(n);
        continue;
      }
    }
    FeedByte(Data[i++]);
  }
  if (state_ == isWaitSession && !inSession && !chunkAborted_ && !chunkEndedSession_ && !link_.LinkDestroying())
    link_.LinkPassOn(Data, Size, shortened, DisplayHandle);
}

void TZModemEngine::FeedByte(uint8_t c) {
  if (state_ == isWaitSession) {
    if (sessionMatcher_.Feed(c)) IsSession();
    return;
  }
  if (abortMatcher_.Feed(c)) {
    chunkAborted_ = true;
    cfTransferStop(errTransferRemoteAbort);
    return;
  }
  if (hexTail_ > 0) {
    // A hex header ends in CR and LF (either with or without the high bit);
    // when a subpacket follows one (ZSINIT), they are not its data.
    --hexTail_;
    if (c == 0x0D || c == 0x8D || c == 0x0A || c == 0x8A) return;
    hexTail_ = 0;
  }
  TRxByte b = decoder_.Decode(c);
  if (state_ == isWaitFileName || state_ == isWaitBinBlock || state_ == isWaitEscapeData) {
    IsBinBlock(b);
    return;
  }
  switch (headerParser_.Feed(b)) {
    case THeaderParser::hpGood:
      DispatchHeader(headerParser_.Header());
      headerParser_.Clear();
      break;
    case THeaderParser::hpBad:
      DoBadCRC();
      break;
    default:
      break;
  }
}

void TZModemEngine::IsBinBlock(const TRxByte& b) {
  // A header may stand where a subpacket was expected: the sender's ZEOF
  // after the last subpacket, or a new ZDATA after a ZCRCE.
  if (blockParser_->Collected() < 16 && headerParser_.Feed(b) == THeaderParser::hpGood) {
    THeader h = headerParser_.Header();
    headerParser_.Clear();
    if (state_ == isWaitBinBlock && (h.Type == ZEOF || h.Type == ZDATA)) {
      blockParser_->SetCrc32(h.Format == ZBIN32);
      IsZData(h);
      return;
    }
  }
  switch (blockParser_->Feed(b)) {
    case TSubpacketParser::spGood:
      timeouts_ = 0;
      if (state_ == isWaitFileName)
        DoFileName(blockParser_->Data(), blockParser_->Length());
      else if (state_ == isWaitBinBlock)
        DoReceivedBinBlock();
      else
        DoEscapeData();
      ClearParsers();
      break;
    case TSubpacketParser::spBad:
    case TSubpacketParser::spTooLong:
      DoBadCRC();
      ClearParsers();
      break;
    default:
      break;
  }
}

void TZModemEngine::DispatchHeader(THeader h) {
  qCDebug(lcZModem) << "got" << FrameName(h.Type) << h.Position() << "in" << InternalStateName(state_);
  // Only a header that moves the session on ends a row of timeouts; two
  // sides that ignore each other's repetitions must still give up.
  const TInternalState before = state_;
  struct TProgressCheck {
    TZModemEngine& e;
    TInternalState before;
    ~TProgressCheck() {
      if (e.state_ != before) e.timeouts_ = 0;
    }
  } progressCheck{*this, before};
  blockParser_->SetCrc32(h.Format == ZBIN32);  // frames after a hex header carry CRC-16
  hexTail_ = h.Format == ZHEX ? 2 : 0;
  const bool sending = transferState_ == zsSending;
  switch (h.Type) {
    case ZRINIT:
      // A second ZRINIT while the offer is out (a receiver sends one at
      // start and one per ZRQINIT) is not an answer to the offer.
      if (state_ == isWaitRInit || state_ == isWaitEOFRInit) {
        IsRInit(h);
      } else if ((state_ == isWaitZACK || state_ == isWaitInterrupt) && eofSent_) {
        // The receiver has the whole file: its ZRINIT answers our ZEOF,
        // though we took a stale ZRPOS for a new request meanwhile.
        StopFileThread();
        cfSetStage(isWaitEOFRInit);
        IsRInit(h);
      }
      return;
    case ZSINIT:
      if (!sending) IsZSinit();
      return;
    case ZSKIP:
      if (sending) {
        DoRemoteSkip();
        skipRest_ = true;
      }
      return;
    case ZNAK:
      RepeatLastHeader();
      return;
    case ZCHALLENGE:
      if (state_ == isWaitRInit) IsChallenge(h);
      return;
    default:
      break;
  }
  switch (state_) {
    case isWaitQInit:
      if (h.Type == ZRQINIT) {
        AnswerRInit(false);
        RestartTimer();
      }
      break;
    case isWaitZFile:
      IsZFile(h);
      break;
    case isWaitZData:
      IsZData(h);
      break;
    case isWaitFin:
      if (sending)
        IsZFin(h);
      else
        IsZFile(h);
      break;
    case isWaitRPos:
      if (h.Type == ZRPOS) IsRPos(h);
      break;
    case isWaitInterrupt:
    case isWaitEOFRInit:
      if (h.Type == ZRPOS) IsInterrupt(h.Position());
      break;
    case isWaitZACK:
      if (h.Type == ZACK)
        IsZACK(h);
      else if (h.Type == ZRPOS)
        IsInterrupt(h.Position());  // our ZCRCW subpacket did not arrive intact
      break;
    default:
      break;
  }
}

void TZModemEngine::DoBadCRC() {
  ++badPackets_;
  if (badPackets_ > settings_.FMaxRetries) {
    cfTransferStop(errTransferRetries);
    return;
  }
  Event(tsFileReceiveBadPacket, fileName_, 0);
  if (state_ == isWaitSession) return;  // stopped from the event handler
  blockParser_->Clear();
  skipRest_ = true;
  if (state_ == isWaitBinBlock)
    AnswerRPos(filePos_);
  else if (state_ != isWaitInterrupt)  // while streaming, the receiver repeats its own request
    RepeatLastHeader();
}

// --- timeouts ---

void TZModemEngine::TimeOut() {
  if (link_.LinkDestroying()) return;
  if (++timeouts_ > MaxTimeouts) {
    cfTransferStop(errTransferNoResponse);
    return;
  }
  qCDebug(lcZModem) << "timeout" << timeouts_ << "in" << InternalStateName(state_);
  const bool sending = transferState_ == zsSending;
  switch (state_) {
    case isWaitQInit:
      cfSetStage(isWaitSession);
      link_.LinkDisableTimer();
      EndMode(0, true);
      return;
    case isWaitZFile:
    case isWaitFileName:
      AnswerRInit(false);
      break;
    case isWaitZData:
    case isWaitBinBlock:
      AnswerRPos(filePos_);
      break;
    case isWaitFin:
      if (sending)
        AnswerFin();
      else
        AnswerRInit(true);
      break;
    case isWaitRInit:
      if (int32_t err = AnswerBeginSession()) {
        cfTransferStop(err);
        return;
      }
      break;
    case isWaitRPos:
      AnswerZFile();
      break;
    case isWaitEOFRInit:
      AnswerEOF();
      break;
    case isWaitZACK:
      IsInterrupt(pacerPos_);  // the ZCRCW subpacket or its ZACK got lost: repeat
      break;
    default:
      cfTransferStop(errTransferNoResponse);
      return;
  }
  if (state_ != isWaitSession) RestartTimer();
}

// --- stop and session end ---

void TZModemEngine::cfTransferStop(int32_t Error) {
  if (stopping_) return;
  TStopMark mark(stopping_);
  const bool destroying = link_.LinkDestroying();
  if (!destroying) link_.LinkDisableTimer();
  if (transferState_ == zsIdle) return;
  DoAbort(Error);
  ResetCounters();
}

void TZModemEngine::DoAbort(int32_t Error) {
  const bool destroying = link_.LinkDestroying();
  StopFileThread();
  if (state_ != isWaitSession) {
    // Data still queued for the line would only delay the cancel sequence.
    if (!destroying) link_.LinkFlushBuffers(false, true);
    AnswerAbort(Error);
  } else if (transferState_ == zsSending || transferState_ == zsReceiving) {
    EndMode(Error, true);  // a mode that never got a session going
  }
  CloseFile();
  if (!destroying) link_.LinkFlushBuffers(true, false);
}

void TZModemEngine::AnswerAbort(int32_t Error) {
  int32_t err = link_.LinkSendString(kCancel);
  // The file is closed before the events, so that they can tell where the
  // data of an unfinished receive went.
  CloseFile();
  if (err != 0 && err != Error) Event(tsError, fileName_, err);
  link_.LinkDisableTimer();
  cfSetStage(isWaitSession);
  EndMode(Error, true);
}

void TZModemEngine::EndMode(int32_t Error, bool Aborted) {
  if (Error != 0) Event(tsError, fileName_, Error);
  if (transferState_ == zsReceiving)
    Event(tsReceiveModeEnd, "", Aborted ? 1 : 0);
  else if (transferState_ == zsSending)
    Event(tsSendModeEnd, "", Aborted ? 1 : 0);
  ReturnToRest();
}

void TZModemEngine::ReturnToRest() {
  if (listenMode_) {
    transferState_ = zsListening;
    Event(tsListenModeStart, "", 0);
  } else {
    link_.LinkRelease();
    transferState_ = zsIdle;
    Event(tsIdleModeStart, "", 0);
  }
}

void TZModemEngine::IsZFin(const THeader& h) {
  if (h.Type != ZFIN) return;
  CloseFile();
  headerParser_.Clear();
  const bool receiving = transferState_ == zsReceiving;
  if (receiving) {
    if (!SendHexHeader(THeader{0, ZFIN, {}})) return;
    expectOO_ = true;
  } else if (int32_t err = link_.LinkSendString("OO")) {
    cfTransferStop(err);
    return;
  }
  chunkEndedSession_ = true;
  cfSetStage(isWaitSession);
  link_.LinkDisableTimer();
  Event(receiving ? tsReceiveModeEnd : tsSendModeEnd, "", 0);
  if (!listenMode_) {
    StopFileThread();
    CloseFile();
    // Only the input is discarded: our last ZFIN or "OO" may still be on
    // its way out.
    link_.LinkFlushBuffers(true, false);
    ResetCounters();
  }
  ReturnToRest();
}

// --- listen mode ---

int32_t TZModemEngine::TransferListenMode(bool Value) {
  if (int32_t err = link_.LinkCheckLinked()) return err;
  if (Value == listenMode_) return 0;
  listenMode_ = Value;
  if (transferState_ == zsSending || transferState_ == zsReceiving) return 0;
  if (Value) {
    if (!link_.LinkFitsListen()) {
      listenMode_ = false;
      return errTransferPortSettings;
    }
    badPackets_ = 0;
    timeouts_ = 0;
    link_.LinkHook();
    transferState_ = zsListening;
    Event(tsListenModeStart, "", 0);
  } else {
    if (!link_.LinkDestroying()) link_.LinkRelease();
    transferState_ = zsIdle;
    Event(tsIdleModeStart, "", 0);
  }
  return 0;
}

}  // namespace corvane::transfer
