// The sending side: the send list, the file offer, streaming by the pacer,
// repositioning and the end of each file.
#include "ZModemEnginePrivate.h"

#include <dirent.h>
#include <fnmatch.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace corvane::transfer {

using namespace zmodem;

namespace {

bool HasWildcards(const std::string& s) { return s.find_first_of("*?[") != std::string::npos; }

bool RegularFile(const std::string& path, struct stat& st) {
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

std::vector<std::string> SplitLines(std::string text) {
  std::replace(text.begin(), text.end(), '|', '\n');
  std::vector<std::string> lines;
  size_t at = 0;
  while (at <= text.size()) {
    size_t end = text.find('\n', at);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(at, end - at);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (!line.empty()) lines.push_back(line);
    at = end + 1;
  }
  return lines;
}

}  // namespace

int32_t TZModemEngine::BuildSendList(const std::string& FileNames) {
  sendList_.clear();
  listTotal_ = 0;
  uint64_t total = 0;
  for (const std::string& line : SplitLines(FileNames)) {
    size_t cut = line.find_last_of('/');
    std::string dir = cut == std::string::npos ? std::string() : line.substr(0, cut + 1);
    std::string pattern = cut == std::string::npos ? line : line.substr(cut + 1);
    std::vector<std::string> names;
    struct stat st {};
    if (!HasWildcards(pattern)) {
      if (RegularFile(line, st)) names.push_back(pattern);
    } else if (DIR* d = ::opendir(dir.empty() ? "." : dir.c_str())) {
      // Hidden files are found as well: no FNM_PERIOD.
      while (dirent* e = ::readdir(d)) {
        std::string n = e->d_name;
        if (n != "." && n != ".." && ::fnmatch(pattern.c_str(), n.c_str(), 0) == 0 && RegularFile(dir + n, st))
          names.push_back(n);
      }
      ::closedir(d);
      std::sort(names.begin(), names.end());
    }
    for (const std::string& n : names) {
      if (!RegularFile(dir + n, st)) continue;
      // Positions and sizes of the protocol are 32-bit; we refuse what they
      // cannot carry rather than send it wrong.
      if (st.st_size > MaxFileSize) {
        sendList_.clear();
        return errFileReadWrite;
      }
      sendList_.push_back({dir + n, uint32_t(st.st_size)});
      total += uint64_t(st.st_size);
    }
  }
  if (total > 0xFFFFFFFFull) {
    sendList_.clear();
    return errFileReadWrite;
  }
  listTotal_ = uint32_t(total);
  return 0;
}

int32_t TZModemEngine::TransferSend(const std::string& FileNames) {
  if (int32_t err = link_.LinkCheckLinked()) return err;
  if (int32_t err = link_.LinkCheckForSend()) return err;
  if (transferState_ == zsSending || transferState_ == zsReceiving) return errTransferBusy;
  if (int32_t err = BuildSendList(FileNames)) return err;
  if (sendList_.empty()) {
    cfTransferStop(0);
    return errTransferNoFile;
  }
  link_.LinkHook();
  badPackets_ = 0;
  timeouts_ = 0;
  settings_.FFileSize = 0;
  settings_.FTotalFileCount = uint32_t(sendList_.size());
  settings_.FTotalFileSize = listTotal_;
  fileName_ = sendList_.front().Path;
  fileIndex_ = 0;
  earlierSizes_ = 0;
  offerCounted_ = false;
  entryInList_ = false;
  escapeAll_ = false;
  crc32_ = false;
  transferState_ = zsSending;
  Event(tsSendModeStart, "", 0);
  if (int32_t err = AnswerBeginSession()) {
    cfTransferStop(err);
    return err;
  }
  RestartTimer();
  runningTotal_ = 0;
  percentTotal_ = listTotal_;
  return 0;
}

int32_t TZModemEngine::AnswerBeginSession() {
  if (int32_t err = link_.LinkSendString("rz\r")) return err;
  txHeader_ = THeader{ZHEX, ZRQINIT, {}};
  if (int32_t err = link_.LinkSendString(EncodeHexHeader(txHeader_))) return err;
  ClearParsers();
  decoder_.Reset();
  abortMatcher_.Reset();
  cfSetStage(isWaitRInit);
  return 0;
}

void TZModemEngine::IsChallenge(const THeader& h) { SendHexHeader(THeader{0, ZACK, h.P}); }

void TZModemEngine::IsRInit(const THeader& h) {
  headerParser_.Clear();
  // A receiver that asks for escaped control characters gets them.
  escapeAll_ = (h.P[ZF0] & ESCCTL) != 0;
  // A receiver that takes CRC-32 gets it. CRC-16 cannot tell a line that
  // lost the ZDLE before an end marker: the first subpacket's CRC clears
  // the register, so the two subpackets pass as one, with the marker and
  // CRC bytes stored as data.
  crc32_ = (h.P[ZF0] & CANFC32) != 0;
  if (state_ == isWaitEOFRInit) {
    FinishSentFile();
    if (state_ != isWaitEOFRInit) return;  // stopped from an event handler
  }
  if (state_ == isWaitRInit || !sendList_.empty())
    AnswerZFile();
  else
    AnswerFin();
  if (state_ != isWaitSession) RestartTimer();
}

void TZModemEngine::AnswerZFile() {
  const TSendEntry entry = sendList_.front();
  fileIndex_ = settings_.FTotalFileCount - uint32_t(sendList_.size()) + 1;
  fileSize_ = entry.Size;
  settings_.FFileSize = entry.Size;
  entryInList_ = true;
  eofSent_ = false;
  if (int32_t err = OpenFile(entry.Path)) {
    sendList_.erase(sendList_.begin());
    entryInList_ = false;
    fileName_.clear();
    cfTransferStop(err);
    return;
  }
  if (!offerCounted_) {
    runningTotal_ += entry.Size;
    offerCounted_ = true;
  }
  Event(tsFileSendBegin, fileName_, 0);
  Progress(toSending, 0, false, earlierSizes_, percentTotal_);
  if (transferState_ != zsSending) return;
  ClearParsers();
  if (!SendBinHeader(THeader{0, ZFILE, {}})) return;

  struct stat st {};
  if (!RegularFile(entry.Path, st)) {
    cfTransferStop(errFileNotFound);
    return;
  }
  if (st.st_size > MaxFileSize) {
    cfTransferStop(errFileReadWrite);
    return;
  }
  fileSize_ = uint32_t(st.st_size);
  settings_.FFileSize = fileSize_;
  // name NUL length mtime mode serial files-left bytes-left; the date is in
  // seconds since 1970 UTC, octal, as the ZModem description defines it.
  char fields[128];
  std::snprintf(fields, sizeof fields, "%u %llo 0 0 %u %u", fileSize_,
                (unsigned long long)(st.st_mtime > 0 ? st.st_mtime : 0), unsigned(sendList_.size()),
                listTotal_ - earlierSizes_);
  std::string name = entry.Path.substr(entry.Path.find_last_of('/') + 1);
  std::string info = name + '\0' + fields;
  if (int32_t err = SendBinBlock(reinterpret_cast<const uint8_t*>(info.data()), uint32_t(info.size()), ZCRCW)) {
    cfTransferStop(err);
    return;
  }
  cfSetStage(isWaitRPos);
}

void TZModemEngine::IsRPos(const THeader& h) {
  // A receiver that already holds the start of the file (resume) asks for
  // a later position; we start the data there.
  uint32_t pos = std::min(h.Position(), fileSize_);
  if (pos > 0) {
    Event(tsFileSendResumeAt, fileName_, int32_t(pos));
    if (state_ != isWaitRPos) return;
  }
  filePos_ = pos;
  AnswerZData(pos, true);
}

bool TZModemEngine::AnswerZData(uint32_t Position, bool StartPacer) {
  if (!SendBinHeader(THeader::WithPosition(ZDATA, Position))) return false;
  if (entryInList_) {
    sendList_.erase(sendList_.begin());
    entryInList_ = false;
  }
  ClearParsers();
  if (StartPacer) {
    cfSetStage(isWaitInterrupt);
    link_.LinkDisableTimer();
    StartFileThread();
  } else {
    cfSetStage(isWaitZACK);
  }
  return true;
}

void TZModemEngine::StartFileThread() {
  ++pacerGen_;
  pacerActive_ = true;
  pacerSentAny_ = false;
  pacerResult_ = 0;
  pacerPos_ = filePos_;
  pacerSize_ = fileSize_;
  link_.LinkStartPacer(pacerGen_);
}

void TZModemEngine::StopFileThread() {
  if (!pacerActive_) return;
  pacerActive_ = false;
  ++pacerGen_;  // a step already on its way belongs to the old generation
  link_.LinkStopPacer();
}

bool TZModemEngine::PacerStep(uint32_t Generation, uint32_t Room) {
  pacerStepBytes_ = 0;
  if (Generation != pacerGen_ || !pacerActive_ || state_ != isWaitInterrupt || !file_) return false;
  // Every ZDATA is followed by at least one subpacket (an empty ZCRCE for
  // an empty file or a stream resumed at its end).
  if (pacerPos_ >= pacerSize_ && pacerSentAny_) {
    pacerActive_ = false;
    AnswerEOF();
    return false;
  }
  txOut_.clear();
  uint32_t pos = pacerPos_;
  int32_t err = 0;
  do {
    const size_t before = txOut_.size();
    uint32_t count = 0;
    if ((err = AppendNextSubpacket(pos, 0, count)) != 0) break;
    if (before > 0 && txOut_.size() > Room) {
      txOut_.resize(before);  // it goes first in the next step
      break;
    }
    pacerSentAny_ = true;
    pos += count;
  } while (pos < pacerSize_);
  if (err == 0 && (err = SendBinBlock(txOut_)) == 0) {
    pacerStepBytes_ = uint32_t(txOut_.size());
    pacerPos_ = pos;
    filePos_ = pos;
    if (pos < fileSize_) Progress(toSending, pos, false, earlierSizes_ + pos, percentTotal_);
  }
  pacerResult_ = err;
  if (err != 0) {
    pacerActive_ = false;
    cfTransferStop(err);
    return false;
  }
  return true;
}

int32_t TZModemEngine::FillReadBuffer(uint32_t Position, uint32_t Want) {
  const uint64_t end = uint64_t(Position) + Want;
  if (readValid_ && Position >= readAt_ && end <= uint64_t(readAt_) + readLen_) return 0;
  if (readBuf_.empty()) readBuf_.resize(ReadBlock);
  uint32_t keep = 0;
  if (readValid_ && Position >= readAt_ && uint64_t(Position) <= uint64_t(readAt_) + readLen_) {
    // Reading on: what is left of the block moves to its front.
    keep = uint32_t(uint64_t(readAt_) + readLen_ - Position);
    std::memmove(readBuf_.data(), readBuf_.data() + (Position - readAt_), keep);
  } else if (file_->Seek(Position, platform::vcl::soBeginning) != int64_t(Position)) {
    readValid_ = false;
    return errFileReadWrite;
  }
  readAt_ = Position;
  readLen_ = keep;
  readValid_ = true;
  const uint64_t from = uint64_t(Position) + keep;
  const uint64_t left = fileSize_ > from ? fileSize_ - from : 0;
  const uint32_t want = uint32_t(std::min<uint64_t>(left, ReadBlock - keep));
  if (want > 0) {
    const int32_t got = file_->Read(readBuf_.data() + keep, int32_t(want));
    if (got > 0) readLen_ += uint32_t(got);
    if (got != int32_t(want)) {
      readValid_ = false;  // the stream's position is not known any more
      return errFileReadWrite;
    }
  }
  return end <= uint64_t(readAt_) + readLen_ ? 0 : errFileReadWrite;
}

int32_t TZModemEngine::AppendNextSubpacket(uint32_t Position, uint8_t EndMarkerOverride, uint32_t& Count) {
  Count = 0;
  const uint32_t left = Position < fileSize_ ? fileSize_ - Position : 0;
  const uint32_t want = std::min(left, MaxDataPerSubpacket);
  const uint8_t* data = nullptr;
  if (want > 0) {
    if (int32_t err = FillReadBuffer(Position, want)) return err;
    data = readBuf_.data() + (Position - readAt_);
  }
  // A subpacket ends after "++" or "~", so that neither a modem's escape
  // sequence nor a line's escape character stands in the middle of one.
  uint32_t n = 0;
  while (n < want) {
    const uint8_t c = data[n++];
    if (c == '~' || (c == '+' && n >= 2 && data[n - 2] == '+')) break;
  }
  Count = n;
  const uint8_t marker =
      EndMarkerOverride ? EndMarkerOverride : uint8_t(uint64_t(Position) + n >= fileSize_ ? ZCRCE : ZCRCG);
  static const uint8_t kNone = 0;
  AppendSubpacket(txOut_, n ? data : &kNone, n, marker, escapeAll_, crc32_);
  return 0;
}

void TZModemEngine::AnswerEOF() {
  ClearParsers();
  if (!SendBinHeader(THeader::WithPosition(ZEOF, pacerPos_))) return;
  eofSent_ = true;
  cfSetStage(isWaitEOFRInit);
  RestartTimer();
}

void TZModemEngine::AnswerFin() {
  ClearParsers();
  if (!SendHexHeader(THeader{0, ZFIN, {}})) return;
  fileIndex_ = 0;
  cfSetStage(isWaitFin);
}

void TZModemEngine::IsInterrupt(uint32_t Position) {
  StopFileThread();
  if (!file_) {
    if (int32_t err = OpenFile(fileName_)) {
      cfTransferStop(err);
      return;
    }
  }
  TInternalState before = state_;
  Event(tsFileSendResumeAt, fileName_, int32_t(Position));
  if (state_ != before) return;
  uint32_t pos = std::min(Position, fileSize_);
  pacerPos_ = pos;
  filePos_ = pos;
  Progress(toSending, pos, false, earlierSizes_ + pos, percentTotal_);
  if (int32_t err = link_.LinkFlushBuffers(true, true)) {
    cfTransferStop(err);
    return;
  }
  ClearParsers();
  if (!AnswerZData(pos, false)) return;
  // One subpacket that the receiver acknowledges, then streaming again.
  txOut_.clear();
  uint32_t count = 0;
  int32_t err = AppendNextSubpacket(pos, ZCRCW, count);
  if (err == 0) err = SendBinBlock(txOut_);
  if (err != 0) {
    cfTransferStop(err);
    return;
  }
  filePos_ = pos + count;
  // pacerPos_ stays: a lost ZACK repeats the reposition from here.
  RestartTimer();
}

void TZModemEngine::IsZACK(const THeader& h) {
  filePos_ = std::min(h.Position(), fileSize_);
  AnswerZData(filePos_, true);
}

void TZModemEngine::FinishSentFile() {
  Progress(toSending, fileSize_, true, runningTotal_, percentTotal_);
  Event(tsFileSendDone, fileName_, 0);
  StopFileThread();
  CloseFile();
  earlierSizes_ += fileSize_;
  offerCounted_ = false;
}

void TZModemEngine::DoRemoteSkip() {
  switch (state_) {
    case isWaitRPos:
    case isWaitInterrupt:
    case isWaitZACK:
    case isWaitEOFRInit:
      break;
    default:
      return;  // nothing is on offer
  }
  // A late ZSKIP (during the data) also ends the pacer of the skipped file.
  StopFileThread();
  headerParser_.Clear();
  TInternalState before = state_;
  Event(tsFileSendRemoteSkipped, fileName_, 0);
  if (state_ != before) return;
  Progress(toSending, fileSize_, true, runningTotal_, percentTotal_);
  if (entryInList_) {
    sendList_.erase(sendList_.begin());
    entryInList_ = false;
  }
  CloseFile();
  earlierSizes_ += fileSize_;
  offerCounted_ = false;
  if (state_ != before) return;
  OfferNextOrFinish();
}

void TZModemEngine::OfferNextOrFinish() {
  if (!sendList_.empty())
    AnswerZFile();
  else
    AnswerFin();
  if (state_ != isWaitSession) RestartTimer();
}

}  // namespace corvane::transfer
