// The virtual exchange: an in-process telephone network and the embedded
// provider of the telephony layer.
//
// Each line has a number, a name and capabilities. Dialling a number offers
// the call to the line with that number: the called line gets an offering
// call with the caller ID of the calling line (or its withheld, out-of-area
// or unavailable presentation) and rings every RingInterval, the caller
// hears ringback. A line holds one call at a time, so a line with a call is
// busy. Answering connects both sides; dropping one side disconnects the
// other; a blind transfer hands the connected party to another number.
// Dial strings are read as a modem reads them: T, P, W, ",", "!" and a
// trailing ";" are modifiers; spaces, "-", "(" and ")" are ignored.
//
// Lines come from HKEY_LOCAL_MACHINE\SOFTWARE\Corvane\Exchange (one subkey
// per line, values below) when the layer starts, unless they were set with
// Configure; with neither, the exchange has the lines "100" and "200" with
// every capability. Values of a line subkey: Number (string; default the
// subkey name), Name (string), MediaModes, DigitModes (LINEMEDIAMODE_*,
// LINEDIGITMODE_* masks), CallerID (0/1), Presentation ("allowed",
// "withheld", "outofarea", "unavailable"), Handset, Speaker, Gain, Volume
// (0/1: the line's phone device), UnicodeName (0/1: the line describes
// itself in UTF-16 instead of ASCII). The exchange key's value RingInterval
// gives the time between rings in ms.
//
// The exchange key's value DigitTimeout gives the ms a line dialling digit
// by digit (a modem's "ATD...;") may wait between two digits.
//
// The exchange key's value Noise (a string, in dBm0: "-40") puts white
// noise of that level on the audio every line receives, as on a noisy
// line; 0 (the default) keeps the lines clean. Loss (a string, in dB:
// "20") weakens what every line receives by that much before the noise is
// added, as a long line does.
//
// Call audio and the devices that carry it ("comm/datamodem", "wave/in",
// "wave/out", in-band DTMF and tone detection) belong to a media hook
// (ExchangeMedia) installed per exchange; without one, generated digits are
// signalled to the far end out of band and those device classes are absent.
//
// All members are for the GUI thread, except the Report* functions, which
// a media thread may call.
#pragma once

#include "TapiProvider.h"

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

class QObject;

namespace corvane::platform::tapi {

enum TCallerIDPresentation : uint8_t { cpAllowed, cpWithheld, cpOutOfArea, cpUnavailable };

struct ExchangeLineConfig {
  std::string number;
  std::string name;  // "" gives "Exchange line <number>"
  DWORD mediaModes = LINEMEDIAMODE_UNKNOWN | LINEMEDIAMODE_INTERACTIVEVOICE | LINEMEDIAMODE_AUTOMATEDVOICE |
                     LINEMEDIAMODE_DATAMODEM | LINEMEDIAMODE_G3FAX;
  DWORD digitModes = LINEDIGITMODE_PULSE | LINEDIGITMODE_DTMF;
  bool callerId = true;
  TCallerIDPresentation presentation = cpAllowed;
  bool handset = true;
  bool speaker = true;
  bool gain = true;
  bool volume = true;
  bool unicodeName = false;  // the line's texts come in UTF-16, as some drivers give them
};

// The media half of the exchange, called on the GUI thread as calls change.
// Lines are the exchange's line indexes.
class ExchangeMedia {
 public:
  virtual ~ExchangeMedia() = default;
  // The layer is starting or stopping (the lines are known at Start).
  virtual void Start(class VirtualExchange& /*exchange*/) {}
  virtual void Stop() {}
  // Two lines are connected, or a line's side of a call has ended.
  virtual void Connected(DWORD /*line*/, DWORD /*peerLine*/) {}
  virtual void Disconnected(DWORD /*line*/) {}
  virtual void BearerModeChanged(DWORD /*line*/, DWORD /*bearerMode*/) {}
  virtual void MonitoringChanged(DWORD /*line*/, DWORD /*digitModes*/, DWORD /*mediaModes*/) {}
  // In-band digits; false leaves them to the out-of-band signalling.
  virtual bool GenerateDigits(DWORD /*line*/, const std::string& /*digits*/, DWORD /*duration*/) { return false; }
  // Device classes the media provides; LINEERR_INVALDEVICECLASS for others.
  virtual std::vector<std::string> DeviceClasses(DWORD /*line*/) const { return {}; }
  virtual LONG GetID(DWORD /*line*/, const std::string& /*deviceClass*/, std::vector<BYTE>& /*data*/,
                     DWORD& /*stringFormat*/) {
    return LONG(LINEERR_INVALDEVICECLASS);
  }
};

class VirtualExchange : public TapiProvider {
 public:
  VirtualExchange();
  ~VirtualExchange() override;

  // Replaces the lines (effective at the next start of the layer; false
  // while it runs). An empty list gives back the registry or default lines.
  // The lines' device configurations go back to the modem's defaults (they
  // are kept, per number, only as long as the lines stay).
  bool Configure(const std::vector<ExchangeLineConfig>& lines);
  // No lines at all until the next Configure, for a host whose lines all
  // come from other providers (false while the layer runs).
  bool ConfigureNoLines();
  std::vector<ExchangeLineConfig> Lines() const { return lines_; }
  // Lines added after the configured, registry or default ones at the next
  // start of the layer (a number that is there already is left out); false
  // while the layer runs or for a malformed number.
  bool AddLines(const std::vector<ExchangeLineConfig>& lines);
  // Index of the line with that number, or -1.
  int FindLine(const std::string& number) const;
  void SetRingInterval(int ms) { ringIntervalMs_ = ms; }
  int RingInterval() const { return ringIntervalMs_; }
  // How many lines have a number that begins with these digits (a number
  // counts for itself): a line dialling digit by digit is routed once its
  // digits are one line's number and no other's beginning.
  int NumbersStartingWith(const std::string& digits) const;
  // How long such a line may wait between two digits before the number
  // counts as complete (ms).
  void SetDigitTimeout(int ms) { digitTimeoutMs_ = ms; }
  int DigitTimeout() const { return digitTimeoutMs_; }
  // White noise on what every line receives, in dBm0, for calls from the
  // next start of the layer on; 0 or above: none.
  void SetNoise(float dbm0) { noiseDbm0_ = dbm0; }
  float Noise() const { return noiseDbm0_; }
  // Loss on what every line receives, in dB (0: none), likewise.
  void SetLoss(float db) { lossDb_ = db; }
  float Loss() const { return lossDb_; }
  void SetMedia(ExchangeMedia* media) { media_ = media; }

  // By hand, as a person at the phone: the hook switch of a line's handset
  // or speaker (PHONE_STATE follows as through phoneSetHookSwitch).
  bool SetHookSwitch(const std::string& number, DWORD hookSwitchDev, DWORD mode);
  // The state of a line's call (LINECALLSTATE_IDLE when it has none).
  DWORD LineCallState(const std::string& number) const;
  // By hand, as the operator of the network: takes the line out of service
  // for the applications that have it open (LINE_CLOSE; its call is
  // dropped). The line stays and can be opened again. False for an unknown
  // number or while the layer is not running.
  bool CloseLine(const std::string& number);

  // From the media (any thread): a detected digit, media mode, or the end
  // of an in-band digit generation on a line.
  void ReportDigit(DWORD line, char digit, DWORD digitMode);
  void ReportMedia(DWORD line, DWORD mediaMode);
  void ReportDigitsDone(DWORD line);

  // TapiProvider
  std::string ProviderName() const override;
  void Start(ProviderEvents& events) override;
  void Stop() override;
  DWORD LineCount() const override;
  LineDeviceInfo LineInfo(DWORD line) const override;
  LONG LinePhone(DWORD line) const override;
  DWORD PhoneCount() const override;
  PhoneDeviceInfo PhoneInfo(DWORD phone) const override;
  LONG MakeCall(DWORD requestId, DWORD line, const std::string& dest, const LINECALLPARAMS& params,
                DWORD* call) override;
  LONG Dial(DWORD requestId, DWORD call, const std::string& dest) override;
  LONG Answer(DWORD requestId, DWORD call) override;
  LONG Drop(DWORD requestId, DWORD call) override;
  LONG BlindTransfer(DWORD requestId, DWORD call, const std::string& dest) override;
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
  PhoneStatusData PhoneStatus(DWORD phone) const override;
  LONG SetHookSwitch(DWORD requestId, DWORD phone, DWORD devs, DWORD mode) override;
  LONG SetVolume(DWORD requestId, DWORD phone, DWORD dev, DWORD volume) override;
  LONG SetGain(DWORD requestId, DWORD phone, DWORD dev, DWORD gain) override;

  // Dial-string reading: the number that a dial string names ("" for none),
  // or false for a malformed one. *more is set when it ends with ";".
  static bool ParseDialString(const std::string& dial, std::string& number, bool* more = nullptr);

 private:
  struct Leg;
  struct LineState;
  Leg* FindLeg(DWORD call);
  const Leg* FindLeg(DWORD call) const;
  Leg* ActiveLeg(DWORD line);
  void LoadLines();
  void ReadRegistryLines();
  static void ReadLevel(const char* name, const char* what, float low, float high, float& level);
  void SetLegState(Leg& leg, DWORD state, DWORD mode = 0);
  void Route(Leg& caller, const std::string& number, DWORD requestId);
  void Offer(Leg& caller, DWORD calleeLine, DWORD reason);
  void Connect(Leg& callee);
  void Disconnect(Leg& leg, DWORD mode);
  void EndLeg(Leg& leg);
  void Ring(DWORD call);
  void StopRinging(Leg& leg);
  void Complete(DWORD requestId, LONG result);
  void PhoneChanged(DWORD line, DWORD state, DWORD param2);
  LONG SetLevel(DWORD requestId, DWORD phone, DWORD dev, DWORD level, bool volume);

  std::vector<ExchangeLineConfig> lines_;
  bool configured_ = false;
  std::vector<ExchangeLineConfig> added_;
  std::vector<std::unique_ptr<LineState>> state_;  // per line while started
  std::vector<DWORD> phoneLine_;                    // phone number -> line
  std::map<DWORD, std::unique_ptr<Leg>> legs_;
  std::map<std::string, std::vector<BYTE>> devConfig_;  // by line number
  DWORD nextCall_ = 1;
  int ringIntervalMs_ = 6000;
  int digitTimeoutMs_ = 4000;
  float noiseDbm0_ = 0;
  float lossDb_ = 0;
  ProviderEvents* events_ = nullptr;
  ExchangeMedia* media_ = nullptr;
  QObject* timerHost_ = nullptr;
};

// The embedded exchange of the telephony layer.
VirtualExchange& Exchange();

// An exchange line offered to a program outside the process (efax, minicom
// ...) as a modem on a pseudo-terminal, behind a link of a chosen name: ATD
// dials on the exchange, its calls ring, ATA answers, ATH hangs up.
// Closing the port (or the program dying) hangs up its call.
class ExternalModemPort {
 public:
  virtual ~ExternalModemPort() = default;
  // 0 when the port is ready, else a LINEERR_ code (or -1: no such line).
  virtual LONG Status() const = 0;
  virtual const std::string& Number() const = 0;
  virtual const std::string& LinkPath() const = 0;
  // The modem pulled out: its call is dropped, its pseudo-terminal closed
  // (the program that has it open sees a hang-up) and the link removed.
  // Replug plugs it in again, reset, on a new pseudo-terminal behind the
  // same link. False when the port is not ready or already in that state.
  virtual bool Unplug() = 0;
  virtual bool Replug() = 0;
  virtual bool Plugged() const = 0;
  // What happens on the port, as a line of text (dialling, ringing ...).
  std::function<void(const std::string& event)> OnEvent;
};

// The port of line `number` behind `linkPath`; see Status() for whether it
// is ready. Created on the GUI thread while it runs a Qt event loop.
std::unique_ptr<ExternalModemPort> OpenExternalPort(const std::string& number, const std::string& linkPath);

}  // namespace corvane::platform::tapi
