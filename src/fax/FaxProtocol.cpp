#include "FaxProtocol.h"

#include <algorithm>

namespace corvane::fax::protocol {

std::string Frame(bool Final, uint8_t Fcf, const std::string& Fif) {
  std::string f{char(0xFF), char(Final ? CTL_FINAL : CTL_NOT_FINAL), char(Fcf)};
  f += Fif;
  f += char(DLE);
  f += char(ETX);
  return f;
}

std::string DisFrame() { return Frame(true, FCF_DIS, std::string("\x00\x6E\x78", 3)); }

std::string DcsFrame(TBaudRate Rate, bool Fine) {
  // Bit 10 (receive in T.4), the rate bits, bit 15 for fine resolution; the
  // third byte repeats the DIS's: 1728 pixels, A4/B4, 0 ms.
  const uint8_t r = 0x02 | CModulations[Rate].DcsBits | (Fine ? 0x40 : 0);
  return Frame(true, FCF_DCS, std::string{char(0), char(r), char(0x78)});
}

std::string EncodeStationId(const std::string& FaxID) {
  std::string id(20, ' ');
  const size_t n = std::min<size_t>(FaxID.size(), 20);
  for (size_t i = 0; i < n; ++i) id[20 - n + i] = FaxID[n - 1 - i];
  return id;
}

std::string StationIdFrame(uint8_t Fcf, const std::string& FaxID) {
  return Frame(false, Fcf, EncodeStationId(FaxID));
}

std::string DecodeStationId(const uint8_t* Bytes) {
  std::string s;
  for (int i = 19; i >= 0; --i) s += char(Bytes[i]);
  auto blank = [](char c) { return static_cast<unsigned char>(c) <= ' '; };
  while (!s.empty() && blank(s.back())) s.pop_back();
  size_t b = 0;
  while (b < s.size() && blank(s[b])) ++b;
  return s.substr(b);
}

namespace {
// Bits 11..14 as the 4-bit number b11 + 2 b12 + 4 b13 + 8 b14.
int RateCode(const uint8_t* Fif) { return (Fif[1] >> 2) & 0x0F; }
}  // namespace

TBaudRate StartRateFromDis(const uint8_t* Fif) {
  switch (RateCode(Fif)) {
    case 0b0000:
    case 0b0010:
      return br4800;  // V.27 ter (or nothing we know)
    case 0b0001:
    case 0b0011:
    case 0b0111:
      return br9600;  // V.29
    default:
      return brV17_14400;  // V.17, or a V.33 code
  }
}

bool RateFromDcs(const uint8_t* Fif, TBaudRate& Rate) {
  switch (RateCode(Fif)) {
    case 0b0000: Rate = br2400; return true;
    case 0b0001: Rate = br9600; return true;
    case 0b0010: Rate = br4800; return true;
    case 0b0011: Rate = br7200; return true;
    case 0b1000:
    case 0b0100: Rate = brV17_14400; return true;
    case 0b1010:
    case 0b0110: Rate = brV17_12000; return true;
    case 0b1001: Rate = brV17_9600; return true;
    case 0b1011: Rate = brV17_7200; return true;
    default: return false;
  }
}

bool DcsWidthValid(const uint8_t* Fif) { return FifBit(Fif, 17) == FifBit(Fif, 18); }

TBaudRate FallbackRate(TBaudRate Rate) {
  switch (Rate) {
    case brV17_14400: return brV17_12000;
    case brV17_12000: return br9600;
    case brV17_9600:
    case brV17_7200:
    case br9600: return br7200;
    case br7200: return br4800;
    default: return br2400;
  }
}

uint32_t TrainingBlocks(TBaudRate Rate) { return CModulations[Rate].BitRate * 3 / 2 / 80; }

namespace {
// Start of four zero bytes at or after From with at least one byte after
// them, or -1.
int64_t FindZeroRun(const uint8_t* Data, uint32_t Size, uint32_t From) {
  uint32_t run = 0;
  for (uint32_t i = From; i + 1 < Size; ++i) {
    run = Data[i] == 0 ? run + 1 : 0;
    if (run == 4) return int64_t(i) - 3;
  }
  return -1;
}
}  // namespace

bool TrainingPassed(const uint8_t* Data, uint32_t Size) {
  const int64_t first = FindZeroRun(Data, Size, 0);
  if (first < 0) return false;
  uint32_t i = uint32_t(first) + 4;
  while (i < Size && Data[i] == 0) ++i;
  if (i >= Size) return true;
  return FindZeroRun(Data, Size, i) < 0;
}

uint32_t UndoDle(const uint8_t* Data, uint32_t Size, std::vector<uint8_t>& Out, bool& Ended) {
  Ended = false;
  uint32_t i = 0;
  while (i < Size) {
    const uint8_t b = Data[i];
    if (b != DLE) {
      Out.push_back(b);
      ++i;
      continue;
    }
    if (i + 1 >= Size) break;  // completed by the next chunk
    const uint8_t next = Data[i + 1];
    i += 2;
    if (next == ETX) {
      Ended = true;
      break;
    }
    if (next == DLE) {
      Out.push_back(DLE);
    } else if (next == SUB) {
      Out.push_back(DLE);
      Out.push_back(DLE);
    }
    // Any other DLE pair is a modem signal without data (T.31 Table 5).
  }
  return i;
}

uint32_t CountLineEnds(const uint8_t* Data, uint32_t Size, uint32_t& ZeroRun) {
  uint32_t ends = 0;
  for (uint32_t i = 0; i < Size; ++i) {
    uint8_t b = Data[i];
    if (b == 0) {
      ZeroRun = std::min<uint32_t>(ZeroRun + 8, 1u << 20);
      continue;
    }
    for (int bit = 0; bit < 8; ++bit, b >>= 1) {
      if (!(b & 1)) {
        ++ZeroRun;
        continue;
      }
      if (ZeroRun >= 11) ++ends;
      ZeroRun = 0;
    }
  }
  return ends;
}

uint8_t AlignShiftOf(uint8_t FirstByte) {
  uint8_t n = 0;
  while (n < 8 && (FirstByte >> n) & 1) ++n;
  return n;
}

void Realign(uint8_t* Data, uint32_t Size, uint8_t Shift) {
  if (Shift == 0 || Size < 2) return;
  uint8_t prev = Data[0];
  for (uint32_t i = 1; i < Size; ++i) {
    const uint8_t cur = Data[i];
    Data[i] = uint8_t(((uint32_t(cur) << 8 | prev) >> Shift) & 0xFF);
    prev = cur;
  }
}

}  // namespace corvane::fax::protocol
