// A Class 1 fax modem made of software: an ITU-T T.31 modem on the call
// audio whose AT side is a pseudo-terminal. A program (our serial port, or
// an outside fax program) opens the slave side, SlavePath(), and talks to
// it as to a modem on a serial line: AT commands, result codes, DLE-shielded
// HDLC frames and page data.
//
// What the modem asks of the telephone network (dial, answer, hang up) is
// reported through the control handler; the network answers with
// CallEvent() (ringing, connected, answered, busy, hang-up). Both run on the
// media thread; the handler must not call back into the modem directly.
//
// Besides fax class 1 the modem has the part of the voice command set that
// a telephony program needs to place and take voice calls and to send and
// hear digits: AT+FCLASS=8 (voice mode; AT+FCLASS=? lists 8), a dial string
// ending in ";" (the modem dials and stays in command state: OK at once,
// VCON in voice mode once the far end answers; "ATD;" only goes off hook,
// and further "ATD<digits>;" dial on until the network has the number), ATA in voice mode (VCON when
// connected), AT+VTS=digits (DTMF on the line, OK when sent), digits heard
// on a voice call as <DLE><digit>, and BUSY, NO ANSWER, NO DIALTONE or NO
// CARRIER when such a call fails or the far end hangs up. A fax program can
// take a voice call over with AT+FCLASS=1 and ATD or ATA. Caller ID given
// with SetCallerId is shown after RING as "NAME = value" lines once the
// program asked for it with AT+VCID=1.
//
// Voice data on a connected voice call: AT+VSM selects the sample coding
// (AT+VSM=? lists 1 "UNSIGNED PCM", 131 "ULAW", 132 "ALAW" and 133
// "LINEAR", 16-bit low byte first; all at 8000 samples a second; 1 at
// first). AT+VTX answers CONNECT and plays what the program sends,
// DLE-shielded, until <DLE><ETX>; OK follows once the last sample has
// played (<DLE><CAN> drops what waits to be played). The modem takes the
// data no faster than it plays it, keeping about a second ahead. AT+VRX
// answers CONNECT and sends what the line carries, DLE-shielded, with the
// digits heard as <DLE><digit> among the samples, until the program sends
// anything (<DLE><!> is the order for it): <DLE><ETX> and OK. When the far
// end hangs up during either, the modem reports <DLE>b (as a modem hears
// the busy tone) and goes on until the program ends the transfer.
//
// Data calls (class 0, AT+FCLASS=0): a dial string without ";" places a
// data call, ATA answers one that rings; once the far end's modem answers,
// the two train as V.22bis modems (see DataPump.h) and the modem reports
// CONNECT 2400 (or 1200) and passes bytes both ways, holding back what the
// program sends faster than the line carries it. "+++" between a second of
// silence before and after returns to command state (OK); ATO goes back
// on line, ATH hangs up. Any byte from the program while the call is being
// set up abandons it (NO CARRIER), as do a far end that hangs up, lost
// carrier, or no trained modem within 15 seconds.
//
// These commands are recognised alone on their command line. Command bytes
// count with their low seven bits; a line of more than 256 characters, or
// one for the fax modem of more than 100 or holding +VAC (which its AT
// interpreter cannot take), is answered with ERROR.
#pragma once

#include "DataPump.h"
#include "MediaEngine.h"
#include "VoiceCoding.h"

#include <atomic>
#include <chrono>
#include <deque>
#include <memory>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

struct t31_state_s;
struct t38_core_state_s;
struct at_state_s;
struct dtmf_tx_state_s;
struct dtmf_rx_state_s;

namespace corvane::platform::tapi::media {

class SoftModem : public Endpoint {
 public:
  // opDialMore: further digits of a number dialled with ";" while the
  // network has not connected the call. opPortClosed: the last program
  // closed the port of a modem that hangs up on it; the modem is on hook,
  // and the network should end its call.
  enum ControlOp { opCall, opAnswer, opHangup, opOffHook, opOnHook, opDialMore, opPortClosed };
  struct Control {
    ControlOp op;
    std::string number;  // the dial string of opCall and opDialMore
    bool more = false;   // opCall: it ended in ";", more digits may follow
    bool fax = false;    // opCall, opAnswer: the fax modem's (class 1), not a voice or data call
  };
  // Call events of the network, as the modem's AT interpreter knows them.
  enum CallEventKind { ceAlerting = 1, ceConnected, ceAnswered, ceBusy, ceNoDialtone, ceNoAnswer, ceHangup };

  // Creates the pseudo-terminal (raw at once) and the modem. When linkPath is
  // given, a symbolic link of that name points at the slave.
  explicit SoftModem(const std::string& linkPath = {});
  ~SoftModem() override;

  const std::string& SlavePath() const { return slavePath_; }
  // When the last program that has the port open closes it (or dies), the
  // modem does what AT&D says for a drop of DTR: by default (&D2) it hangs
  // up and asks the network to end its call (opPortClosed); &D0 and &D1
  // keep the call for the next program. Off at
  // first: a line's own modem keeps its call while the components open
  // and close its port (any thread).
  void SetHangUpOnClose(bool on) { hangUpOnClose_ = on; }

  // The modem taken off its serial side and put back, as a USB modem pulled
  // out and plugged in again (media thread only; outside it through
  // MediaEngine::Post). Unplug closes the pseudo-terminal, so the program
  // that has it open sees a hang-up, and resets the modem; Replug gives it
  // a new pseudo-terminal (SlavePath changes). False when the modem is
  // already in that state (or, for Replug, no pseudo-terminal can be made).
  bool Unplug();
  bool Replug();

  // Whether the network has a call connected for the modem, as the
  // program's side of the port can learn it: a pseudo-terminal has no DCD,
  // so the modem keeps it in the port's window size, which no serial
  // program uses (ws_xpixel kCallTag, ws_ypixel 1 or 0). CallUp reads it
  // on a descriptor of the port: 1 connected, 0 not, -1 for a port that
  // is no soft modem's.
  static int CallUp(int fd);

  // Called on the media thread after the modem asked for it.
  void SetControlHandler(std::function<void(const Control&)> handler);
  // Queues a network event for the modem (any thread).
  void CallEvent(CallEventKind event);
  // Caller ID (DATE, TIME, NMBR, NAME ... in order) for the rings of the
  // next incoming call (any thread); empty clears it.
  void SetCallerId(std::vector<std::pair<std::string, std::string>> fields);

  // T.38: the fax modem speaks IFP packets (ITU-T T.38) in place of
  // audio, behind the same pseudo-terminal, so the program's T.30 goes on
  // unchanged. send gets each packet the modem has for the far end and
  // how many times it asks for it to be sent. The modem paces what it
  // sends at the line's rate; the transport adds nothing but framing.
  // StopT38 returns to audio. Media thread only.
  struct T38Settings {
    int version = 0;          // T38FaxVersion
    int maxBitRate = 14400;   // T38MaxBitRate
    int maxDatagram = 400;    // the far end's T38FaxMaxDatagram
    bool transferredTcf = true;  // T38FaxRateManagement
  };
  using T38Sender = std::function<void(const uint8_t* ifp, int len, int count)>;
  void StartT38(const T38Settings& settings, T38Sender send);
  void StopT38();
  bool InT38() const { return t38_; }
  // An IFP packet of the far end, in sequence (see UdptlReceiver).
  void T38Packet(const uint8_t* ifp, int len, uint16_t seq);

  void Service() override;
  void Transmit(int16_t* out, int samples) override;
  void Receive(const int16_t* in, int samples) override;

 private:
  static int AtTx(at_state_s* s, void* user, const uint8_t* buf, size_t len);
  static int ModemControl(t31_state_s* s, void* user, int op, const char* num);
  static int T38Tx(t38_core_state_s* s, void* user, const uint8_t* buf, int len, int count);
  static int T38Data(t38_core_state_s* s, void* user, int dataType, int fieldType, const uint8_t* buf, int len);
  void FlushToProgram();
  void PresentCall(bool up);
  void OpenPty();
  void HangUp();
  void Reset();
  bool WatchPort();
  void HangUpForClosedPort();
  void FromProgram(const char* buf, int n);
  void HdlcFromProgram(const char* buf, int n);
  void StuffedFromProgram(const char* buf, int n);
  bool VoiceCommand(const std::string& line);
  void LineToInterpreter(const std::string& line);
  void ToInterpreter(const char* buf, int n);
  void Echo(const std::string& line);
  void VoiceDataFromProgram(const char* buf, int n);
  bool DataEvent(CallEventKind event);
  void DataFromProgram(const char* buf, int n);
  void ServiceDataCall();
  void EndDataCall(const std::string& result, bool hangUp);
  VoiceCoding Coding() const;
  bool VoiceEvent(CallEventKind event);
  void Reply(const std::string& text);
  bool CommandMode() const;
  static void OnDigits(void* user, const char* digits, int len);
  static void GuardedFrame(void* user, const uint8_t* frame, int len, int ok);
  // What the modem's buffer for a received frame takes of it, shielded,
  // with its frame check and DLE ETX, without harm to the modem's state.
  static constexpr int kShieldedFrameFits = 266;

  // The voice side (media thread only).
  enum VoiceCall { vcNone, vcDialing, vcAnswering, vcConnected };
  bool voiceMode_ = false;     // AT+FCLASS=8
  VoiceCall voiceCall_ = vcNone;
  bool faxEngaged_ = false;    // the fax modem placed or took the call itself
  bool vtsPending_ = false;    // OK follows the end of AT+VTS digits
  std::string commandLine_;
  // The longest command line the modem takes (its own voice and data
  // commands: AT+VTS with many digits), and the longest it gives to the
  // fax modem's AT interpreter.
  static constexpr size_t kLongestLine = 256, kInterpreterLine = 100;
  // Voice data (AT+VTX, AT+VRX).
  enum VoiceData { vdNone, vdTx, vdRx };
  VoiceData voiceData_ = vdNone;
  int vsm_ = 1;                // the compression method of AT+VSM
  bool dataDle_ = false;       // a DLE of the program's voice data waits for its partner
  bool playEnding_ = false;    // <DLE><ETX> came: OK once the buffer has played
  std::deque<int16_t> play_;   // samples still to be played
  VoiceDecoder decoder_;
  // Data calls (class 0).
  enum DataCall { dcNone, dcDialing, dcAnswering, dcTraining, dcOnline, dcEscaped };
  DataCall dataCall_ = dcNone;
  std::unique_ptr<DataPump> data_;
  bool ringing_ = false;  // an incoming call rings
  bool callUp_ = false;   // the network's call is connected (see CallUp)
  static constexpr unsigned short kCallTag = 0x534D;
  int plus_ = 0;          // the '+' of an escape so far
  std::chrono::steady_clock::time_point lastData_, plusAt_;
  bool heldDle_ = false;       // a DLE of an HDLC frame waits for its partner
  ::dtmf_tx_state_s* dtmfTx_ = nullptr;
  ::dtmf_rx_state_s* dtmfRx_ = nullptr;

  t31_state_s* t31_ = nullptr;
  bool t38_ = false;
  T38Sender t38Send_;
  // The fax modem's own handler of T.38 data fields, which T38Data stands
  // in front of, and whether the HDLC frame being received was cut short.
  int (*t38DataHandler_)(t38_core_state_s*, void*, int, int, const uint8_t*, int) = nullptr;
  bool t38FrameCut_ = false;
  // The fax modem's own handler of frames heard on the line, which
  // GuardedFrame stands in front of (media thread only).
  void (*frameHandler_)(void*, const uint8_t*, int, int) = nullptr;
  void* frameUser_ = nullptr;
  int masterFd_ = -1;
  bool portOpen_ = false;      // a program had the port open at the last look
  std::atomic<bool> hangUpOnClose_{false};
  std::string slavePath_;
  std::string linkPath_;
  bool cts_ = true;            // the modem can take more bytes from the program
  std::string toProgram_;      // bytes the pty could not take yet
  std::string waiting_;        // bytes of the program the fax modem could not take yet
  std::vector<Control> controls_;  // asked during the current frame

  std::mutex mutex_;  // guards the two members below
  std::function<void(const Control&)> handler_;
  std::vector<CallEventKind> events_;
  std::vector<std::pair<std::string, std::string>> callerId_;
  bool callerIdChanged_ = false;
};

}  // namespace corvane::platform::tapi::media
