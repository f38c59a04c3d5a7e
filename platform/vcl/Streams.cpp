#include "Streams.h"

#include <corvane/platform/core/FileReplacement.h>

#include <algorithm>
#include <cstring>
#include <limits>

namespace corvane::platform::vcl {

using namespace corvane::platform::core;

int64_t TStream::Size() {
  int64_t pos = Seek(0, soCurrent);
  if (pos < 0) return -1;
  int64_t end = Seek(0, soEnd);
  Seek(pos, soBeginning);
  return end;
}

void TStream::SetSize(int64_t) { throw EStreamError("Stream size cannot be changed"); }

void TStream::ReadBuffer(void* Buffer, int32_t Count) {
  if (Count > 0 && Read(Buffer, Count) != Count) throw EReadError("Stream read error");
}

void TStream::WriteBuffer(const void* Buffer, int32_t Count) {
  if (Count > 0 && Write(Buffer, Count) != Count) throw EWriteError("Stream write error");
}

int64_t TStream::CopyFrom(TStream* Source, int64_t Count) {
  if (Count == 0) {
    Source->SetPosition(0);
    Count = Source->Size();
  }
  std::vector<char> buf(61440);
  int64_t left = Count;
  while (left > 0) {
    int32_t n = static_cast<int32_t>(std::min<int64_t>(left, static_cast<int64_t>(buf.size())));
    Source->ReadBuffer(buf.data(), n);
    WriteBuffer(buf.data(), n);
    left -= n;
  }
  return Count;
}

int32_t THandleStream::Read(void* Buffer, int32_t Count) {
  if (Count <= 0) return 0;
  DWORD done = 0;
  if (!ReadFile(FHandle, Buffer, static_cast<DWORD>(Count), &done)) return 0;
  return static_cast<int32_t>(done);
}

int32_t THandleStream::Write(const void* Buffer, int32_t Count) {
  if (Count <= 0) return 0;
  DWORD done = 0;
  WriteFile(FHandle, Buffer, static_cast<DWORD>(Count), &done);
  return static_cast<int32_t>(done);
}

int64_t THandleStream::Seek(int64_t Offset, TSeekOrigin Origin) {
  int64_t pos = -1;
  if (!SetFilePointerEx(FHandle, Offset, &pos, Origin)) return -1;
  return pos;
}

void THandleStream::SetSize(int64_t NewSize) {
  int64_t pos = Position();
  Seek(NewSize, soBeginning);
  if (!SetEndOfFile(FHandle)) throw EStreamError("Stream size cannot be changed");
  if (pos < NewSize) Seek(pos, soBeginning);
}

TFileStream::TFileStream(const std::string& FileName, uint16_t Mode) : THandleStream(INVALID_HANDLE_VALUE) {
  if (Mode == fmCreate) {
    FHandle = FileCreate(FileName);
    if (FHandle == INVALID_HANDLE_VALUE) throw EFCreateError("Cannot create file \"" + FileName + "\"");
  } else {
    FHandle = FileOpen(FileName, Mode);
    if (FHandle == INVALID_HANDLE_VALUE) throw EFOpenError("Cannot open file \"" + FileName + "\"");
  }
  fileName_ = FileName;
}

TFileStream::~TFileStream() {
  if (FHandle != INVALID_HANDLE_VALUE) CloseHandle(FHandle);
}

int32_t TMemoryStream::Read(void* Buffer, int32_t Count) {
  if (Count <= 0 || position_ >= Size()) return 0;
  int32_t n = static_cast<int32_t>(std::min<int64_t>(Count, Size() - position_));
  std::memcpy(Buffer, data_.data() + position_, static_cast<size_t>(n));
  position_ += n;
  return n;
}

int32_t TMemoryStream::Write(const void* Buffer, int32_t Count) {
  if (Count <= 0) return 0;
  const auto* bytes = static_cast<const uint8_t*>(Buffer);
  const auto at = static_cast<size_t>(position_);
  // Bytes over the old end are appended rather than zeroed and then
  // overwritten; a gap left by a seek past the end reads as zeros.
  const size_t inside = at < data_.size() ? std::min(data_.size() - at, static_cast<size_t>(Count)) : 0;
  if (at > data_.size()) data_.resize(at);
  if (inside > 0) std::memcpy(data_.data() + at, bytes, inside);
  data_.insert(data_.end(), bytes + inside, bytes + Count);
  position_ += Count;
  return Count;
}

int64_t TMemoryStream::Seek(int64_t Offset, TSeekOrigin Origin) {
  int64_t base = Origin == soBeginning ? 0 : Origin == soCurrent ? position_ : Size();
  int64_t p = base + Offset;
  if (p < 0) return -1;
  position_ = p;
  return position_;
}

void TMemoryStream::SetSize(int64_t NewSize) {
  if (NewSize < 0) throw EStreamError("Stream size cannot be negative");
  data_.resize(static_cast<size_t>(NewSize));
  if (position_ > NewSize) position_ = NewSize;
}

void TMemoryStream::SetCapacity(int64_t NewCapacity) {
  if (NewCapacity > 0) data_.reserve(static_cast<size_t>(NewCapacity));
}

void TMemoryStream::Clear() {
  data_.clear();
  data_.shrink_to_fit();
  position_ = 0;
}

void TMemoryStream::LoadFromStream(TStream* Stream) {
  Stream->SetPosition(0);
  int64_t n = Stream->Size();
  if (n < 0 || n > std::numeric_limits<int32_t>::max()) throw EReadError("Stream read error");
  SetSize(n);
  Stream->ReadBuffer(data_.data(), static_cast<int32_t>(n));
  position_ = 0;
}

void TMemoryStream::SaveToStream(TStream* Stream) {
  if (!data_.empty()) Stream->WriteBuffer(data_.data(), static_cast<int32_t>(data_.size()));
}

void TMemoryStream::LoadFromFile(const std::string& FileName) {
  TFileStream f(FileName, fmOpenRead | fmShareDenyWrite);
  LoadFromStream(&f);
}

void TMemoryStream::SaveToFile(const std::string& FileName) {
  SaveFileWhole(FileName, [this](TStream& f) { SaveToStream(&f); });
}

void SaveFileWhole(const std::string& FileName, const std::function<void(TStream&)>& Write) {
  FileReplacement replacement(FileName);
  THandleStream out(replacement.Open());
  if (out.Handle() == INVALID_HANDLE_VALUE) throw EFCreateError("Cannot create file \"" + FileName + "\"");
  Write(out);
  if (!replacement.Commit()) throw EWriteError("Stream write error");
}

}  // namespace corvane::platform::vcl
