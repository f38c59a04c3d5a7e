// The AT modem provider: the telephony layer's lines on real modems, one
// line per modem on a serial device.
//
// Calls are placed with the dial command (ATDT number). Voice and fax calls
// (LINEMEDIAMODE_G3FAX) end the dial string with ";" so that the modem
// stays in command state and a fax program can go on with its own ATD; a
// data call (LINEMEDIAMODE_DATAMODEM alone) dials without it and is
// connected at CONNECT <rate>. A call without a number takes the line off
// hook for dial tone (ATDT;) and one whose number ends in ";" dials only
// that part: lineDial dials the next parts (ATDT<digits>;), until one
// without ";" completes the number. Calls are answered with ATA (in voice
// mode when the modem has the voice command set; a line without it leaves
// the answering to the fax program's own ATA) and dropped with ATH, or by
// dropping DTR when the modem does not answer the hang-up. RING becomes an
// offering call that rings with a count; caller ID reports (DATE, TIME,
// NMBR, NAME; "P" for a withheld, "O" for an out-of-area number) become the
// call's caller ID. BUSY is LINECALLSTATE_BUSY (as on the exchange's own
// lines); NO CARRIER, NO DIALTONE and NO ANSWER become the disconnect
// modes; a data call whose carrier (DCD) drops is disconnected, and so is
// any call on one of the exchange's soft modems (which have no DCD) whose
// far end hangs up while a program holds the data stream.
// "comm/datamodem" answers a second handle of the modem's own serial
// device: while the call's data stream belongs to the program that holds
// it (pass-through, a fax), the provider does not read the device, and
// takes it back when the call is dropped. Digits are sent with AT+VTS and
// heard as DLE-shielded reports of the voice command set. A line whose
// modem has the voice command set also has "wave/out" and "wave/in"
// devices (see AtModemVoice.h).
//
// The modem is the provider's only while an application has its line
// open: it is taken at the first lineOpen and given back after the last
// lineClose, with a UUCP lock file (see UucpLock.h) that minicom, picocom
// and efax honour too; a modem that another program holds makes lineOpen
// fail with LINEERR_ALLOCATED. When the layer starts, every modem is
// looked at in the background (opened, set up, asked, given back): nothing
// the provider does waits on a modem, all commands go through one queue
// per port with their own time-outs. QT_LOGGING_RULES=
// corvane.tapi.atmodem.debug=true traces each port's stages (TPortStage),
// every command and answer, and the calls' states.
//
// Lines come from HKEY_LOCAL_MACHINE\SOFTWARE\Corvane\Modems when the layer
// starts, unless they were set with Configure: one subkey per modem with
// the values Port (the device path, best a stable /dev/serial/by-id name;
// required), Name, Number (the line's own number, if known), BaudRate, Init
// (sent first, e.g. "ATZ"), MediaModes (LINEMEDIAMODE_* mask; absent: found
// with AT+FCLASS=?), Voice (the command that selects the voice command set,
// "AT+FCLASS=8"; "" for a modem without it; absent: found with
// AT+FCLASS=?), CallerID (the command that turns caller ID reports on,
// default "AT+VCID=1"; "" for none), AnswerDelay (ms between the request
// and ATA), AnswerMode ("voice", "fax", "data"), Dial (default "ATDT"),
// PickUp (the command that goes off hook to wait for digits; default the
// dial command with ";"), Hangup (default "ATH"), Digits (default
// "AT+VTS="), VoiceFormat (the AT+VSM command for 8000 samples a second;
// absent: one is chosen from what AT+VSM=? lists, preferring 16-bit
// linear, then G.711, then 8-bit unsigned), VoiceCoding (how that format
// codes a sample: "u8", "s16", "ulaw", "alaw"; "u8" when VoiceFormat is
// set without it), VoicePlay (default "AT+VTX"), VoiceRecord (default
// "AT+VRX"), Escape (what brings a data call's modem back to command state
// before the hang-up, default "+++" after EscapeGuard ms of silence,
// default 1100), RingTimeout (ms without RING after which an offered call
// is over; 8000). The value Probe of the Modems key lists more device
// paths (separated by ";"): each one that answers AT becomes a line (with
// LINE_CREATE, after the configured ones), with its name from ATI and its
// capabilities from AT+FCLASS=?. A port that cannot be opened (a modem not
// plugged in yet) is tried again every half second, one that opens but
// does not answer every five; calls on it fail with
// LINEERR_RESOURCEUNAVAIL meanwhile. A modem that goes away while open
// (unplugged or reset: end of file, an I/O error or a hang-up on its
// device, or three commands in a row without a byte of answer) ends its
// call as a lost line does (DISCONNECTED with LINEDISCONNECTMODE_UNAVAIL,
// then idle), its line is closed for the applications (LINE_CLOSE), a
// handle given out for the call fails, and the device is looked for again
// in the same way; once it is back and set up, the line can be opened and
// used again.
//
// All members are for the GUI thread.
#pragma once

#include "TapiProvider.h"

#include <corvane/platform/comm/Comm.h>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace corvane::platform::tapi {

struct AtModemLineConfig {
  std::string port;    // device path
  std::string name;    // "" gives the first line of ATI, else "Modem on <port>"
  std::string number;  // the line's own number, "" when unknown
  DWORD baudRate = 115200;
  std::string init;  // sent before anything else
  std::optional<DWORD> mediaModes;           // unset: probed
  std::optional<std::string> voiceCommand;   // unset: "AT+FCLASS=8" when the modem lists class 8
  std::string callerIdCommand = "AT+VCID=1";
  DWORD answerDelayMs = 0;
  std::string answerMode;  // "voice", "fax", "data"; "" picks voice or fax
  std::string dialCommand = "ATDT";
  // Takes the line off hook to wait for the digits lineDial brings; unset:
  // the dial command with ";", "": the modem cannot (an empty number is
  // refused).
  std::optional<std::string> pickUpCommand;
  std::string hangupCommand = "ATH";
  std::string digitCommand = "AT+VTS=";
  std::optional<std::string> voiceFormatCommand;  // unset: chosen from AT+VSM=?; "": the modem's own
  std::string voiceCoding = "u8";                 // u8, s16, ulaw, alaw
  std::string voicePlayCommand = "AT+VTX";
  std::string voiceRecordCommand = "AT+VRX";
  std::string escapeSequence = "+++";  // back to command state during a data call
  DWORD escapeGuardMs = 1100;          // the silence before (and the modem's after) it
  DWORD commandTimeoutMs = 3000;
  DWORD dialTimeoutMs = 60000;
  DWORD ringTimeoutMs = 8000;  // no RING for this long: the caller gave up
};

struct TAtCommand;
struct AtVoiceChannel;
enum TPortStage : uint8_t;

class AtModemProvider : public TapiProvider {
 public:
  AtModemProvider();
  ~AtModemProvider() override;

  // Replaces the lines (effective at the next start of the layer; false
  // while it runs). An empty list gives back the registry lines.
  bool Configure(const std::vector<AtModemLineConfig>& lines);
  // Off: no lines at all, whatever the registry lists (from the next start
  // of the layer on; false while it runs). For programs that are a
  // telephone network themselves and must leave the modems alone.
  bool SetEnabled(bool enabled);
  // The lines as they are known now (probed values filled in).
  std::vector<AtModemLineConfig> Lines() const;
  // True when the line's modem answered its set-up the last time it was
  // looked at (while a line is open: it is there now).
  bool Ready(DWORD line) const;
  // True once every modem has been looked at after the start (names and
  // capabilities asked, ports of the Probe list lines or given up), so a
  // program that lists the lines can wait for it.
  bool FirstLooksDone() const;

  // TapiProvider
  std::string ProviderName() const override;
  void Start(ProviderEvents& events) override;
  void Stop() override;
  DWORD LineCount() const override;
  LineDeviceInfo LineInfo(DWORD line) const override;
  LONG OpenLine(DWORD line) override;
  void CloseLine(DWORD line) override;
  LONG LinePhone(DWORD) const override { return -1; }
  DWORD PhoneCount() const override { return 0; }
  PhoneDeviceInfo PhoneInfo(DWORD) const override { return {}; }
  LONG MakeCall(DWORD requestId, DWORD line, const std::string& dest, const LINECALLPARAMS& params,
                DWORD* call) override;
  LONG Dial(DWORD requestId, DWORD call, const std::string& dest) override;
  LONG Answer(DWORD requestId, DWORD call) override;
  LONG Drop(DWORD requestId, DWORD call) override;
  LONG BlindTransfer(DWORD, DWORD, const std::string&) override { return LONG(LINEERR_OPERATIONUNAVAIL); }
  LONG SetCallParams(DWORD requestId, DWORD call, DWORD bearerMode, DWORD minRate, DWORD maxRate) override;
  LONG GenerateDigits(DWORD call, DWORD digitMode, const std::string& digits, DWORD duration) override;
  LONG MonitorDigits(DWORD call, DWORD digitModes) override;
  LONG MonitorMedia(DWORD call, DWORD mediaModes) override;
  LONG GetCallInfo(DWORD call, CallInfoData& info) const override;
  void ReleaseCall(DWORD call) override;
  LONG GetID(DWORD line, DWORD call, const std::string& deviceClass, std::vector<BYTE>& data,
             DWORD& stringFormat) override;
  LONG GetDevConfig(DWORD line, const std::string& deviceClass, std::vector<BYTE>& config) const override;
  LONG SetDevConfig(DWORD line, const std::string& deviceClass, const std::vector<BYTE>& config) override;
  PhoneStatusData PhoneStatus(DWORD) const override { return {}; }
  LONG SetHookSwitch(DWORD, DWORD, DWORD, DWORD) override { return LONG(PHONEERR_BADDEVICEID); }
  LONG SetVolume(DWORD, DWORD, DWORD, DWORD) override { return LONG(PHONEERR_BADDEVICEID); }
  LONG SetGain(DWORD, DWORD, DWORD, DWORD) override { return LONG(PHONEERR_BADDEVICEID); }

 private:
  struct Port;
  struct Call;
  // Provider (AtModemProvider.cpp)
  void ReadRegistry();
  Port* NewPort(const AtModemLineConfig& cfg, bool listed);
  // The port and its stages (AtModemPort.cpp)
  void SetStage(Port& port, TPortStage stage);
  bool Take(Port& port);
  void Probe(Port& port);
  void Probed(Port& port, bool ok);
  void Release(Port& port);
  void CloseDevice(Port& port);
  void Retry(Port& port, int intervalMs);
  void Lost(Port& port);
  void WatchLines(Port& port);
  void WatchSoftModemCall(Port& port);
  void HandOut(Port& port);
  void TakeBack(Port& port);
  void Reinit(Port& port);
  void RegisterVoice(Port& port);
  // Commands and what the modem says (AtModemCommands.cpp)
  void Send(Port& port, TAtCommand command);
  void Send(Port& port, const std::string& command, DWORD timeoutMs,
            std::function<void(const std::string& result)> done = {});
  void SendNext(Port& port);
  bool Write(Port& port, const std::string& bytes);
  void Finish(Port& port, const std::string& result);
  void CommandTimedOut(Port& port);
  void OnReadable(Port& port);
  void OnLine(Port& port, const std::string& line);
  void OnReport(Port& port, char code);
  void OnRing(Port& port);
  void RingTimedOut(Port& port);
  void OnCallerIdField(Port& port, const std::string& name, const std::string& value);
  void ApplyCallerId(Port& port, Call& call);
  // Calls (AtModemCalls.cpp)
  void SetState(Call& call, DWORD state, DWORD mode = 0);
  void Disconnect(Call& call, DWORD mode);
  void Failed(Call& call, const std::string& result);
  void Hangup(Port& port, std::function<void()> done);
  void DialResult(DWORD call, bool complete, const std::string& result);
  void StartDial(Port& port, Call& call, const std::string& dest);
  Call* FindCall(DWORD call);
  const Call* FindCall(DWORD call) const;
  Call* CallOf(Port& port) { return FindCall(PortCall(port)); }
  static DWORD PortCall(const Port& port);
  void Complete(DWORD requestId, LONG result);
  // Voice (AtModemVoice.cpp)
  void UpdateVoiceReady(Port& port);
  void StartVoice(Port& port, uint64_t session);
  void EndVoice(Port& port);
  void StopVoice(Port& port);
  void VoiceRequest(std::weak_ptr<AtVoiceChannel> channel, uint64_t session, bool start);

  std::vector<AtModemLineConfig> config_;
  bool configured_ = false;
  std::vector<std::unique_ptr<Port>> ports_;   // the lines
  std::vector<std::unique_ptr<Port>> listed_;  // Probe list ports not answered yet
  std::map<DWORD, std::unique_ptr<Call>> calls_;
  DWORD nextCall_ = 1;
  ProviderEvents* events_ = nullptr;
  bool running_ = false;
  bool enabled_ = true;
};

// The AT modem provider of the telephony layer (its lines follow the
// exchange's).
AtModemProvider& AtModems();

}  // namespace corvane::platform::tapi
