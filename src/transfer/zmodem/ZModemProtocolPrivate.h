// Byte values and frame types of the ZModem protocol, named as the published
// ZModem protocol description names them.
#pragma once

#include <cstdint>

namespace corvane::transfer::zmodem {

// Frame types (the type byte of a header).
enum : uint8_t {
  ZRQINIT = 0,
  ZRINIT = 1,
  ZSINIT = 2,
  ZACK = 3,
  ZFILE = 4,
  ZSKIP = 5,
  ZNAK = 6,
  ZABORT = 7,
  ZFIN = 8,
  ZRPOS = 9,
  ZDATA = 10,
  ZEOF = 11,
  ZFERR = 12,
  ZCRC = 13,
  ZCHALLENGE = 14,
  ZCOMPL = 15,
  ZCAN = 16,
  ZFREECNT = 17,
  ZCOMMAND = 18,
  ZSTDERR = 19,
};

// Framing bytes.
enum : uint8_t {
  ZPAD = 0x2A,   // '*'
  ZDLE = 0x18,   // also CAN
  ZBIN = 0x41,   // 'A': binary header, CRC-16
  ZHEX = 0x42,   // 'B': hex header
  ZBIN32 = 0x43, // 'C': binary header, CRC-32
  ZCRCE = 0x68,  // 'h': end of frame, header follows
  ZCRCG = 0x69,  // 'i': frame continues, no acknowledgement
  ZCRCQ = 0x6A,  // 'j': frame continues, ZACK expected
  ZCRCW = 0x6B,  // 'k': end of frame, ZACK expected
  ZRUB0 = 0x6C,  // 'l': stands for 0x7F
  ZRUB1 = 0x6D,  // 'm': stands for 0xFF
  XON = 0x11,
  XOFF = 0x13,
  CAN = 0x18,
  BS = 0x08,
};

// ZRINIT capability bits in ZF0.
enum : uint8_t {
  CANFDX = 0x01,
  CANOVIO = 0x02,
  CANBRK = 0x04,
  CANCRY = 0x08,
  CANLZW = 0x10,
  CANFC32 = 0x20,
  ESCCTL = 0x40,
  ESC8 = 0x80,
};

// Conversion options of a ZFILE in ZF0: ZCRESUM asks the receiver to
// continue a file of which it already holds the start.
enum : uint8_t { ZCBIN = 1, ZCNL = 2, ZCRESUM = 3 };

// ZSINIT flags in ZF0.
enum : uint8_t { TESCCTL = 0x40, TESC8 = 0x80 };

// Header byte positions: positions are little-endian in ZP0..ZP3, flags
// are read from the other end (ZF0 is ZP3).
enum : uint8_t { ZP0 = 0, ZP1 = 1, ZP2 = 2, ZP3 = 3, ZF3 = 0, ZF2 = 1, ZF1 = 2, ZF0 = 3 };

// A frame type's name for traces ("ZRINIT"), or "type N" text for others.
const char* FrameName(uint8_t type);

}  // namespace corvane::transfer::zmodem
