// The receiving side: session start, the file offer with its naming rules
// and existing-file policies, the data, the end of each file.
#include "ZModemEnginePrivate.h"

#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>

namespace corvane::transfer {

using namespace zmodem;
using platform::vcl::DateTimeToUnix;
using platform::vcl::ExtractFileNameAny;

namespace {

// Our ZRINIT: full duplex, overlapped I/O, break, ZF0 bit 4 (as every
// receiver of this library has always announced) and CRC-32. With CRC-16
// a subpacket whose ZDLE before the end marker was lost on the line is
// taken together with the next one as one good subpacket (the first CRC
// leaves the register at its start value), and three stray bytes land in
// the file; senders that can use CRC-32 do so when we ask for it.
constexpr uint8_t kRInitFlags = CANFDX | CANOVIO | CANBRK | CANLZW | CANFC32;

// Days since 1899-12-30 of a civil date (proleptic Gregorian).
constexpr double DateValue(int y, unsigned m, unsigned d) {
  y -= m <= 2;
  const int era = (y >= 0 ? y : y - 399) / 400;
  const unsigned yoe = unsigned(y - era * 400);
  const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return double(era * 146097 + int(doe) - 719468) + 25569.0;  // 1970-01-01 is 25569
}

bool Exists(const std::string& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0;
}

bool IsSymlink(const std::string& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
}

// The length of a plain file that a resumed receive can continue.
bool ExistingLength(const std::string& path, uint32_t& length) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_size > TZModemEngine::MaxFileSize)
    return false;
  length = uint32_t(st.st_size);
  return true;
}

bool UsableName(const std::string& name) { return !name.empty() && name != "." && name != ".."; }

// Control characters (C0, DEL, and C1 written as UTF-8) become "_": an
// offered name must neither split the lines of a log nor steer a terminal.
std::string ReadableName(const std::string& name) {
  std::string out;
  out.reserve(name.size());
  for (size_t i = 0; i < name.size(); ++i) {
    const uint8_t c = uint8_t(name[i]);
    const bool c1 = c == 0xC2 && i + 1 < name.size() && uint8_t(name[i + 1]) >= 0x80 && uint8_t(name[i + 1]) <= 0x9F;
    if (c < 0x20 || c == 0x7F || c1) {
      out.push_back('_');
      i += c1;
    } else {
      out.push_back(char(c));
    }
  }
  return out;
}

// Splits a name at its extension: "report.txt" is "report" and ".txt". A
// long tail after the last dot is no extension.
void SplitExtension(const std::string& name, std::string& stem, std::string& ext) {
  size_t dot = name.find_last_of('.');
  if (dot == std::string::npos || dot == 0 || name.size() - dot > 16) dot = name.size();
  stem = name.substr(0, dot);
  ext = name.substr(dot);
}

// Shortens the stem so that stem, extra and ext together fit into a file
// name of the file system (NAME_MAX bytes), never cutting a UTF-8
// character in two.
std::string Fitting(std::string stem, const std::string& extra, const std::string& ext) {
  const size_t limit = NAME_MAX;
  if (stem.size() + extra.size() + ext.size() > limit) {
    size_t keep = limit > extra.size() + ext.size() ? limit - extra.size() - ext.size() : 1;
    while (keep > 1 && keep < stem.size() && (uint8_t(stem[keep]) & 0xC0) == 0x80) --keep;
    stem.resize(std::min(keep, stem.size()));
  }
  return stem + extra + ext;
}

// A name the file system takes.
std::string FittingName(const std::string& name) {
  std::string stem, ext;
  SplitExtension(name, stem, ext);
  return Fitting(stem, "", ext);
}

// Where the data of an unfinished receive of path is kept: "a.txt.part".
std::string PartName(const std::string& path) {
  const size_t slash = path.find_last_of('/');
  const size_t cut = slash == std::string::npos ? 0 : slash + 1;
  std::string stem, ext;
  SplitExtension(path.substr(cut), stem, ext);
  return path.substr(0, cut) + Fitting(stem, "", ext + ".part");
}

// Reads one blank- or NUL-terminated field of the file information.
std::string Field(const uint8_t* data, size_t length, size_t& at) {
  std::string f;
  while (at < length && data[at] != ' ' && data[at] != 0) f.push_back(char(data[at++]));
  return f;
}

// Decimal digits only; false for anything else or a value beyond 32 bits.
bool ParseDecimal(const std::string& text, uint64_t& value) {
  value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    value = value * 10 + uint64_t(c - '0');
    if (value > 0xFFFFFFFFull) return false;
  }
  return true;
}

uint32_t DecimalOrZero(const std::string& text) {
  uint64_t v = 0;
  return ParseDecimal(text, v) ? uint32_t(v) : 0;
}

}  // namespace

void TZModemEngine::IsSession() {
  settings_.FPartialFileName.clear();
  cfSetStage(isWaitQInit);
  transferState_ = zsReceiving;
  Event(tsReceiveModeStart, "", 0);
  if (state_ != isWaitQInit) return;
  ClearParsers();
  decoder_.Reset();
  abortMatcher_.Reset();
  RestartTimer();
  firstFile_ = true;
  runningTotal_ = 0;
  fileIndex_ = 0;
  ResetCounters();
}

int32_t TZModemEngine::TransferReceive() {
  if (int32_t err = link_.LinkCheckLinked()) return err;
  if (transferState_ == zsSending || transferState_ == zsReceiving) return errTransferBusy;
  if (int32_t err = TransferListenMode(true)) return err;
  // As if the session start had come: a sender that has begun repeats its
  // ZRQINIT and takes our ZRINIT whenever it comes.
  IsSession();
  if (state_ != isWaitQInit) return 0;  // stopped from an event handler
  AnswerRInit(false);
  if (state_ == isWaitSession) return errFailed;  // the send failed: tsError said why
  RestartTimer();
  return 0;
}

void TZModemEngine::AnswerRInit(bool AfterEndOfFile) {
  ClearParsers();
  if (!SendHexHeader(THeader::WithFlags(ZRINIT, kRInitFlags))) return;
  cfSetStage(AfterEndOfFile ? isWaitFin : isWaitZFile);
}

void TZModemEngine::IsZSinit() {
  if (state_ != isWaitQInit && state_ != isWaitZFile && state_ != isWaitFin) return;
  ClearParsers();
  cfSetStage(isWaitEscapeData);
  RestartTimer();
}

void TZModemEngine::DoEscapeData() {
  // Our headers are hex, which needs no escaping, so the sender's wishes
  // in the ZSINIT subpacket change nothing here.
  ClearParsers();
  if (!SendHexHeader(THeader{0, ZACK, {}})) return;
  cfSetStage(isWaitZFile);
}

void TZModemEngine::IsZFile(const THeader& h) {
  switch (h.Type) {
    case ZFILE:
      ClearParsers();
      fileName_.clear();
      offerConversion_ = h.P[ZF0];
      cfSetStage(isWaitFileName);
      RestartTimer();
      break;
    case ZRQINIT:
      AnswerRInit(false);
      RestartTimer();
      break;
    case ZFIN:
      IsZFin(h);
      break;
    default:
      break;
  }
}

void TZModemEngine::DoFileName(const uint8_t* Data, size_t Length) {
  size_t at = 0;
  std::string name;
  while (at < Length && Data[at] != 0) name.push_back(char(Data[at++]));
  if (at < Length) ++at;
  uint64_t size = 0;
  // A length that is not a plain decimal number, or one beyond what the
  // protocol's 32-bit positions carry, makes the offer unusable: it is
  // skipped, and the reason is kept for the application.
  settings_.FSkipReason = 0;
  settings_.FSkipReasonText.clear();
  const std::string sizeText = Field(Data, Length, at);
  if (!ParseDecimal(sizeText, size)) {
    const bool digits = !sizeText.empty() && sizeText.find_first_not_of("0123456789") == std::string::npos;
    settings_.FSkipReason = errInvalidArgument;
    settings_.FSkipReasonText = digits ? "its size " + sizeText + " is 4 GiB or more, beyond ZModem's 32-bit positions"
                                       : "its size field \"" + ReadableName(sizeText) + "\" is not a number";
  }
  const bool refused = settings_.FSkipReason != 0;
  if (refused) size = 0;
  if (at < Length) ++at;
  std::string dateText = Field(Data, Length, at);
  TDateTime date = platform::vcl::Now();
  if (!dateText.empty() && dateText != "0") {
    uint64_t secs = 0;
    for (char c : dateText) {
      if (c < '0' || c > '7' || secs > (1ull << 40)) {
        secs = 0;
        break;
      }
      secs = secs * 8 + uint64_t(c - '0');
    }
    date = platform::vcl::UnixToDateTime(int64_t(secs));
  }
  runningTotal_ += uint32_t(size);
  if (firstFile_) {
    firstFile_ = false;
    settings_.FTotalFileSize = uint32_t(size);
    settings_.FTotalFileCount = 1;
    for (int skip = 0; skip < 2; ++skip) {  // mode, serial number
      if (at < Length) ++at;
      Field(Data, Length, at);
    }
    if (at < Length) {
      ++at;
      uint32_t files = DecimalOrZero(Field(Data, Length, at));
      settings_.FTotalFileCount = files ? files : 1;
      if (at < Length) ++at;
      uint32_t bytes = DecimalOrZero(Field(Data, Length, at));
      settings_.FTotalFileSize = bytes ? bytes : uint32_t(size);
    }
  }
  ++fileIndex_;
  fileSize_ = uint32_t(size);
  settings_.FFileSize = fileSize_;

  // Only the last component of the offered name is used, and the target is
  // always inside the receive folder, whatever the sender or the
  // validation handler put into the name.
  // Control characters are replaced, and a name longer than the file
  // system takes is shortened (its extension kept).
  std::string base = FittingName(ReadableName(ExtractFileNameAny(name)));
  bool skip = false;
  link_.LinkValidate(base, date, fileSize_, skip);
  if (state_ != isWaitFileName) return;
  base = FittingName(ExtractFileNameAny(base));
  if (!refused && !skip && !UsableName(base)) {
    settings_.FSkipReason = errFileBadName;
    settings_.FSkipReasonText = "its name \"" + ReadableName(name) + "\" names no file";
  }
  skip = skip || settings_.FSkipReason != 0;
  fileDate_ = date;
  std::string target = settings_.FReceiveFolder + base;
  // A sender that resumes an interrupted transfer (ZCRESUM) gets the rest
  // of a file of which we hold a shorter start, whatever the policy for
  // existing files says (but efSkip): the part that an interrupted receive
  // of the name kept, else a shorter file of the name itself.
  const bool mayResume = !skip && offerConversion_ == ZCRESUM && settings_.FReceiveExistingFiles != efSkip;
  uint32_t resumeAt = 0;
  std::string resumeFrom;
  for (const std::string& from : {PartName(target), target}) {
    if (mayResume && ExistingLength(from, resumeAt) && resumeAt < fileSize_) {
      resumeFrom = from;
      break;
    }
  }
  if (resumeFrom.empty()) resumeAt = 0;
  if (!skip && resumeFrom.empty() && Exists(target) && !ChooseTarget(target, date, skip)) return;

  Event(tsFileReceiveBegin, target, skip ? 1 : 0);
  if (state_ != isWaitFileName) return;
  if (skip) {
    fileName_.clear();
    Progress(toReceiving, fileSize_, true, runningTotal_, settings_.FTotalFileSize);
    fileSize_ = 0;
    settings_.FFileSize = 0;
    AnswerSkip();
    return;
  }
  // A link in the folder under the offered name is replaced, not followed.
  if (IsSymlink(target)) ::unlink(target.c_str());
  if (int32_t err = CreateFile(target, resumeFrom, resumeAt)) {
    file_.reset();
    received_ = nullptr;
    fileName_.clear();
    cfTransferStop(err);
    return;
  }
  if (resumeFrom != target) resumedFrom_ = resumeFrom;
  filePos_ = resumeAt;
  percentTotal_ = fileSize_;
  Progress(toReceiving, resumeAt, false, runningTotal_ - fileSize_ + resumeAt, settings_.FTotalFileSize);
  if (state_ != isWaitFileName) return;
  AnswerRPos(resumeAt);
}

bool TZModemEngine::ChooseTarget(std::string& Target, TDateTime Date, bool& Skip) {
  switch (settings_.FReceiveExistingFiles) {
    case efCreateWithNewName: {
      const size_t slash = Target.find_last_of('/');
      const std::string folder = slash == std::string::npos ? std::string() : Target.substr(0, slash + 1);
      std::string stem, ext;
      SplitExtension(Target.substr(folder.size()), stem, ext);
      for (unsigned n = 0;; ++n) {
        std::string candidate = folder + Fitting(stem, std::to_string(n), ext);
        if (!Exists(candidate)) {
          Target = candidate;
          return true;
        }
      }
    }
    case efOverwrite:
      return true;
    case efOverwriteIfNewer: {
      int32_t err = 0;
      { common::TZtFileStream probe(Target, 0, err); }
      if (err != 0) {
        fileName_.clear();
        cfTransferStop(err);
        return false;
      }
      TDateTime existing = platform::vcl::FileDateTime(Target);
      if (existing < 0) {
        cfTransferStop(errTransferFileDate);
        return false;
      }
      Skip = DateTimeToUnix(existing) >= DateTimeToUnix(Date);
      return true;
    }
    case efSkip:
    default:
      Skip = true;
      return true;
  }
}

void TZModemEngine::AnswerSkip() {
  // One ZSKIP: a sender takes each as the answer to its current offer, so
  // a second one would skip the file it offers next. A lost one costs the
  // sender's time-out, after which it offers the file again.
  if (!SendHexHeader(THeader{0, ZSKIP, {}})) return;
  cfSetStage(isWaitZFile);
}

void TZModemEngine::AnswerRPos(uint32_t Position) {
  headerParser_.Clear();
  if (!SendHexHeader(THeader::WithPosition(ZRPOS, Position))) return;
  cfSetStage(isWaitZData);
}

void TZModemEngine::AnswerZACK(uint32_t Value) {
  if (!SendHexHeader(THeader::WithPosition(ZACK, Value))) return;
  cfSetStage(isWaitZData);
}

void TZModemEngine::IsZData(const THeader& h) {
  if (!file_) return;  // no file is being received
  if (h.Type == ZEOF) {
    DoEndOfFile(h);
    return;
  }
  if (h.Type != ZDATA) return;
  if (h.Position() != filePos_) {
    PositionMismatch();
    return;
  }
  ClearParsers();
  cfSetStage(isWaitBinBlock);
  RestartTimer();
}

void TZModemEngine::PositionMismatch() {
  // Data or an end of file for a position we are not at: ask for ours
  // again. It counts against the retries like a bad packet.
  if (++badPackets_ > settings_.FMaxRetries) {
    cfTransferStop(errTransferRetries);
    return;
  }
  AnswerRPos(filePos_);
  if (state_ != isWaitSession) RestartTimer();
}

void TZModemEngine::DoReceivedBinBlock() {
  if (!file_) return;
  const uint32_t length = uint32_t(blockParser_->Length());
  const uint8_t marker = blockParser_->EndMarker();
  if (int64_t(filePos_) + length > MaxFileSize) {
    cfTransferStop(errFileCannotWrite);
    return;
  }
  // Received data is written in blocks: a subpacket holds a few hundred
  // bytes, and a write each would cost more than receiving them.
  writeBuf_.insert(writeBuf_.end(), blockParser_->Data(), blockParser_->Data() + length);
  if (writeBuf_.size() >= ReadBlock) {
    if (int32_t err = FlushWrites()) {
      cfTransferStop(err);
      return;
    }
  }
  filePos_ += length;
  if (marker == ZCRCW) {
    headerParser_.Clear();
    AnswerZACK(filePos_);
  } else if (marker == ZCRCQ) {
    // The sender waits for this acknowledgement before it sends much more.
    if (!SendHexHeader(THeader::WithPosition(ZACK, filePos_))) return;
  } else {
    headerParser_.Clear();
  }
  if (state_ == isWaitSession) return;
  if (filePos_ < settings_.FFileSize)
    Progress(toReceiving, filePos_, false, runningTotal_ - fileSize_ + filePos_, settings_.FTotalFileSize);
  blockParser_->Clear();
  if (state_ != isWaitSession) RestartTimer();
}

void TZModemEngine::DoEndOfFile(const THeader& h) {
  // An end of file at another position than ours means lost data.
  if (h.Position() != filePos_) {
    PositionMismatch();
    return;
  }
  // The file takes its place whole before the sender hears that it arrived.
  int32_t err = FlushWrites();
  if (err == 0) err = FinishReceivedFile();
  if (err != 0) {
    cfTransferStop(err);
    return;
  }
  AnswerRInit(true);
  if (state_ != isWaitFin) return;
  Progress(toReceiving, filePos_, true, runningTotal_, settings_.FTotalFileSize);
  Event(tsFileReceiveDone, fileName_, 0);
  CloseFile();
  if (settings_.FReceiveFileDateTime == dtUseOriginal) UpdateFileTime();
}

int32_t TZModemEngine::FlushWrites() {
  if (writeBuf_.empty() || !file_) return 0;
  const int32_t size = int32_t(writeBuf_.size());
  const int32_t n = file_->Write(writeBuf_.data(), size);
  if (n > 0) written_ += uint32_t(n);
  writeBuf_.clear();
  if (n == size) return 0;
  // Not every byte was stored: a full disk (-51) or another write error.
  int32_t err = int32_t(platform::core::GetLastError());
  common::gfWindowsErrorTreat(err);
  return err == errFailed || err == 0 ? errFileCannotWrite : err;
}

void TZModemEngine::KeepPartial() {
  FlushWrites();  // what it cannot store is lost with the file's end
  common::TZtReplaceStream* received = received_;
  received_ = nullptr;
  const uint32_t kept = written_;
  if (kept == 0 || !file_ || file_->Seek(0, platform::vcl::soBeginning) != 0) return;
  // Copied into a file of its own, replaced whole as well.
  const std::string part = PartName(fileName_);
  int32_t err = 0;
  common::TZtReplaceStream out(part, err);
  std::vector<uint8_t> buffer(ReadBlock);
  for (uint32_t at = 0; err == 0 && at < kept;) {
    const int32_t n = int32_t(std::min<uint32_t>(kept - at, ReadBlock));
    if (received->Read(buffer.data(), n) != n) err = errFileReadWrite;
    else if (out.Write(buffer.data(), n) != n) err = common::gfWriteError();
    at += uint32_t(n);
  }
  if (err == 0 && out.Commit() == 0) settings_.FPartialFileName = part;
}

void TZModemEngine::UpdateFileTime() {
  // File-system dates from 1980-01-01 to 2107-01-01.
  static constexpr double kFirst = DateValue(1980, 1, 1), kLast = DateValue(2107, 1, 1);
  if (fileDate_ < kFirst || fileDate_ > kLast || fileName_.empty()) return;
  platform::vcl::FileSetDateTime(fileName_, fileDate_);
}

}  // namespace corvane::transfer
