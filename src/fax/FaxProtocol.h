// Constants and pure rules of the fax procedure: the Class 1 (ITU-T T.31)
// commands and modulations, the T.30 frames the library writes, the DIS and
// DCS capability bits, station identification, the training check and the
// page data's DLE transparency. No I/O here, so each rule can be tested on
// bytes alone.
#pragma once

#include <corvane/fax/UnitZtFax.h>

#include <cstdint>
#include <string>
#include <vector>

namespace corvane::fax::protocol {

inline constexpr uint8_t DLE = 0x10, ETX = 0x03, SUB = 0x1A;

struct TModulation {
  TBaudRate Rate;
  const char* Long;   // training check (long training)
  const char* Short;  // page data
  const char* Text;   // what fsBPSRate reports
  uint32_t BitRate;
  uint8_t DcsBits;    // T.30 bits 11..14 in FIF byte 2 (bit 11 = 0x04)
};

// Indexed by TBaudRate. V.17 rates have a long and a short training form
// (T.31 Table 2); V.27 ter and V.29 have one form.
inline constexpr TModulation CModulations[] = {
    {brV17_14400, "145", "146", "14400", 14400, 0x20},
    {brV17_12000, "121", "122", "12000", 12000, 0x28},
    {brV17_9600, "97", "98", "9600", 9600, 0x24},
    {brV17_7200, "73", "74", "7200", 7200, 0x2C},
    {br9600, "96", "96", "9600", 9600, 0x04},
    {br7200, "72", "72", "7200", 7200, 0x0C},
    {br4800, "48", "48", "4800", 4800, 0x08},
    {br2400, "24", "24", "2400", 2400, 0x00},
};
constexpr bool cfModulationsInOrder() {
  for (int i = 0; i <= br2400; ++i)
    if (CModulations[i].Rate != i) return false;
  return true;
}
static_assert(cfModulationsInOrder(), "row i of CModulations describes TBaudRate i");

// T.30 facsimile control fields as the library writes them (X bit included:
// set by the calling transmitter, clear for the answering receiver).
inline constexpr uint8_t FCF_DIS = 0x80, FCF_CSI = 0x40, FCF_CFR = 0x84, FCF_FTT = 0x44, FCF_MCF = 0x8C;
inline constexpr uint8_t FCF_DCS = 0x83, FCF_TSI = 0x43, FCF_MPS = 0x4F, FCF_EOM = 0x8F, FCF_EOP = 0x2F,
                         FCF_DCN = 0xFB;
// The receiver's other answers to a post-page message (T.30 5.3.6.1.5):
// retrain positive and procedure interrupt positive confirm the page,
// retrain negative and procedure interrupt negative refuse it.
inline constexpr uint8_t FCF_RTP = 0xCC, FCF_PIP = 0xAC, FCF_RTN = 0x4C, FCF_PIN = 0x2C;
inline constexpr uint8_t CTL_NOT_FINAL = 0x03, CTL_FINAL = 0x13;

// MPS, EOM or EOP (either X bit).
constexpr bool IsPostPageMessage(uint8_t Fcf) {
  const uint8_t f = Fcf & 0xFE;
  return f == (FCF_MPS & 0xFE) || f == (FCF_EOM & 0xFE) || f == (FCF_EOP & 0xFE);
}

// T.30 bit k of a FIF is bit (k - 1) mod 8 of byte (k - 1) div 8.
constexpr bool FifBit(const uint8_t* Fif, int K) { return (Fif[(K - 1) / 8] >> ((K - 1) % 8)) & 1; }

// The frame as written after the modem's CONNECT: address, control, FCF,
// FIF, DLE ETX (the modem adds the FCS).
std::string Frame(bool Final, uint8_t Fcf, const std::string& Fif = {});
// DIS: T.4 receiver, V.27 ter, V.29 and V.17, fine resolution, 1-D only,
// 1728 pixels, A4 and B4, 0 ms scan line time.
std::string DisFrame();
std::string DcsFrame(TBaudRate Rate, bool Fine);
// CSI or TSI: 20 bytes, the identification right-aligned and reversed
// (T.30 5.3.6.2.4: the last character is sent first).
std::string StationIdFrame(uint8_t Fcf, const std::string& FaxID);
std::string EncodeStationId(const std::string& FaxID);
// The 20 received identification bytes read back, blanks and control
// characters trimmed.
std::string DecodeStationId(const uint8_t* Bytes);

// The transmitter's starting rate from the DIS rate bits 11..14.
TBaudRate StartRateFromDis(const uint8_t* Fif);
// The receiver's rate from a DCS; false for a code outside the table.
bool RateFromDcs(const uint8_t* Fif, TBaudRate& Rate);
// Recording width bits 17, 18 of a DCS: 0,0 or 1,1 accepted (1728 pixels).
bool DcsWidthValid(const uint8_t* Fif);
// The transmitter's next rate after FTT: 14400, 12000, 9600, 7200, 4800,
// 2400 (the V.17 forms of 9600 and 7200 are passed over).
TBaudRate FallbackRate(TBaudRate Rate);
// Blocks of ten zero bytes for 1.5 s of training check at this rate.
uint32_t TrainingBlocks(TBaudRate Rate);

// The training check judged on what the modem delivered: a run of four
// zero bytes, and no second such run after the first non-zero byte that
// follows it. (A run must have a byte after it to count.)
bool TrainingPassed(const uint8_t* Data, uint32_t Size);

// Undoes DLE transparency of received page data (T.31 8.3.3): DLE DLE is one
// DLE, DLE SUB two, DLE ETX the end. Returns the number of bytes of Data
// consumed; the data bytes go to Out. Ended says that DLE ETX was found (it
// is consumed). A DLE that is the last byte is left unconsumed, so that the
// next chunk completes it.
uint32_t UndoDle(const uint8_t* Data, uint32_t Size, std::vector<uint8_t>& Out, bool& Ended);

// T.4 line ends (EOL: at least eleven 0 bits, then a 1) in page data, bits
// least significant first. ZeroRun carries the 0 bits at the end of one
// chunk into the next.
uint32_t CountLineEnds(const uint8_t* Data, uint32_t Size, uint32_t& ZeroRun);

// The number of 1 bits from the least significant bit of the first code
// byte (the idle fill that runs into it).
uint8_t AlignShiftOf(uint8_t FirstByte);
// Shifts the page data so that the code stream, which begins at bit Shift
// of the first byte (bits go out least significant first), starts at byte 1;
// the first byte stays and the last Shift bits are dropped.
void Realign(uint8_t* Data, uint32_t Size, uint8_t Shift);

}  // namespace corvane::fax::protocol
