// Parameters and shared pieces of the -lh5- encoder and decoder.
#pragma once

#include <array>
#include <cstdint>

namespace corvane::transfer::lh5 {

inline constexpr int kDicBits = 13;
inline constexpr int kDicSize = 1 << kDicBits;  // 8192
inline constexpr int kMaxMatch = 256;
inline constexpr int kThreshold = 3;            // shortest match
inline constexpr int NC = 256 + kMaxMatch - kThreshold + 1;  // 510 literal/length symbols
inline constexpr int NP = kDicBits + 1;         // 14 distance classes
inline constexpr int NT = 16 + 3;               // 19 code-length symbols
inline constexpr int CBIT = 9;
inline constexpr int TBIT = 5;
inline constexpr int PBIT = 4;
inline constexpr int kMaxCodeBits = 16;
inline constexpr int kTSpecial = 3;  // after the third T length comes a 2-bit zero count
inline constexpr int kTokenBufSize = 16384;
inline constexpr int kBlockCloseAt = kTokenBufSize - 3 * 8;  // 16360
inline constexpr int kIoSize = 8192;

static_assert(NC == 510 && NP == 14 && NT == 19);

// Builds a Huffman code for n symbols with the given counts (the heap order,
// tie rules and 16-bit length limit decide the exact lengths, so that equal
// input gives equal output). Returns a value >= n when a code was built; with
// fewer than two used symbols every length is 0 and the result is the only
// symbol (0 when none is used).
int MakeHuffman(int n, const uint32_t* freq, uint8_t* len, uint16_t* code);

// Canonical codes from lengths: symbols take codes in increasing order within
// each length. False when the lengths do not form a complete prefix code.
bool MakeCanonicalCodes(int n, const uint8_t* len, uint16_t* code);

// Distance class of d = distance - 1: its number of significant bits.
inline int DistanceClass(unsigned d) {
  int c = 0;
  while (d) {
    ++c;
    d >>= 1;
  }
  return c;
}

}  // namespace corvane::transfer::lh5
