// What a modem says, read without a modem: the result codes (V.250 6.2.1
// and the voice set's VCON), the answers to AT+FCLASS=? (V.250 class
// lists, T.31/T.32 classes) and AT+VSM=? (V.253 9.2.3 voice sample
// methods), caller ID reports (the "NAME = value" lines that modems send
// between the rings), CONNECT rates, and the byte stream itself: lines,
// DLE-shielded reports (V.253 clause 9.1) and the samples of a recording.
//
// Everything here is pure: no device, no time, no state beyond the object
// it is called on, so each reader is tested on tables of real answers and
// fuzzed.
#pragma once

#include <corvane/platform/tapi/TapiConstants.h>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace corvane::platform::tapi::atparse {

// The final result codes a command ends with.
enum TResultCode : uint8_t {
  rcOk,
  rcConnect,     // CONNECT, CONNECT <rate>[/protocol...]
  rcVcon,        // the voice set: the far end answered
  rcError,
  rcNoCarrier,
  rcBusy,
  rcNoDialtone,  // NO DIALTONE, NO DIAL TONE
  rcNoAnswer,
};

struct TResult {
  TResultCode code = rcOk;
  uint32_t rate = 0;  // of CONNECT <rate>, 0 when none is given
};

// A final result code (verbose form, any case, surrounding blanks ignored),
// or nothing for information text and unsolicited reports.
std::optional<TResult> ParseResultCode(std::string_view line);
const char* ResultCodeName(TResultCode code);
// The LINEDISCONNECTMODE_* of a call that ended with this result.
DWORD DisconnectModeOf(TResultCode code);

bool IsRing(std::string_view line);

// The service classes of an AT+FCLASS=? answer ("0,1,2,2.0,8", "(0-2,8)",
// "+FCLASS: 0,1,8"), over all its information lines.
struct TClasses {
  bool data = false;   // 0
  bool fax1 = false;   // 1, 1.0
  bool fax2 = false;   // 2, 2.0, 2.1
  bool voice = false;  // 8
  bool any = false;    // at least one class was understood
};
TClasses ParseFclassList(const std::vector<std::string>& lines);

// The best voice sample method of an AT+VSM=? answer at 8000 samples a
// second: 16-bit linear, then G.711 mu-law or A-law, then 8-bit unsigned.
struct TVoiceFormat {
  std::string command;  // "AT+VSM=133,8000"
  std::string coding;   // "s16", "ulaw", "alaw", "u8" (see VoiceCoding.h)
};
std::optional<TVoiceFormat> ParseVsmList(const std::vector<std::string>& lines);

// One caller ID line: "NMBR = 5551234" gives {"NMBR", "5551234"}; the
// field name in upper case. Only the fields of the modems' formatted
// report (DATE, TIME, NMBR, NAME, MESG, DDN_NMBR).
std::optional<std::pair<std::string, std::string>> ParseCallerIdLine(std::string_view line);

// The caller ID of a call from the fields reported before its ring:
// number and name, or why there is none ("P" private: withheld, "O": out of
// area). flags is 0 when the fields say nothing about the caller.
struct TCallerId {
  DWORD flags = 0;  // LINECALLPARTYID_*
  std::string number, name;
};
TCallerId CallerIdOf(const std::vector<std::pair<std::string, std::string>>& fields);

// The bytes a modem sends, taken apart. In command state they are lines
// and DLE-shielded reports; while a recording runs (SetRecording(true)),
// samples with shielded reports among them until <DLE><ETX>.
class TStreamReader {
 public:
  struct Sink {
    virtual ~Sink() = default;
    virtual void Line(const std::string& line) = 0;        // trimmed, not empty
    virtual void Report(char code) = 0;                     // <DLE> code
    virtual void Sample(uint8_t byte) = 0;                  // a data byte of a recording
    virtual void RecordingEnded() = 0;                      // <DLE><ETX> of a recording
  };
  static constexpr size_t kMaxLine = 512;

  // Recording starts after the CONNECT line of AT+VRX; the line feed that
  // ends that line is not a sample.
  void SetRecording(bool on);
  bool Recording() const { return recording_; }
  void Reset();
  void Feed(const char* data, size_t n, Sink& sink);

 private:
  std::string line_;
  bool dle_ = false;
  bool recording_ = false;
  bool skipLf_ = false;
};

// Trims blanks (and CR/LF) at both ends.
std::string Trim(std::string_view s);
std::string Upper(std::string_view s);

}  // namespace corvane::platform::tapi::atparse
