#include "ZModemFramingPrivate.h"

#include <cstdio>

namespace corvane::transfer::zmodem {

namespace {

constexpr std::array<uint16_t, 256> MakeCrc16Table() {
  std::array<uint16_t, 256> t{};
  for (unsigned i = 0; i < 256; ++i) {
    unsigned crc = i << 8;
    for (int k = 0; k < 8; ++k) crc = (crc & 0x8000) ? (crc << 1) ^ 0x1021 : crc << 1;
    t[i] = uint16_t(crc);
  }
  return t;
}

constexpr std::array<uint32_t, 256> MakeCrc32Table() {
  std::array<uint32_t, 256> t{};
  for (uint32_t i = 0; i < 256; ++i) {
    uint32_t crc = i;
    for (int k = 0; k < 8; ++k) crc = (crc & 1) ? (crc >> 1) ^ 0xEDB88320u : crc >> 1;
    t[i] = crc;
  }
  return t;
}

constexpr auto kCrc16 = MakeCrc16Table();
constexpr auto kCrc32 = MakeCrc32Table();

int HexValue(uint8_t c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;  // upper-case digits are not part of a ZModem hex header
}

}  // namespace

uint16_t Crc16Update(uint16_t crc, uint8_t b) {
  return uint16_t(kCrc16[crc >> 8] ^ ((crc << 8) & 0xFFFF) ^ b);
}

uint16_t Crc16(const uint8_t* data, size_t count) {
  uint16_t crc = 0;
  for (size_t i = 0; i < count; ++i) crc = Crc16Update(crc, data[i]);
  crc = Crc16Update(crc, 0);
  return Crc16Update(crc, 0);
}

uint32_t Crc32Update(uint32_t crc, uint8_t b) { return kCrc32[(crc ^ b) & 0xFF] ^ (crc >> 8); }

bool NeedsEscape(uint8_t c, bool escapeAll) {
  switch (c) {
    case ZDLE:
    case XON:
    case XOFF:
    case XON | 0x80:
    case XOFF | 0x80:
      return true;
    default:
      return escapeAll && (c & 0x60) == 0;
  }
}

void AppendEscaped(std::string& out, uint8_t c, bool escapeAll) {
  if (NeedsEscape(c, escapeAll)) {
    out.push_back(char(ZDLE));
    out.push_back(char(c ^ 0x40));
  } else {
    out.push_back(char(c));
  }
}

std::string EncodeHexHeader(const THeader& h) {
  uint8_t bytes[5] = {h.Type, h.P[0], h.P[1], h.P[2], h.P[3]};
  char digits[16];
  std::string out = "**";
  out.push_back(char(ZDLE));
  out.push_back(char(ZHEX));
  for (uint8_t b : bytes) {
    std::snprintf(digits, sizeof digits, "%.2x", b);
    out += digits;
  }
  std::snprintf(digits, sizeof digits, "%.4x", Crc16(bytes, 5));
  out += digits;
  out += "\r\x8a";
  if (h.Type != ZFIN && h.Type != ZACK) out.push_back(char(XON));
  return out;
}

namespace {
void AppendCrc32(std::string& out, uint32_t crc, bool escapeAll) {
  crc = ~crc;
  for (int i = 0; i < 4; ++i) AppendEscaped(out, uint8_t(crc >> (8 * i)), escapeAll);
}
}  // namespace

std::string EncodeBinHeader(const THeader& h, bool escapeAll, bool crc32) {
  uint8_t bytes[5] = {h.Type, h.P[0], h.P[1], h.P[2], h.P[3]};
  std::string out;
  out.push_back(char(ZPAD));
  out.push_back(char(ZDLE));
  out.push_back(char(crc32 ? ZBIN32 : ZBIN));
  for (uint8_t b : bytes) AppendEscaped(out, b, escapeAll);
  if (crc32) {
    uint32_t crc = 0xFFFFFFFF;
    for (uint8_t b : bytes) crc = Crc32Update(crc, b);
    AppendCrc32(out, crc, escapeAll);
    return out;
  }
  uint16_t crc = Crc16(bytes, 5);
  AppendEscaped(out, uint8_t(crc >> 8), escapeAll);
  AppendEscaped(out, uint8_t(crc), escapeAll);
  return out;
}

void AppendSubpacket(std::string& out, const uint8_t* data, size_t count, uint8_t endMarker, bool escapeAll,
                     bool crc32) {
  // Room for the worst case (every byte escaped) up front, then plain
  // stores: this runs for every byte a sender puts on the line.
  const size_t start = out.size();
  out.resize(start + 2 * count + 2 + 8);
  char* w = out.data() + start;
  uint16_t crc = 0;
  uint32_t crc32Reg = 0xFFFFFFFF;
  for (size_t i = 0; i < count; ++i) {
    const uint8_t c = data[i];
    if (NeedsEscape(c, escapeAll)) {
      *w++ = char(ZDLE);
      *w++ = char(c ^ 0x40);
    } else {
      *w++ = char(c);
    }
    if (crc32)
      crc32Reg = Crc32Update(crc32Reg, c);
    else
      crc = Crc16Update(crc, c);
  }
  out.resize(size_t(w - out.data()));
  out.push_back(char(ZDLE));
  out.push_back(char(endMarker));
  if (crc32) {
    AppendCrc32(out, Crc32Update(crc32Reg, endMarker), escapeAll);
    return;
  }
  crc = Crc16Update(Crc16Update(Crc16Update(crc, endMarker), 0), 0);
  AppendEscaped(out, uint8_t(crc >> 8), escapeAll);
  AppendEscaped(out, uint8_t(crc), escapeAll);
}

std::string EncodeSubpacket(const uint8_t* data, size_t count, uint8_t endMarker, bool escapeAll, bool crc32) {
  std::string out;
  AppendSubpacket(out, data, count, endMarker, escapeAll, crc32);
  return out;
}

TRxByte TRxDecoder::Decode(uint8_t c) {
  TRxByte b;
  b.Raw = c;
  b.Decoded = c;
  b.Ignore = c == XON || c == XOFF || c == ZDLE || c == (XON | 0x80) || c == (XOFF | 0x80);
  b.AfterZdle = last_ == ZDLE;
  if (b.AfterZdle) {
    if (c == ZRUB0)
      b.Decoded = 0x7F;
    else if (c == ZRUB1)
      b.Decoded = 0xFF;
    else if (c >= ZCRCE && c <= ZCRCW)
      b.Decoded = c;
    else if ((c & 0x60) == 0x40)
      b.Decoded = c ^ 0x40;
  }
  if (c == ZDLE || !b.Ignore) last_ = c;
  return b;
}

void THeaderParser::Clear() {
  format_ = 0;
  prefix_ = 0;
  body_.fill(0);
  count_ = 0;
  expected_ = 0;
  header_ = THeader{};
}

THeaderParser::TResult THeaderParser::Feed(const TRxByte& b) {
  const uint8_t c = b.Raw;
  if (format_ == 0) {
    switch (prefix_) {
      case 0:
        prefix_ = c == ZPAD ? 1 : 0;
        break;
      case 1:
        prefix_ = (c == ZPAD || c == ZDLE) ? 2 : 0;
        break;
      case 2:
        if (b.AfterZdle && (c == 'A' || c == 'a' || c == 'C' || c == 'c')) {
          format_ = uint8_t(c & ~0x20);
          prefix_ = 3;
        } else if (c == ZDLE) {
          prefix_ = 3;  // "**" ZDLE: a hex header's letter follows
        } else if (c != ZPAD) {
          prefix_ = 0;  // further pads keep waiting for the ZDLE
        }
        break;
      default:
        if (c == 'B' || c == 'b') {
          format_ = ZHEX;
          prefix_ = 4;
        } else {
          prefix_ = 0;
        }
        break;
    }
    return hpNone;
  }

  if (format_ == ZHEX) {
    int v = HexValue(c);
    if (v < 0) {
      Clear();
      return hpNone;
    }
    if (count_ == 0) expected_ = 14;
    if (count_ % 2 == 0)
      body_[count_ / 2] = uint8_t(v << 4);
    else
      body_[count_ / 2] |= uint8_t(v);
    if (++count_ < expected_) return hpNone;
    return Complete();
  }

  if (b.Ignore) return hpNone;
  if (count_ == 0) expected_ = format_ == ZBIN32 ? 9 : 7;
  body_[size_t(count_)] = b.Decoded;
  if (++count_ < expected_) return hpNone;
  return Complete();
}

THeaderParser::TResult THeaderParser::Complete() {
  bool good;
  if (format_ == ZBIN32) {
    uint32_t crc = 0xFFFFFFFF;
    for (int i = 0; i < 9; ++i) crc = Crc32Update(crc, body_[size_t(i)]);
    good = crc == Crc32Residue;
  } else {
    uint16_t crc = 0;
    for (int i = 0; i < 7; ++i) crc = Crc16Update(crc, body_[size_t(i)]);
    good = crc == 0;
  }
  THeader h{format_, body_[0], {body_[1], body_[2], body_[3], body_[4]}};
  Clear();
  if (!good) return hpBad;
  header_ = h;
  return hpGood;
}

void TSubpacketParser::Clear() {
  count_ = 0;
  length_ = 0;
  marker_ = 0;
  crcPhase_ = false;
  crcLeft_ = 0;
  crcTaken_ = 0;
  crc_ = crc32_ ? 0xFFFFFFFF : 0;
}

TSubpacketParser::TResult TSubpacketParser::Feed(const TRxByte& b) {
  if (b.Ignore) return spNone;
  const uint8_t d = b.Decoded;
  if (count_ == 0 && !crcPhase_) crc_ = crc32_ ? 0xFFFFFFFF : 0;
  crc_ = crc32_ ? Crc32Update(crc_, d) : Crc16Update(uint16_t(crc_), d);
  if (crcPhase_) {
    ++crcTaken_;
    if (--crcLeft_ > 0) return spNone;
    bool good = crc32_ ? crc_ == Crc32Residue : (crc_ & 0xFFFF) == 0;
    return good ? spGood : spBad;
  }
  if (b.AfterZdle && d >= ZCRCE && d <= ZCRCW) {
    marker_ = d;
    length_ = count_;
    crcPhase_ = true;
    crcLeft_ = crc32_ ? 4 : 2;
    return spNone;
  }
  if (count_ >= Capacity) return spTooLong;
  data_[count_++] = d;
  return spNone;
}

size_t TSubpacketParser::FeedPlain(const uint8_t* data, size_t n) {
  if (crcPhase_ || count_ == 0) return 0;
  size_t i = 0;
  const size_t room = Capacity - count_;
  if (n > room) n = room;
  uint32_t crc = crc_;
  uint8_t* out = data_.data() + count_;
  // ZDLE, XON, XOFF (either form): the byte-wise road decides.
  auto special = [](uint8_t c) { return c == ZDLE || (c & 0x7F) == XON || (c & 0x7F) == XOFF; };
  if (crc32_) {
    for (; i < n && !special(data[i]); ++i) {
      out[i] = data[i];
      crc = kCrc32[(crc ^ data[i]) & 0xFF] ^ (crc >> 8);
    }
  } else {
    for (; i < n && !special(data[i]); ++i) {
      out[i] = data[i];
      crc = uint16_t(kCrc16[(crc >> 8) & 0xFF] ^ ((crc << 8) & 0xFFFF) ^ data[i]);
    }
  }
  crc_ = crc;
  count_ += i;
  return i;
}

bool TSequenceMatcher::Feed(uint8_t c) {
  if (uint8_t(pattern_[pos_]) == c) {
    if (++pos_ == pattern_.size()) {
      pos_ = 0;
      return true;
    }
    return false;
  }
  pos_ = 0;
  return false;
}

const char* FrameName(uint8_t type) {
  static const char* const names[] = {"ZRQINIT", "ZRINIT", "ZSINIT", "ZACK",      "ZFILE",  "ZSKIP",  "ZNAK",
                                      "ZABORT",  "ZFIN",   "ZRPOS",  "ZDATA",     "ZEOF",   "ZFERR",  "ZCRC",
                                      "ZCHALLENGE", "ZCOMPL", "ZCAN", "ZFREECNT", "ZCOMMAND", "ZSTDERR"};
  return type < sizeof names / sizeof names[0] ? names[type] : "unknown";
}

}  // namespace corvane::transfer::zmodem
