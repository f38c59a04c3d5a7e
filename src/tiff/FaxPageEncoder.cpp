// The sending side of the modem page stream: ITU-T T.4 one-dimensional
// coding (Modified Huffman) written straight into the modem's bit order.
//
// Rows are read 64 pixels at a time; the colour changes of a word are its
// set bits after W ^ (W << 1), taken lowest first, and the runs are the
// distances between them. The code of a whole run (make-up and terminating
// code together) is one table word, stored already reversed so that the
// first bit on the line is the least significant bit of its byte: the
// stream needs no separate bit-reversal pass. The bit buffer hands over
// whole bytes four at a time, and DLE doubling looks at them as they go.
//
// The bytes are those that libtiff's Group 3 encoder writes into a one-page
// file (EOL before each line, no fill, each strip of 4096 rows ended on a
// byte boundary, the pad byte that puts the directory on a word boundary),
// bit-reversed, then RTC.
#include "FaxPageStream.h"

#include <algorithm>
#include <bit>
#include <cstring>

namespace corvane::tiff {

namespace {

struct TCode {
  uint16_t Bits;  // most significant bit first, as T.4 lists them
  uint8_t Length;
};

// T.4 Table 2: terminating codes, run lengths 0 .. 63.
constexpr TCode kWhiteTerminating[64] = {
    {0x35, 8}, {0x07, 6}, {0x07, 4}, {0x08, 4}, {0x0B, 4}, {0x0C, 4}, {0x0E, 4}, {0x0F, 4},
    {0x13, 5}, {0x14, 5}, {0x07, 5}, {0x08, 5}, {0x08, 6}, {0x03, 6}, {0x34, 6}, {0x35, 6},
    {0x2A, 6}, {0x2B, 6}, {0x27, 7}, {0x0C, 7}, {0x08, 7}, {0x17, 7}, {0x03, 7}, {0x04, 7},
    {0x28, 7}, {0x2B, 7}, {0x13, 7}, {0x24, 7}, {0x18, 7}, {0x02, 8}, {0x03, 8}, {0x1A, 8},
    {0x1B, 8}, {0x12, 8}, {0x13, 8}, {0x14, 8}, {0x15, 8}, {0x16, 8}, {0x17, 8}, {0x28, 8},
    {0x29, 8}, {0x2A, 8}, {0x2B, 8}, {0x2C, 8}, {0x2D, 8}, {0x04, 8}, {0x05, 8}, {0x0A, 8},
    {0x0B, 8}, {0x52, 8}, {0x53, 8}, {0x54, 8}, {0x55, 8}, {0x24, 8}, {0x25, 8}, {0x58, 8},
    {0x59, 8}, {0x5A, 8}, {0x5B, 8}, {0x4A, 8}, {0x4B, 8}, {0x32, 8}, {0x33, 8}, {0x34, 8},
};
constexpr TCode kBlackTerminating[64] = {
    {0x37, 10}, {0x02, 3},  {0x03, 2},  {0x02, 2},  {0x03, 3},  {0x03, 4},  {0x02, 4},  {0x03, 5},
    {0x05, 6},  {0x04, 6},  {0x04, 7},  {0x05, 7},  {0x07, 7},  {0x04, 8},  {0x07, 8},  {0x18, 9},
    {0x17, 10}, {0x18, 10}, {0x08, 10}, {0x67, 11}, {0x68, 11}, {0x6C, 11}, {0x37, 11}, {0x28, 11},
    {0x17, 11}, {0x18, 11}, {0xCA, 12}, {0xCB, 12}, {0xCC, 12}, {0xCD, 12}, {0x68, 12}, {0x69, 12},
    {0x6A, 12}, {0x6B, 12}, {0xD2, 12}, {0xD3, 12}, {0xD4, 12}, {0xD5, 12}, {0xD6, 12}, {0xD7, 12},
    {0x6C, 12}, {0x6D, 12}, {0xDA, 12}, {0xDB, 12}, {0x54, 12}, {0x55, 12}, {0x56, 12}, {0x57, 12},
    {0x64, 12}, {0x65, 12}, {0x52, 12}, {0x53, 12}, {0x24, 12}, {0x37, 12}, {0x38, 12}, {0x27, 12},
    {0x28, 12}, {0x58, 12}, {0x59, 12}, {0x2B, 12}, {0x2C, 12}, {0x5A, 12}, {0x66, 12}, {0x67, 12},
};
// T.4 Tables 3 and 3/T.4 (extended, both colours): make-up codes for
// 64, 128, ... 2560.
constexpr TCode kWhiteMakeUp[40] = {
    {0x1B, 5},  {0x12, 5},  {0x17, 6},  {0x37, 7},  {0x36, 8},  {0x37, 8},  {0x64, 8},  {0x65, 8},
    {0x68, 8},  {0x67, 8},  {0xCC, 9},  {0xCD, 9},  {0xD2, 9},  {0xD3, 9},  {0xD4, 9},  {0xD5, 9},
    {0xD6, 9},  {0xD7, 9},  {0xD8, 9},  {0xD9, 9},  {0xDA, 9},  {0xDB, 9},  {0x98, 9},  {0x99, 9},
    {0x9A, 9},  {0x18, 6},  {0x9B, 9},  {0x08, 11}, {0x0C, 11}, {0x0D, 11}, {0x12, 12}, {0x13, 12},
    {0x14, 12}, {0x15, 12}, {0x16, 12}, {0x17, 12}, {0x1C, 12}, {0x1D, 12}, {0x1E, 12}, {0x1F, 12},
};
constexpr TCode kBlackMakeUp[40] = {
    {0x0F, 10}, {0xC8, 12}, {0xC9, 12}, {0x5B, 12}, {0x33, 12}, {0x34, 12}, {0x35, 12}, {0x6C, 13},
    {0x6D, 13}, {0x4A, 13}, {0x4B, 13}, {0x4C, 13}, {0x4D, 13}, {0x72, 13}, {0x73, 13}, {0x74, 13},
    {0x75, 13}, {0x76, 13}, {0x77, 13}, {0x52, 13}, {0x53, 13}, {0x54, 13}, {0x55, 13}, {0x5A, 13},
    {0x5B, 13}, {0x64, 13}, {0x65, 13}, {0x08, 11}, {0x0C, 11}, {0x0D, 11}, {0x12, 12}, {0x13, 12},
    {0x14, 12}, {0x15, 12}, {0x16, 12}, {0x17, 12}, {0x1C, 12}, {0x1D, 12}, {0x1E, 12}, {0x1F, 12},
};

constexpr uint32_t kLongestMakeUp = 2560;
// Runs up to here take one make-up code at most; longer ones repeat the
// 2560 make-up first (as libtiff does).
constexpr uint32_t kTabledRuns = kLongestMakeUp + 64;

constexpr uint32_t cfReverse(uint32_t Bits, int Length) {
  uint32_t r = 0;
  for (int i = 0; i < Length; ++i) r |= ((Bits >> i) & 1u) << (Length - 1 - i);
  return r;
}

// One word per run length: the run's codes in line order, first bit in bit
// 0, and the number of bits in the top five bits.
constexpr int kLengthShift = 27;
using TRunTable = std::array<uint32_t, kTabledRuns>;

constexpr TRunTable cfRunTable(const TCode (&Terminating)[64], const TCode (&MakeUp)[40]) {
  TRunTable t{};
  for (uint32_t run = 0; run < kTabledRuns; ++run) {
    const TCode term = Terminating[run & 63];
    uint32_t bits = 0;
    int length = 0;
    if (run >= 64) {
      const TCode m = MakeUp[(run >> 6) - 1];
      bits = cfReverse(m.Bits, m.Length);
      length = m.Length;
    }
    bits |= cfReverse(term.Bits, term.Length) << length;
    length += term.Length;
    t[run] = bits | static_cast<uint32_t>(length) << kLengthShift;
  }
  return t;
}

constexpr TRunTable kWhiteRuns = cfRunTable(kWhiteTerminating, kWhiteMakeUp);
constexpr TRunTable kBlackRuns = cfRunTable(kBlackTerminating, kBlackMakeUp);
constexpr bool cfFitsOneWord(const TRunTable& Table) {
  for (uint32_t e : Table)
    if ((e >> kLengthShift) > 25) return false;
  return true;
}
static_assert(cfFitsOneWord(kWhiteRuns) && cfFitsOneWord(kBlackRuns), "a run's codes are at most 25 bits");
constexpr uint32_t kMakeUp2560 = cfReverse(kWhiteMakeUp[39].Bits, kWhiteMakeUp[39].Length);
constexpr uint32_t kMakeUp2560Length = kWhiteMakeUp[39].Length;

// EOL: eleven 0 bits and a 1 (T.4 4.1.2).
constexpr uint32_t kEol = 1u << 11;
constexpr uint32_t kEolLength = 12;
// RTC, six EOLs (T.4 4.1.4), in line order from a byte boundary.
constexpr uint8_t kRtc[] = {0x00, 0x08, 0x80, 0x00, 0x08, 0x80, 0x00, 0x08, 0x80};
// libtiff ends a strip every RowsPerStrip rows; a bitonal page is saved
// with at most this many.
constexpr uint32_t kStripRows = 4096;

// Bits in line order into bytes, DLE doubled when DoubleDLE. Every Put
// stores four bytes whatever it completes, so that no branch depends on
// how many it did; the buffer keeps room for that.
template <bool DoubleDLE>
class TBitWriter {
 public:
  explicit TBitWriter(std::vector<uint8_t>& Out) : out_(Out) {}

  // Room for Bytes more bytes (twice that with doubling) before the next Reserve.
  void Reserve(size_t Bytes) {
    const size_t need = at_ + (DoubleDLE ? 2 * Bytes : Bytes) + 8;
    if (need > out_.size()) out_.resize(std::max(need, out_.size() * 2));
  }
  // Length <= 25 bits.
  void Put(uint32_t Bits, uint32_t Length) {
    acc_ |= static_cast<uint64_t>(Bits) << count_;
    count_ += Length;
    const uint32_t whole = count_ >> 3;  // 0 .. 4
    const auto low = static_cast<uint32_t>(acc_);
    if (DoubleDLE && cfHasDle(low, whole)) {
      for (uint32_t i = 0; i < whole; ++i) cfByte(static_cast<uint8_t>(low >> (8 * i)));
    } else {
      std::memcpy(out_.data() + at_, &low, 4);  // little-endian: first byte first
      at_ += whole;
      bytes_ += whole;
    }
    acc_ >>= 8 * whole;
    count_ &= 7;
  }
  void PutRun(const TRunTable& Table, uint32_t Run) {
    for (; Run >= kTabledRuns; Run -= kLongestMakeUp) Put(kMakeUp2560, kMakeUp2560Length);
    const uint32_t e = Table[Run];
    Put(e & ((1u << kLengthShift) - 1), e >> kLengthShift);
  }
  // Pads the last byte with zero bits.
  void Flush() {
    if (count_ > 0) cfByte(static_cast<uint8_t>(acc_));
    acc_ = 0;
    count_ = 0;
  }
  // Bytes written before DLE doubling.
  size_t Bytes() const { return bytes_; }
  void Byte(uint8_t B) { cfByte(B); }
  void Finish() { out_.resize(at_); }

 private:
  // Whether one of the first Whole bytes of W is DLE: those where
  // W ^ 0x10101010 has a zero byte (a borrow only runs upwards from a zero
  // byte, so no byte below the first one is mistaken).
  static bool cfHasDle(uint32_t W, uint32_t Whole) {
    const uint32_t x = W ^ 0x10101010u;
    const auto mask = static_cast<uint32_t>((uint64_t(1) << (8 * Whole)) - 1);
    return ((x - 0x01010101u) & ~x & 0x80808080u & mask) != 0;
  }
  void cfByte(uint8_t B) {
    out_[at_++] = B;
    ++bytes_;
    if (DoubleDLE && B == CDLE) out_[at_++] = B;
  }

  std::vector<uint8_t>& out_;
  size_t at_ = 0;
  size_t bytes_ = 0;
  uint64_t acc_ = 0;
  uint32_t count_ = 0;
};

// Reverses the bits of each byte of W.
constexpr uint64_t cfReverseBytes(uint64_t W) {
  W = (W >> 4 & 0x0F0F0F0F0F0F0F0Full) | (W & 0x0F0F0F0F0F0F0F0Full) << 4;
  W = (W >> 2 & 0x3333333333333333ull) | (W & 0x3333333333333333ull) << 2;
  return (W >> 1 & 0x5555555555555555ull) | (W & 0x5555555555555555ull) << 1;
}

// Codes one row after another. A row is taken as 64-bit words with pixel k
// in bit k % 64 of word k / 64, a set bit black; a colour change at pixel k
// is then bit k of W ^ (W << 1 | the previous word's last pixel), and the
// runs are the distances between changes, white first.
template <bool DoubleDLE>
class TRowCoder {
 public:
  TRowCoder(uint32_t Width, bool SetBitIsBlack, std::vector<uint8_t>& Out)
      : width_(Width), words_((Width + 63) / 64), row_(words_), flip_(SetBitIsBlack ? 0 : ~uint64_t(0)),
        writer_(Out) {}

  void Reserve(size_t Bytes) { writer_.Reserve(Bytes); }
  void Row(const uint8_t* Bits) {
    cfLoad(Bits);
    writer_.Put(kEol, kEolLength);
    const TRunTable* table[2] = {&kWhiteRuns, &kBlackRuns};
    uint32_t colour = 0, last = 0;
    uint64_t previous = 0;  // a row starts on white
    for (uint32_t i = 0; i < words_; ++i) {
      const uint64_t w = row_[i];
      uint64_t changes = w ^ (w << 1 | previous);
      previous = w >> 63;
      while (changes != 0) {
        const uint32_t at = i * 64 + static_cast<uint32_t>(std::countr_zero(changes));
        if (at >= width_) break;  // the padding after the last pixel
        writer_.PutRun(*table[colour], at - last);
        colour ^= 1;
        last = at;
        changes &= changes - 1;
      }
    }
    writer_.PutRun(*table[colour], width_ - last);
  }
  TBitWriter<DoubleDLE>& Writer() { return writer_; }

 private:
  void cfLoad(const uint8_t* Bits) {
    const uint32_t bytes = (width_ + 7) / 8;
    const uint32_t whole = bytes / 8;
    for (uint32_t i = 0; i < whole; ++i) {
      uint64_t w;
      std::memcpy(&w, Bits + 8 * i, 8);
      if constexpr (std::endian::native == std::endian::big) w = __builtin_bswap64(w);
      row_[i] = cfReverseBytes(w ^ flip_);
    }
    if (whole < words_) {
      uint64_t w = 0;
      for (uint32_t k = 8 * whole; k < bytes; ++k) w |= static_cast<uint64_t>(Bits[k]) << (8 * (k - 8 * whole));
      row_[whole] = cfReverseBytes(w ^ flip_);
    }
  }

  uint32_t width_;
  uint32_t words_;
  std::vector<uint64_t> row_;
  uint64_t flip_;
  TBitWriter<DoubleDLE> writer_;
};

template <bool DoubleDLE>
std::vector<uint8_t> cfEncode(uint32_t Width, uint32_t Height, const TModemRowSource& Rows, bool SetBitIsBlack) {
  std::vector<uint8_t> out;
  TRowCoder<DoubleDLE> coder(Width, SetBitIsBlack, out);
  // Every run takes at most 25 bits, and a row has at most Width + 1 runs.
  const size_t rowBound = (kEolLength + 25 * (static_cast<size_t>(Width) + 1)) / 8 + 8;
  coder.Reserve(static_cast<size_t>(Height) * ((Width + 7) / 8 + kEolLength) / 4);
  for (uint32_t y = 0; y < Height; ++y) {
    coder.Reserve(rowBound);
    coder.Row(Rows(y));
    if ((y + 1) % kStripRows == 0 || y + 1 == Height) coder.Writer().Flush();
  }
  TBitWriter<DoubleDLE>& writer = coder.Writer();
  writer.Reserve(1 + sizeof kRtc);
  // The file's directory starts on a word boundary after the data at offset 8.
  if (writer.Bytes() % 2 != 0) writer.Byte(0);
  for (uint8_t b : kRtc) writer.Byte(b);
  writer.Finish();
  return out;
}

}  // namespace

int32_t gfEncodeModemStream(uint32_t Width, uint32_t Height, const TModemRowSource& Rows, bool SetBitIsBlack,
                            bool DoubleDLE, TMemoryStream& Dest) {
  const std::vector<uint8_t> out = DoubleDLE ? cfEncode<true>(Width, Height, Rows, SetBitIsBlack)
                                             : cfEncode<false>(Width, Height, Rows, SetBitIsBlack);
  Dest.SetSize(static_cast<int64_t>(out.size()));
  Dest.SetPosition(0);
  if (!out.empty()) Dest.WriteBuffer(out.data(), static_cast<int32_t>(out.size()));
  return 0;
}

}  // namespace corvane::tiff
