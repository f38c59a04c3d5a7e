// The byte layer of ZModem: CRC-16 and CRC-32, ZDLE escaping, hex and
// binary headers, data subpackets, and the incremental parsers that turn
// received bytes back into headers and subpackets.
//
// Everything here is plain data processing with no I/O, so the session
// engine feeds it byte by byte and tests can drive it directly. The
// parsers never store more than their fixed buffers hold: an over-long
// subpacket is reported as an error, like one with a bad CRC.
#pragma once

#include "ZModemProtocolPrivate.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

namespace corvane::transfer::zmodem {

// CRC-16/XMODEM (polynomial 0x1021, initial 0) in the register form used by
// ZModem: the byte enters at the low end, so the CRC of a message is the
// register after the message and two zero bytes, and a message followed by
// its CRC (high byte first) leaves 0.
uint16_t Crc16Update(uint16_t crc, uint8_t b);
uint16_t Crc16(const uint8_t* data, size_t count);
// CRC-32 of IEEE 802.3, reflected; start 0xFFFFFFFF. Data followed by its
// (complemented, least significant first) CRC leaves Crc32Residue.
uint32_t Crc32Update(uint32_t crc, uint8_t b);
inline constexpr uint32_t Crc32Residue = 0xDEBB20E3;

// A header: its format letter, type and the four header bytes.
struct THeader {
  uint8_t Format = 0;
  uint8_t Type = 0;
  std::array<uint8_t, 4> P{};

  uint32_t Position() const {
    return uint32_t(P[0]) | uint32_t(P[1]) << 8 | uint32_t(P[2]) << 16 | uint32_t(P[3]) << 24;
  }
  static THeader WithPosition(uint8_t type, uint32_t pos) {
    return THeader{0, type, {uint8_t(pos), uint8_t(pos >> 8), uint8_t(pos >> 16), uint8_t(pos >> 24)}};
  }
  static THeader WithFlags(uint8_t type, uint8_t f0, uint8_t f1 = 0, uint8_t f2 = 0, uint8_t f3 = 0) {
    return THeader{0, type, {f3, f2, f1, f0}};
  }
};

// Escaping on the way out. The base set is ZDLE, XON, XOFF and their
// high-bit forms; with EscapeAll every control character (0x00-0x1F,
// 0x80-0x9F) is escaped as well, as a receiver asks for with ESCCTL.
bool NeedsEscape(uint8_t c, bool escapeAll);
void AppendEscaped(std::string& out, uint8_t c, bool escapeAll);

// "**" ZDLE 'B', 14 lower-case hex digits, CR, 0x8A and (unless ZFIN or ZACK) XON.
std::string EncodeHexHeader(const THeader& h);
// "*" ZDLE 'A', type, four header bytes and CRC-16, escaped; with crc32
// "*" ZDLE 'C' and the CRC-32 (complemented, least significant byte first).
std::string EncodeBinHeader(const THeader& h, bool escapeAll = false, bool crc32 = false);
// Escaped data, ZDLE, end marker and the escaped CRC of data and marker:
// CRC-16, or CRC-32 in the frames of a 'C' header.
std::string EncodeSubpacket(const uint8_t* data, size_t count, uint8_t endMarker, bool escapeAll = false,
                            bool crc32 = false);
// The same, appended to `out`: a sender puts several subpackets into one write.
void AppendSubpacket(std::string& out, const uint8_t* data, size_t count, uint8_t endMarker, bool escapeAll = false,
                     bool crc32 = false);

// One received byte after ZDLE decoding.
struct TRxByte {
  uint8_t Raw = 0;
  uint8_t Decoded = 0;
  bool Ignore = false;      // XON, XOFF (either form) or ZDLE itself: not data
  bool AfterZdle = false;   // the byte before was a ZDLE prefix
};

// Decodes the raw stream. XON/XOFF between a ZDLE and the byte it escapes
// are transparent; of two ZDLEs in a row the second is again a prefix.
class TRxDecoder {
 public:
  TRxByte Decode(uint8_t c);
  void Reset() { last_ = 0; }
  // True when the next byte is not escaped by a ZDLE before it.
  bool Plain() const { return last_ != ZDLE; }
  // What Decode of a plain data byte c leaves behind.
  void TookPlain(uint8_t c) { last_ = c; }

 private:
  uint8_t last_ = 0;
};

class THeaderParser {
 public:
  enum TResult : uint8_t { hpNone, hpGood, hpBad };
  TResult Feed(const TRxByte& b);
  void Clear();
  const THeader& Header() const { return header_; }
  // True once a header prefix has been recognised and its body is being read.
  bool InBody() const { return format_ != 0; }

 private:
  TResult Complete();

  uint8_t format_ = 0;
  int prefix_ = 0;
  std::array<uint8_t, 9> body_{};
  int count_ = 0;     // body bytes (binary) or digits (hex) taken
  int expected_ = 0;
  THeader header_;
};

class TSubpacketParser {
 public:
  // The largest subpacket accepted: 8 KiB, the biggest a standard sender
  // uses (1 KiB is the usual length).
  static constexpr size_t Capacity = 8192;
  enum TResult : uint8_t { spNone, spGood, spBad, spTooLong };

  TResult Feed(const TRxByte& b);
  void Clear();
  // Frames opened by a CRC-32 header carry CRC-32 subpackets.
  void SetCrc32(bool value) { crc32_ = value; }
  bool Crc32() const { return crc32_; }
  // Bytes taken for the current subpacket, CRC bytes included.
  size_t Collected() const { return count_ + crcTaken_; }
  // The fast road for the body of a subpacket: takes the leading bytes of
  // data[0, n) that are plain data (no ZDLE, XON or XOFF in either form),
  // exactly as Feed would, and returns how many. The byte before must not
  // have been a ZDLE, and nothing is taken in the CRC phase or at capacity.
  size_t FeedPlain(const uint8_t* data, size_t n);

  const uint8_t* Data() const { return data_.data(); }
  size_t Length() const { return length_; }
  uint8_t EndMarker() const { return marker_; }

 private:
  std::array<uint8_t, Capacity> data_{};
  size_t count_ = 0;
  size_t length_ = 0;
  uint8_t marker_ = 0;
  bool crcPhase_ = false;
  int crcLeft_ = 0;
  int crcTaken_ = 0;
  uint32_t crc_ = 0;
  bool crc32_ = false;
};

// Matches a fixed byte sequence across chunks ("rz" CR, five CAN).
class TSequenceMatcher {
 public:
  explicit TSequenceMatcher(std::string pattern) : pattern_(std::move(pattern)) {}
  bool Feed(uint8_t c);
  void Reset() { pos_ = 0; }

 private:
  std::string pattern_;
  size_t pos_ = 0;
};

}  // namespace corvane::transfer::zmodem
