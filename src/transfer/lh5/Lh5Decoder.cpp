// -lh5- decoder: bit reader, per-block code tables, and the copy loop.
#include "Lh5Coder.h"
#include "Lh5Private.h"
#include <corvane/transfer/StreamRead.h>

#include <corvane/common/UnitZtCommon.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

namespace corvane::transfer {

using namespace lh5;
using platform::vcl::TStream;

namespace {

// Reads the declared number of compressed bytes; past them (or past the end
// of the source) every byte reads as 0. The window holds at least 32 valid
// bits after Refill.
class TBitReader {
 public:
  TBitReader(TStream& Source, uint64_t CompressedSize) : FSource(Source), FLeft(CompressedSize) {}

  void Refill() {
    while (FBits <= 56) {
      if (FPos == FFill) Load();
      const uint64_t byte = FPos < FFill ? FBuf[FPos++] : (++FPadBytes, 0);
      FWindow |= byte << (56 - FBits);
      FBits += 8;
    }
  }
  // The next n bits (n <= 16) without consuming them; needs a Refill first.
  uint32_t Peek(int n) const { return n ? static_cast<uint32_t>(FWindow >> (64 - n)) : 0; }
  uint64_t Window() const { return FWindow; }
  void Skip(int n) {
    FWindow <<= n;
    FBits -= n;
  }
  uint32_t Get(int n) {
    Refill();
    const uint32_t v = Peek(n);
    Skip(n);
    return v;
  }
  // True once bits beyond the declared input have been consumed.
  bool Exhausted() const { return FPadBytes * 8 > static_cast<uint64_t>(FBits); }

 private:
  void Load() {
    FPos = FFill = 0;
    if (FLeft == 0) return;
    const int32_t want = static_cast<int32_t>(std::min<uint64_t>(sizeof FBuf, FLeft));
    const int32_t got = FSource.Read(FBuf, want);
    if (got <= 0) {
      FLeft = 0;
      return;
    }
    FFill = static_cast<size_t>(got);
    FLeft -= got;
  }

  TStream& FSource;
  uint64_t FLeft;
  uint8_t FBuf[65536];
  size_t FPos = 0;
  size_t FFill = 0;
  uint64_t FWindow = 0;
  int FBits = 0;
  uint64_t FPadBytes = 0;
};

// A decoding table: codes up to TableBits long are looked up directly,
// longer ones continue in a small binary tree whose nodes are numbered from
// n upward (at most n - 1 of them for a complete code).
template <int N, int TableBits>
class TCodeTable {
 public:
  // False when the lengths do not form a complete code.
  bool Build(const uint8_t* len) {
    std::memcpy(FLen.data(), len, N);
    std::array<uint16_t, N> code;
    if (!MakeCanonicalCodes(N, len, code.data())) return false;
    FTable.fill(kEmpty);
    int next = N;
    for (int s = 0; s < N; ++s) {
      const int l = len[s];
      if (l == 0) continue;
      if (l <= TableBits) {
        const uint32_t first = static_cast<uint32_t>(code[s]) << (TableBits - l);
        std::fill_n(FTable.begin() + first, 1u << (TableBits - l), static_cast<uint16_t>(s));
        continue;
      }
      uint16_t* slot = &FTable[code[s] >> (l - TableBits)];
      for (int bit = l - TableBits - 1; bit >= 0; --bit) {
        if (*slot == kEmpty) {
          if (next >= 2 * N) return false;
          FLeft[next - N] = FRight[next - N] = kEmpty;
          *slot = static_cast<uint16_t>(next++);
        }
        slot = ((code[s] >> bit) & 1) ? &FRight[*slot - N] : &FLeft[*slot - N];
      }
      *slot = static_cast<uint16_t>(s);
    }
    return true;
  }
  // One symbol for every code: no bits are spent on it.
  void BuildSingle(int symbol) {
    FLen.fill(0);
    FTable.fill(static_cast<uint16_t>(symbol));
  }
  // Needs at least 16 valid bits in the reader.
  int Decode(TBitReader& in) const {
    int s = FTable[in.Peek(TableBits)];
    if (s >= N) {
      uint64_t w = in.Window() << TableBits;
      while (s >= N) {
        s = (w >> 63) ? FRight[s - N] : FLeft[s - N];
        w <<= 1;
      }
    }
    in.Skip(FLen[s]);
    return s;
  }

 private:
  static constexpr uint16_t kEmpty = 0xFFFF;
  std::array<uint16_t, 1 << TableBits> FTable{};
  std::array<uint16_t, N> FLeft{}, FRight{};
  std::array<uint8_t, N> FLen{};
};

class TDecoder {
 public:
  TDecoder(TStream& Source, uint64_t CompressedSize, uint32_t Size, TStream& Dest, const TLh5ProgressHook& Hook)
      : FIn(Source, CompressedSize), FDest(Dest), FSize(Size), FHook(Hook), FOut(kOutSize) {}

  int32_t Run();

 private:
  static constexpr size_t kPiece = 8192;
  static constexpr size_t kKeep = kDicSize;
  static constexpr size_t kSlideAt = kKeep + 65536;
  static constexpr size_t kOutSize = kSlideAt + kPiece + kMaxMatch + 16;

  int32_t ReadBlock();
  bool ReadPtLengths(int nn, int nbit, int special, uint8_t* len, int& single);
  bool ReadCLengths();
  int32_t FlushPiece();

  TBitReader FIn;
  TStream& FDest;
  uint32_t FSize;
  const TLh5ProgressHook& FHook;
  std::vector<uint8_t> FOut;
  size_t FOp = 0;       // next byte of FOut
  size_t FFlushed = 0;  // bytes of FOut up to here are written
  uint64_t FDone = 0;   // bytes decoded
  uint32_t FBlockLeft = 0;
  TCodeTable<NC, 12> FC;
  TCodeTable<NT, 8> FT;
  TCodeTable<NP, 8> FP;
};

// Lengths 0-6 in three bits; 7 and more as 111, one more 1 for each step,
// and a closing 0.
bool TDecoder::ReadPtLengths(int nn, int nbit, int special, uint8_t* len, int& single) {
  single = -1;
  const int n = static_cast<int>(FIn.Get(nbit));
  if (n == 0) {
    single = static_cast<int>(FIn.Get(nbit));
    return single < nn;
  }
  if (n > nn) return false;
  int i = 0;
  while (i < n) {
    FIn.Refill();
    int k = static_cast<int>(FIn.Peek(3));
    if (k == 7) {
      uint64_t w = FIn.Window() << 3;
      while (w >> 63) {
        if (++k > kMaxCodeBits) return false;
        w <<= 1;
      }
      FIn.Skip(k - 3);  // the 3 bits, the extra ones and the closing 0
    } else {
      FIn.Skip(3);
    }
    len[i++] = static_cast<uint8_t>(k);
    if (i == special) {
      int zeros = static_cast<int>(FIn.Get(2));
      if (i + zeros > nn) return false;
      while (zeros-- > 0) len[i++] = 0;
    }
  }
  std::fill(len + i, len + nn, 0);
  return true;
}

bool TDecoder::ReadCLengths() {
  std::array<uint8_t, NC> len{};
  const int n = static_cast<int>(FIn.Get(CBIT));
  if (n == 0) {
    const int single = static_cast<int>(FIn.Get(CBIT));
    if (single >= NC) return false;
    FC.BuildSingle(single);
    return true;
  }
  if (n > NC) return false;
  for (int i = 0; i < n;) {
    FIn.Refill();
    const int t = FT.Decode(FIn);
    if (t > 2) {
      len[i++] = static_cast<uint8_t>(t - 2);
      continue;
    }
    const int run = t == 0 ? 1 : t == 1 ? static_cast<int>(FIn.Get(4)) + 3 : static_cast<int>(FIn.Get(CBIT)) + 20;
    if (i + run > n) return false;
    i += run;  // len[] is already 0 there
  }
  return FC.Build(len.data());
}

int32_t TDecoder::ReadBlock() {
  FBlockLeft = FIn.Get(16);
  if (FBlockLeft == 0 && FIn.Exhausted()) return errCompressCorrupt;  // ran dry: no more blocks to read
  std::array<uint8_t, NT> tlen{};
  int single = -1;
  if (!ReadPtLengths(NT, TBIT, kTSpecial, tlen.data(), single)) return errCompressCorrupt;
  if (single >= 0) {
    FT.BuildSingle(single);
  } else if (!FT.Build(tlen.data())) {
    return errCompressCorrupt;
  }
  if (!ReadCLengths()) return errCompressCorrupt;
  std::array<uint8_t, NP> plen{};
  if (!ReadPtLengths(NP, PBIT, -1, plen.data(), single)) return errCompressCorrupt;
  if (single >= 0) {
    FP.BuildSingle(single);
  } else if (!FP.Build(plen.data())) {
    return errCompressCorrupt;
  }
  return 0;
}

int32_t TDecoder::FlushPiece() {
  const size_t n = FOp - FFlushed;
  if (n && FDest.Write(FOut.data() + FFlushed, static_cast<int32_t>(n)) != static_cast<int32_t>(n))
    return common::gfWriteError();
  FFlushed = FOp;
  if (FOp >= kSlideAt) {
    std::memmove(FOut.data(), FOut.data() + FOp - kKeep, kKeep);
    FOp = FFlushed = kKeep;
  }
  return FHook ? FHook(FDone, FSize) : 0;
}

int32_t TDecoder::Run() {
  uint8_t* const out = FOut.data();
  while (FDone < FSize) {
    if (FBlockLeft == 0) {
      if (int32_t e = ReadBlock()) return e;
      continue;
    }
    --FBlockLeft;
    FIn.Refill();
    const int c = FC.Decode(FIn);
    if (c < 256) {
      out[FOp++] = static_cast<uint8_t>(c);
      ++FDone;
    } else {
      const int j = FP.Decode(FIn);
      uint32_t d = static_cast<uint32_t>(j);
      if (j > 1) d = (1u << (j - 1)) + FIn.Get(j - 1);
      const uint32_t distance = d + 1;
      if (distance > FDone) return errCompressCorrupt;  // nothing decoded that far back
      const uint32_t length = static_cast<uint32_t>(std::min<uint64_t>(c - 253, FSize - FDone));
      const uint8_t* from = out + FOp - distance;
      uint8_t* to = out + FOp;
      if (distance >= 8) {
        for (uint32_t k = 0; k < length; k += 8) std::memcpy(to + k, from + k, 8);
      } else {
        for (uint32_t k = 0; k < length; ++k) to[k] = from[k];
      }
      FOp += length;
      FDone += length;
    }
    if (FOp - FFlushed >= kPiece) {
      if (int32_t e = FlushPiece()) return e;
    }
  }
  const size_t n = FOp - FFlushed;
  if (n && FDest.Write(out + FFlushed, static_cast<int32_t>(n)) != static_cast<int32_t>(n))
    return common::gfWriteError();
  return 0;
}

}  // namespace

int32_t TLh5Coder::Decode(TStream& Source, uint64_t CompressedSize, uint32_t Size, TStream& Dest,
                          const TLh5ProgressHook& Hook) {
  auto decoder = std::make_unique<TDecoder>(Source, CompressedSize, Size, Dest, Hook);
  return decoder->Run();
}

int32_t TLh5Coder::Expand(TStream& Source, TStream& Dest, const TLh5ProgressHook& Hook) {
  uint8_t field[4];
  if (ReadFull(Source, field, 4) < 4) return errCompressFormat;
  const uint32_t size = field[0] | field[1] << 8 | field[2] << 16 | static_cast<uint32_t>(field[3]) << 24;
  if (static_cast<int32_t>(size) < 0) return errCompressFormat;
  const int64_t end = Source.Size();
  const int64_t at = Source.Position();
  const uint64_t compressed = (end >= 0 && at >= 0 && end > at) ? static_cast<uint64_t>(end - at) : 0;
  return Decode(Source, compressed, size, Dest, Hook);
}

}  // namespace corvane::transfer
