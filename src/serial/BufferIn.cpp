// The input buffer and the line settings.
#include "UnitZtSerialPort.h"

#include <algorithm>
#include <cstring>
#include <new>

namespace corvane::serial {

void TManualSettings::Assign(platform::vcl::TPersistent* Source) {
  if (auto* s = dynamic_cast<TManualSettings*>(Source)) {
    *this = *s;
    return;
  }
  TPersistent::Assign(Source);
}

TBufferIn::TBufferIn(ZtSerialPort* AOwner) : FOwner(AOwner) { SetSize(4000); }

TBufferIn::~TBufferIn() = default;

void TBufferIn::SetSize(uint32_t Value) {
  if (Value == FSize && FBlock) return;
  FBlock.reset();
  FBlock.reset(new (std::nothrow) uint8_t[size_t(Value) + 1]);
  if (!FBlock) {
    // Out of memory: an empty buffer that holds nothing, never a null Data.
    Value = 0;
    FBlock.reset(new uint8_t[1]);
  }
  FSize = Value;
  FUsed = 0;
  Data = FBlock.get();
  Data[FSize] = 0;
}

int32_t TBufferIn::FindData(uint32_t StartPos, const void* AData, uint32_t DataSize) const {
  if (FUsed <= StartPos || DataSize == 0 || !AData || DataSize >= FUsed - StartPos) return errInvalidArgument;
  const auto* first = Data + StartPos;
  const auto* last = Data + FUsed;
  const auto* pattern = static_cast<const uint8_t*>(AData);
  const auto* hit = std::search(first, last, pattern, pattern + DataSize);
  return hit == last ? -1 : static_cast<int32_t>(hit - Data);
}

int32_t TBufferIn::FindString(uint32_t StartPos, const std::string& S) const {
  return FindData(StartPos, S.data(), static_cast<uint32_t>(S.size()));
}

int32_t TBufferIn::RemoveSlice(uint32_t StartPos, uint32_t EndPos) {
  if (EndPos < StartPos || EndPos >= FUsed) return errInvalidArgument;
  std::memmove(Data + StartPos, Data + EndPos + 1, FUsed - EndPos - 1);
  FUsed -= EndPos - StartPos + 1;
  return 0;
}

void TBufferIn::cfReceive(const void* AData, uint32_t Count) {
  const auto* in = static_cast<const uint8_t*>(AData);
  if (Count >= FSize) {
    std::memcpy(Data, in + (Count - FSize), FSize);
    FUsed = FSize;
  } else if (FUsed + Count <= FSize) {
    std::memcpy(Data + FUsed, in, Count);
    FUsed += Count;
  } else {
    // Keep the newest Size - Count bytes, then append.
    const uint32_t keep = FSize - Count;
    std::memmove(Data, Data + (FUsed - keep), keep);
    std::memcpy(Data + keep, in, Count);
    FUsed = FSize;
  }
}

}  // namespace corvane::serial
