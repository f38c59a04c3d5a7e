// The provider interface of the telephony layer.
//
// A provider contributes line devices (each with one address) and phone
// devices. The telephony layer (Tapi.h) keeps everything an application
// sees: application, line, call and phone handles, privileges, request ids,
// status-message filters, the packing of the TAPI structures and the
// ordered delivery of notifications. A provider only describes its devices
// and carries out requests; it reports what happens through the
// ProviderEvents it was given at Start. Providers and their events run on
// the GUI thread; a provider with threads of its own hands its reports to
// the GUI thread first (PostToGuiThread).
//
// Provider call ids are chosen by the provider and unique within it. A call
// stays known until ReleaseCall, which the layer sends once the call is idle
// and no application holds a handle to it.
#pragma once

#include "Tapi.h"

#include <functional>
#include <string>
#include <vector>

namespace corvane::platform::tapi {

// What the layer packs into LINEDEVCAPS and LINEADDRESSCAPS.
struct LineDeviceInfo {
  std::string name;  // UTF-8; given to applications in stringFormat
  // STRINGFORMAT_ASCII or STRINGFORMAT_UNICODE (UTF-16) for the texts of
  // LINEDEVCAPS, as a driver reports them.
  DWORD stringFormat = STRINGFORMAT_ASCII;
  std::string address;  // the number of the line's one address
  std::string switchInfo;
  DWORD permanentId = 0;
  DWORD mediaModes = 0;
  DWORD bearerModes = LINEBEARERMODE_VOICE | LINEBEARERMODE_DATA | LINEBEARERMODE_PASSTHROUGH;
  DWORD maxRate = 57600;
  DWORD monitorDigitModes = 0;
  DWORD generateDigitModes = 0;
  DWORD callerIdFlags = 0;  // LINECALLPARTYID_* the address can report; 0: no caller ID
  DWORD lineStates = LINEDEVSTATE_RINGING | LINEDEVSTATE_OPEN | LINEDEVSTATE_CLOSE | LINEDEVSTATE_REINIT;
  DWORD callFeatures = 0;
  std::vector<std::string> deviceClasses;  // the classes lineGetID answers
};

struct PhoneDeviceInfo {
  std::string name;
  DWORD permanentId = 0;
  DWORD hookSwitchDevs = 0;  // PHONEHOOKSWITCHDEV_*
  DWORD handsetModes = 0;    // PHONEHOOKSWITCHMODE_* of the handset
  DWORD speakerModes = 0;
  DWORD volumeFlags = 0;  // PHONEHOOKSWITCHDEV_* whose volume can be set
  DWORD gainFlags = 0;
};

// What the layer packs into LINECALLINFO (the handle fields are its own).
struct CallInfoData {
  DWORD bearerMode = LINEBEARERMODE_VOICE;
  DWORD rate = 0;
  DWORD mediaMode = LINEMEDIAMODE_UNKNOWN;
  DWORD callId = 0;
  DWORD origin = LINECALLORIGIN_UNKNOWN;
  DWORD reason = LINECALLREASON_DIRECT;
  DWORD monitorDigitModes = 0;
  DWORD monitorMediaModes = 0;
  DWORD callerIdFlags = LINECALLPARTYID_UNKNOWN;
  std::string callerId, callerIdName;
  DWORD calledIdFlags = LINECALLPARTYID_UNKNOWN;
  std::string calledId, calledIdName;
  DWORD connectedIdFlags = LINECALLPARTYID_UNKNOWN;
  std::string connectedId, connectedIdName;
  std::string displayableAddress;
};

struct PhoneStatusData {
  DWORD handsetMode = PHONEHOOKSWITCHMODE_ONHOOK, handsetVolume = 0, handsetGain = 0;
  DWORD speakerMode = PHONEHOOKSWITCHMODE_ONHOOK, speakerVolume = 0, speakerGain = 0;
};

// Reports of a provider to the layer. Line and phone numbers are the
// provider's own (0 .. count-1).
class ProviderEvents {
 public:
  virtual ~ProviderEvents() = default;
  // Finishes an asynchronous request: LINE_REPLY or PHONE_REPLY.
  virtual void CompleteRequest(DWORD requestId, LONG result) = 0;
  // A new incoming call on a line; its states follow with CallState.
  virtual void NewCall(DWORD line, DWORD call, DWORD mediaMode) = 0;
  // LINECALLSTATE_* with its mode (disconnect mode, busy mode ...).
  virtual void CallState(DWORD call, DWORD state, DWORD mode) = 0;
  virtual void CallInfoChanged(DWORD call, DWORD infoStates) = 0;
  virtual void LineDevState(DWORD line, DWORD state, DWORD param2, DWORD param3) = 0;
  virtual void MonitorDigit(DWORD call, char digit, DWORD digitMode) = 0;
  virtual void MonitorMedia(DWORD call, DWORD mediaMode) = 0;
  virtual void GenerateDone(DWORD call, DWORD termination) = 0;
  virtual void PhoneState(DWORD phone, DWORD state, DWORD param2) = 0;
  // The line was taken out of service: every application that has it open
  // gets LINE_CLOSE and its open (with the calls it owns) is gone.
  virtual void LineClosed(DWORD /*line*/) {}
  // A line that came after the start (a modem from a list of ports to
  // probe answered): it gets the next device id, and every application
  // gets LINE_CREATE with it.
  virtual void LineCreated(DWORD /*line*/) {}
};

class TapiProvider {
 public:
  virtual ~TapiProvider() = default;

  // Shown as the provider info of the line capabilities.
  virtual std::string ProviderName() const = 0;
  // The layer starts (first application) and stops (last one gone).
  virtual void Start(ProviderEvents& events) = 0;
  virtual void Stop() = 0;

  virtual DWORD LineCount() const = 0;
  virtual LineDeviceInfo LineInfo(DWORD line) const = 0;
  // The first application opens the line, the last one closes it. A
  // provider whose device other programs share takes it at the open
  // (LINEERR_ALLOCATED when another program has it) and gives it back at
  // the close.
  virtual LONG OpenLine(DWORD /*line*/) { return 0; }
  virtual void CloseLine(DWORD /*line*/) {}
  // The provider's phone number of a line, or -1 when it has none.
  virtual LONG LinePhone(DWORD line) const = 0;
  virtual DWORD PhoneCount() const = 0;
  virtual PhoneDeviceInfo PhoneInfo(DWORD phone) const = 0;

  // Call control. Asynchronous requests return 0 and complete later, or
  // return a LINEERR_ code at once (and then never complete).
  virtual LONG MakeCall(DWORD requestId, DWORD line, const std::string& dest, const LINECALLPARAMS& params,
                        DWORD* call) = 0;
  virtual LONG Dial(DWORD requestId, DWORD call, const std::string& dest) = 0;
  virtual LONG Answer(DWORD requestId, DWORD call) = 0;
  // requestId 0: drop without a reply (the owner closed its line).
  virtual LONG Drop(DWORD requestId, DWORD call) = 0;
  virtual LONG BlindTransfer(DWORD requestId, DWORD call, const std::string& dest) = 0;
  virtual LONG SetCallParams(DWORD requestId, DWORD call, DWORD bearerMode, DWORD minRate, DWORD maxRate) = 0;
  virtual LONG GenerateDigits(DWORD call, DWORD digitMode, const std::string& digits, DWORD duration) = 0;
  virtual LONG MonitorDigits(DWORD call, DWORD digitModes) = 0;
  virtual LONG MonitorMedia(DWORD call, DWORD mediaModes) = 0;
  virtual LONG GetCallInfo(DWORD call, CallInfoData& info) const = 0;
  virtual void ReleaseCall(DWORD call) = 0;

  // lineGetID: the bytes of the answer and its string format; call is 0
  // for LINECALLSELECT_LINE/ADDRESS.
  virtual LONG GetID(DWORD line, DWORD call, const std::string& deviceClass, std::vector<BYTE>& data,
                     DWORD& stringFormat) = 0;
  virtual LONG GetDevConfig(DWORD line, const std::string& deviceClass, std::vector<BYTE>& config) const = 0;
  virtual LONG SetDevConfig(DWORD line, const std::string& deviceClass, const std::vector<BYTE>& config) = 0;

  // Phone devices (requests complete with PHONE_REPLY).
  virtual PhoneStatusData PhoneStatus(DWORD phone) const = 0;
  virtual LONG SetHookSwitch(DWORD requestId, DWORD phone, DWORD devs, DWORD mode) = 0;
  virtual LONG SetVolume(DWORD requestId, DWORD phone, DWORD dev, DWORD volume) = 0;
  virtual LONG SetGain(DWORD requestId, DWORD phone, DWORD dev, DWORD gain) = 0;
};

// Adds a provider after the embedded ones (the virtual exchange, then the
// AT modems) and the ones added before;
// its devices are numbered from the next start of the layer on. The
// provider must outlive its registration.
void RegisterProvider(TapiProvider* provider);
void UnregisterProvider(TapiProvider* provider);

namespace detail {
// The embedded providers announce themselves here when the library is
// loaded, each with its place among them (the exchange 0, the AT modems 1,
// the SIP lines 2); the layer numbers their devices in that order. The
// layer lies below the providers, so it knows them only through this list.
bool AddEmbeddedProvider(int place, TapiProvider& (*provider)());
}  // namespace detail
// True while at least one line or phone application is initialised.
bool TapiRunning();

// Runs fn on the GUI thread: at once when called there, else queued.
void PostToGuiThread(std::function<void()> fn);

// lineConfigDialog: the handler gets the line's name and its modem speaker
// mode and volume (MDMSPKR_*, MDMVOL_*) and returns true when the user
// accepted changes. The default shows a small Qt dialog when a widget
// application with a real display runs, and changes nothing otherwise.
struct ModemSpeakerSettings {
  DWORD speakerMode = MDMSPKR_DIAL;
  DWORD speakerVolume = MDMVOL_LOW;
};
using LineConfigDialogHandler =
    std::function<bool(DWORD deviceId, HWND owner, const std::string& lineName, ModemSpeakerSettings& settings)>;
// Installs a handler (an empty one restores the default); returns the previous one.
LineConfigDialogHandler SetLineConfigDialogHandler(LineConfigDialogHandler handler);

// The modem settings of a fresh line, as lineGetDevConfig gives them: a
// MODEMDEVCFG at the given rate, 8 data bits, speaker low while dialling.
std::vector<BYTE> DefaultModemConfig(DWORD baud);
// The size of a modem configuration that lineSetDevConfig may keep (its
// header's dwSize: a driver's own data may follow the settings, up to 4096
// bytes in all), or 0 when it does not hold together.
DWORD ModemConfigSize(const std::vector<BYTE>& config);

}  // namespace corvane::platform::tapi
