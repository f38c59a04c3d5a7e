// -lh5- encoder: hash-chain match finder over the sliding text buffer,
// one-position-ahead parsing, token buffer, and block output.
#include "Lh5Coder.h"
#include "Lh5Private.h"

#include <corvane/common/UnitZtCommon.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

namespace corvane::transfer {

using namespace lh5;
using platform::vcl::TStream;

namespace {

// Bits go out most significant first, each output byte filled from bit 7 down.
class TBitWriter {
 public:
  explicit TBitWriter(TStream& Dest) : FDest(Dest) {}
  void Put(int n, uint32_t v) {
    FAcc = (FAcc << n) | (v & ((1u << n) - 1));
    FBits += n;
    if (FBits >= 32) {
      FBits -= 32;
      const uint32_t w = static_cast<uint32_t>(FAcc >> FBits);
      if (FPos + 4 > kIoSize) Flush();
      FBuf[FPos] = static_cast<uint8_t>(w >> 24);
      FBuf[FPos + 1] = static_cast<uint8_t>(w >> 16);
      FBuf[FPos + 2] = static_cast<uint8_t>(w >> 8);
      FBuf[FPos + 3] = static_cast<uint8_t>(w);
      FPos += 4;
    }
  }
  // Seven zero bits complete a partly filled byte; what is still
  // incomplete after them is dropped.
  void Finish() {
    Put(7, 0);
    while (FBits >= 8) {
      FBits -= 8;
      if (FPos == kIoSize) Flush();
      FBuf[FPos++] = static_cast<uint8_t>(FAcc >> FBits);
    }
    Flush();
  }
  int32_t Error() const { return FError; }

 private:
  void Flush() {
    if (FPos && !FError && FDest.Write(FBuf, static_cast<int32_t>(FPos)) != static_cast<int32_t>(FPos))
      FError = common::gfWriteError();
    FPos = 0;
  }
  TStream& FDest;
  uint64_t FAcc = 0;
  int FBits = 0;
  uint8_t FBuf[kIoSize];
  size_t FPos = 0;
  int32_t FError = 0;
};

// Collects tokens and sends them as blocks.
class TBlockWriter {
 public:
  explicit TBlockWriter(TStream& Dest) : FOut(Dest) {}

  void Literal(uint8_t c) {
    StartToken();
    FBuf[FBufPos++] = c;
    ++FCFreq[c];
  }
  // Length 3-256, d = distance - 1 (0-8191).
  void Match(int length, unsigned d) {
    StartToken();
    FBuf[FFlagPos] |= FMask;
    FBuf[FBufPos++] = static_cast<uint8_t>(length - kThreshold);
    FBuf[FBufPos++] = static_cast<uint8_t>(d >> 8);
    FBuf[FBufPos++] = static_cast<uint8_t>(d);
    ++FCFreq[length + 253];
    ++FPFreq[DistanceClass(d)];
  }
  int32_t Finish() {
    SendBlock();
    FOut.Finish();
    return FOut.Error();
  }
  int32_t Error() const { return FOut.Error(); }

 private:
  // Tokens come in groups of eight behind a flag byte; a block is closed at
  // the start of a group once it can no longer be sure to hold one more.
  void StartToken() {
    FMask >>= 1;
    if (FMask) return;
    FMask = 0x80;
    if (FBufPos >= kBlockCloseAt) {
      SendBlock();
      FBufPos = 0;
    }
    FFlagPos = FBufPos++;
    FBuf[FFlagPos] = 0;
  }

  void SendBlock();
  void CountTFreq();
  void WriteCLengths();
  void WritePtLengths(int n, int nbit, int special, const uint8_t* len);
  void PutC(int c) { FOut.Put(FCLen[c], FCCode[c]); }
  void PutP(unsigned d) {
    const int c = DistanceClass(d);
    FOut.Put(FPLen[c], FPCode[c]);
    if (c > 1) FOut.Put(c - 1, d);
  }

  TBitWriter FOut;
  uint8_t FBuf[kTokenBufSize];
  size_t FBufPos = 0;
  size_t FFlagPos = 0;
  uint8_t FMask = 0;
  std::array<uint32_t, NC> FCFreq{};
  std::array<uint32_t, NP> FPFreq{};
  std::array<uint32_t, NT> FTFreq{};
  std::array<uint8_t, NC> FCLen{};
  std::array<uint16_t, NC> FCCode{};
  std::array<uint8_t, NP> FPLen{};
  std::array<uint16_t, NP> FPCode{};
  std::array<uint8_t, NT> FTLen{};
  std::array<uint16_t, NT> FTCode{};
};

void TBlockWriter::SendBlock() {
  uint32_t codes = 0;
  for (uint32_t f : FCFreq) codes += f;
  const int rootC = MakeHuffman(NC, FCFreq.data(), FCLen.data(), FCCode.data());
  FOut.Put(16, codes);
  if (rootC >= NC) {
    CountTFreq();
    const int rootT = MakeHuffman(NT, FTFreq.data(), FTLen.data(), FTCode.data());
    if (rootT >= NT) {
      WritePtLengths(NT, TBIT, kTSpecial, FTLen.data());
    } else {
      FOut.Put(TBIT, 0);
      FOut.Put(TBIT, rootT);
    }
    WriteCLengths();
  } else {
    FOut.Put(TBIT, 0);
    FOut.Put(TBIT, 0);
    FOut.Put(CBIT, 0);
    FOut.Put(CBIT, rootC);
  }
  const int rootP = MakeHuffman(NP, FPFreq.data(), FPLen.data(), FPCode.data());
  if (rootP >= NP) {
    WritePtLengths(NP, PBIT, -1, FPLen.data());
  } else {
    FOut.Put(PBIT, 0);
    FOut.Put(PBIT, rootP);
  }

  size_t pos = 0;
  uint8_t flags = 0;
  for (uint32_t i = 0; i < codes; ++i) {
    if (i % 8 == 0) {
      flags = FBuf[pos++];
    } else {
      flags <<= 1;
    }
    if (flags & 0x80) {
      PutC(FBuf[pos] + 256);
      PutP((static_cast<unsigned>(FBuf[pos + 1]) << 8) | FBuf[pos + 2]);
      pos += 3;
    } else {
      PutC(FBuf[pos++]);
    }
  }
  FCFreq.fill(0);
  FPFreq.fill(0);
}

int TrimmedLength(const uint8_t* len, int n) {
  while (n > 0 && len[n - 1] == 0) --n;
  return n;
}

void TBlockWriter::CountTFreq() {
  FTFreq.fill(0);
  const int n = TrimmedLength(FCLen.data(), NC);
  for (int i = 0; i < n;) {
    const int k = FCLen[i++];
    if (k) {
      ++FTFreq[k + 2];
      continue;
    }
    int run = 1;
    while (i < n && FCLen[i] == 0) ++i, ++run;
    if (run <= 2) {
      FTFreq[0] += run;
    } else if (run <= 18) {
      ++FTFreq[1];
    } else if (run == 19) {
      ++FTFreq[0];
      ++FTFreq[1];
    } else {
      ++FTFreq[2];
    }
  }
}

void TBlockWriter::WriteCLengths() {
  const int n = TrimmedLength(FCLen.data(), NC);
  FOut.Put(CBIT, n);
  for (int i = 0; i < n;) {
    const int k = FCLen[i++];
    if (k) {
      FOut.Put(FTLen[k + 2], FTCode[k + 2]);
      continue;
    }
    int run = 1;
    while (i < n && FCLen[i] == 0) ++i, ++run;
    if (run <= 2) {
      for (int r = 0; r < run; ++r) FOut.Put(FTLen[0], FTCode[0]);
    } else if (run <= 18) {
      FOut.Put(FTLen[1], FTCode[1]);
      FOut.Put(4, run - 3);
    } else if (run == 19) {
      FOut.Put(FTLen[0], FTCode[0]);
      FOut.Put(FTLen[1], FTCode[1]);
      FOut.Put(4, 15);
    } else {
      FOut.Put(FTLen[2], FTCode[2]);
      FOut.Put(CBIT, run - 20);
    }
  }
}

// Lengths 0-6 in three bits, 7 and more as 111 followed by (k - 7) ones and a zero.
void TBlockWriter::WritePtLengths(int n, int nbit, int special, const uint8_t* len) {
  n = TrimmedLength(len, n);
  FOut.Put(nbit, n);
  for (int i = 0; i < n;) {
    const int k = len[i++];
    if (k <= 6) {
      FOut.Put(3, k);
    } else {
      FOut.Put(k - 3, (1u << (k - 3)) - 2);
    }
    if (i == special) {
      while (i < 6 && len[i] == 0) ++i;
      FOut.Put(2, (i - 3) & 3);
    }
  }
}

// The sliding text buffer with a hash-chain match finder. Positions whose
// first four bytes hash alike are chained newest first, so the first of
// several equally long matches found is the nearest; a second table keeps
// the newest position of every three-byte hash for the shortest matches.
// Positions are absolute (bytes since the start of the input plus
// 2 * kDicSize); the chains keep one link per dictionary slot, so a position
// drops out once it is a whole dictionary behind.
class TMatchFinder {
 public:
  static constexpr int kTextSize = 2 * kDicSize + kMaxMatch;
  static constexpr int kFirstRead = kDicSize + kMaxMatch;  // 8448
  static constexpr int kHash4Bits = 14;
  static constexpr int kHash3Bits = 13;
  static constexpr uint32_t kMaxDistance = kDicSize;
  static constexpr int kMaxChain = 512;
  static constexpr int kMaxChain3 = 16;

  TMatchFinder(TStream& Source, uint32_t Size) : FSource(Source), FSize(Size), FLeft(Size) {
    FText.assign(kTextSize + 8, 0);
    FHead4.assign(1u << kHash4Bits, 0);
    FHead3.assign(1u << kHash3Bits, 0);
    FPrev.assign(kDicSize, 0);
    FPrev3.assign(kDicSize, 0);
  }

  // Fills the buffer for the first time.
  void Start() {
    FPos = kDicSize;
    FEnd = kDicSize + Load(kDicSize, kFirstRead);
  }
  uint64_t BytesRead() const { return FRead; }
  uint64_t Size() const { return FSize; }
  bool AtEnd() const { return FPos >= FEnd; }
  uint8_t Current() const { return FText[FPos]; }
  uint32_t Absolute() const { return FBase + FPos; }

  // Enters the current position and reports the longest earlier match when
  // it is longer than Beat (0 otherwise); the nearest of equally long ones.
  int Find(uint32_t& matchPos, int beat) { return Insert(true, std::max(beat, kThreshold - 1), matchPos); }
  void Skip() {
    uint32_t unused;
    Insert(false, 0, unused);
  }
  // Moves on one position; slides the buffer when the position reaches the
  // top half. Returns true when new input was read.
  bool Advance() {
    if (++FPos < 2 * kDicSize) return false;
    std::memmove(FText.data(), FText.data() + kDicSize, kTextSize - kDicSize);
    FPos -= kDicSize;
    FEnd -= kDicSize;
    FBase += kDicSize;
    FEnd += Load(FEnd, kDicSize);
    return true;
  }

 private:
  int Load(int at, int count) {
    int got = 0;
    count = static_cast<int>(std::min<uint64_t>(count, FLeft));
    while (got < count) {
      const int32_t r = FSource.Read(FText.data() + at + got, count - got);
      if (r <= 0) break;
      got += r;
    }
    FLeft -= got;
    FRead += got;
    if (got < count) FLeft = 0;  // the source ended early: code what there is
    return got;
  }

  int Insert(bool search, int best, uint32_t& matchPos) {
    const int avail = FEnd - FPos;
    if (avail < kThreshold) return 0;
    const uint8_t* s = FText.data() + FPos;
    const uint32_t cur = FBase + FPos;
    uint32_t four;
    std::memcpy(&four, s, 4);  // the buffer has slack behind its end
    const uint32_t h3 = ((four & 0xFFFFFF) * 2654435761u) >> (32 - kHash3Bits);
    uint32_t near3 = FHead3[h3];
    FHead3[h3] = cur;
    FPrev3[cur & (kDicSize - 1)] = near3;
    uint32_t cand = 0;
    if (avail >= 4) {
      const uint32_t h4 = (four * 2654435761u) >> (32 - kHash4Bits);
      cand = FHead4[h4];
      FHead4[h4] = cur;
    }
    FPrev[cur & (kDicSize - 1)] = cand;
    if (!search) return 0;

    const int limit = std::min(avail, kMaxMatch);
    const int beat = best;
    if (best >= limit) return 0;
    for (int chain = kMaxChain; chain > 0 && cur - cand <= kMaxDistance; --chain) {
      const uint8_t* p = FText.data() + (cand - FBase);
      uint32_t pf;
      std::memcpy(&pf, p, 4);
      if (p[best] == s[best] && pf == four) {
        const int len = CommonLength(p, s, limit);
        if (len > best) {
          best = len;
          matchPos = cand;
          if (len >= limit) break;
        }
      }
      const uint32_t older = FPrev[cand & (kDicSize - 1)];
      if (older >= cand) break;
      cand = older;
    }
    // Three equal bytes, the nearest, only when nothing longer is there.
    for (int chain = kMaxChain3; best < kThreshold && chain > 0 && cur - near3 <= kMaxDistance; --chain) {
      const uint8_t* p = FText.data() + (near3 - FBase);
      if (p[0] == s[0] && p[1] == s[1] && p[2] == s[2]) {
        best = CommonLength(p, s, limit);
        matchPos = near3;
      }
      const uint32_t older = FPrev3[near3 & (kDicSize - 1)];
      if (older >= near3) break;
      near3 = older;
    }
    return best > beat ? best : 0;
  }

  static int CommonLength(const uint8_t* a, const uint8_t* b, int limit) {
    int n = 0;
    while (n + 8 <= limit) {
      uint64_t x, y;
      std::memcpy(&x, a + n, 8);
      std::memcpy(&y, b + n, 8);
      if (x != y) return n + (__builtin_ctzll(x ^ y) >> 3);
      n += 8;
    }
    while (n < limit && a[n] == b[n]) ++n;
    return n;
  }

  TStream& FSource;
  uint64_t FSize;
  uint64_t FLeft;
  uint64_t FRead = 0;
  std::vector<uint8_t> FText;
  std::vector<uint32_t> FHead4;
  std::vector<uint32_t> FHead3;
  std::vector<uint32_t> FPrev;
  std::vector<uint32_t> FPrev3;
  int FPos = 0;
  int FEnd = 0;
  // The first position is 2 * kDicSize: an empty slot (0) is always out of reach.
  uint32_t FBase = kDicSize;
};

static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "CommonLength counts bytes from the low end");

// One encoding run: the parse loop of the coder.
class TEncoder {
 public:
  TEncoder(TStream& Source, uint32_t Size, TStream& Dest, const TLh5ProgressHook& Hook)
      : FFinder(Source, Size), FBlocks(Dest), FHook(Hook) {}

  int32_t Run() {
    FFinder.Start();
    if (int32_t e = Report()) return e;
    uint32_t pos = 0;
    int len = FFinder.AtEnd() ? 0 : FFinder.Find(pos, 0);
    while (!FFinder.AtEnd()) {
      // Look one position ahead: a longer match there wins over this one.
      const uint8_t here = FFinder.Current();
      const uint32_t hereAbs = FFinder.Absolute();
      if (int32_t e = Step()) return e;
      uint32_t nextPos = 0;
      const int nextLen = FFinder.AtEnd() ? 0 : FFinder.Find(nextPos, len);
      if (nextLen > len || len < kThreshold) {
        FBlocks.Literal(here);
        len = nextLen;
        pos = nextPos;
        continue;
      }
      FBlocks.Match(len, hereAbs - pos - 1);
      // The match covers len positions: this one, the one just searched,
      // and len - 2 more that are only entered.
      for (int k = 2; k < len; ++k) {
        if (int32_t e = Step()) return e;
        FFinder.Skip();
      }
      if (int32_t e = Step()) return e;
      len = FFinder.AtEnd() ? 0 : FFinder.Find(pos, 0);
    }
    if (int32_t e = FBlocks.Finish()) return e;
    // A source that ended before its announced size leaves a stream that
    // does not decode to that size.
    return FFinder.BytesRead() < FFinder.Size() ? errFailed : 0;
  }

 private:
  int32_t Step() {
    if (!FFinder.Advance()) return 0;
    if (FBlocks.Error()) return FBlocks.Error();
    return Report();
  }
  int32_t Report() { return FHook ? FHook(FFinder.BytesRead(), FFinder.Size()) : 0; }

  TMatchFinder FFinder;
  TBlockWriter FBlocks;
  const TLh5ProgressHook& FHook;
};

}  // namespace

int32_t TLh5Coder::Encode(TStream& Source, uint32_t Size, TStream& Dest, const TLh5ProgressHook& Hook) {
  auto encoder = std::make_unique<TEncoder>(Source, Size, Dest, Hook);
  return encoder->Run();
}

int32_t TLh5Coder::Compress(TStream& Source, TStream& Dest, const TLh5ProgressHook& Hook) {
  const int64_t size = Source.Size();
  const int64_t at = Source.Position();
  if (size < 0 || at < 0) return errFailed;
  const int64_t count = std::max<int64_t>(size - at, 0);
  if (count > INT32_MAX) return errCompressFormat;  // the count field is read back as a signed number
  const uint8_t field[4] = {static_cast<uint8_t>(count), static_cast<uint8_t>(count >> 8),
                            static_cast<uint8_t>(count >> 16), static_cast<uint8_t>(count >> 24)};
  if (Dest.Write(field, 4) != 4) return common::gfWriteError();
  return Encode(Source, static_cast<uint32_t>(count), Dest, Hook);
}

}  // namespace corvane::transfer
