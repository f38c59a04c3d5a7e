// The SIP provider: the telephony layer's lines on SIP accounts, beside the
// virtual exchange and the AT modems.
//
// Each line is one account: it registers with its registrar (REGISTER with
// digest authentication, renewed before it expires) or, with no registrar,
// talks to a fixed peer (a trunk or a gateway that knows our address).
// Calls are INVITE sessions: lineMakeCall sends an INVITE to
// sip:<number>@<domain> through the line's proxy (a full "sip:" address
// is taken as it is), and the states follow what the far end says: 100
// PROCEEDING, 180/183 RINGBACK, 200 CONNECTED, 486/600 BUSY, 404/484/604
// DISCONNECTED with LINEDISCONNECTMODE_BADADDRESS, 408/480 and the line's
// own no-answer time NOANSWER, 603 REJECT, other failures UNAVAIL. An
// incoming INVITE is an OFFERING call (180 Ringing goes out, and a RINGING
// line state every RingInterval ms) with its caller ID from
// P-Asserted-Identity, else From (withheld when the caller asks for
// privacy or is "anonymous"); lineAnswer sends 200 OK, lineDrop CANCEL
// before an answer, BYE after it, 486 Busy Here or 603 Decline for an
// offered call. A line holds one call: a second INVITE gets 486.
// OPTIONS is answered 200 (a proxy asking whether the line is up).
// lineBlindTransfer asks the far end to call the new number (REFER); once
// it has taken the request (its first NOTIFY) the request completes and
// our side of the call ends (BYE, IDLE); a refusal fails the request with
// LINEERR_OPERATIONFAILED and the call goes on.
//
// Call audio is G.711 (A-law, mu-law, in the order of the line's codec
// list) over RTP, through the same media as the exchange's lines: the
// line's audio (wave devices "wave/out" and "wave/in", in-band DTMF and
// fax tone detection) and, for fax and data lines, the Class 1 soft modem
// on a pseudo-terminal that "comm/datamodem" gives. Received packets go
// through a jitter buffer; digits are sent as RFC 4733 telephone events
// when the far end takes them, else in band, and received events are
// reported as digits like in-band ones.
//
// Lines come from HKEY_LOCAL_MACHINE\SOFTWARE\Corvane\SIP when the layer
// starts, unless they were set with Configure: one subkey per line with
// the values User (the account and the line's number; required), Name,
// DisplayName, Domain (default: the registrar's or the proxy's host),
// Registrar ("host[:port]"; absent: no registration), Proxy ("host[:port]"
// where calls are sent; default the registrar), AuthUser (default User),
// PasswordFile (a file whose first line is the secret; it must not be
// readable by group or others) or Password, Listen ("address[:port]" of our
// SIP socket; default the address that reaches the proxy, port 5060),
// RtpAddress (default the Listen address), Codecs ("PCMA,PCMU"),
// TelephoneEvents (0: digits only as tones in the audio; default 1), T38
// (0/1), MediaModes (LINEMEDIAMODE_* mask), Expires (s, default 600),
// NoAnswerTimeout (ms, default 60000), RingInterval (ms, default 6000),
// PacketLoss (a string, in percent: "2"; drops that share of the RTP
// packets the line sends, as a lossy network would; default none).
// The secret is never written to a log, a trace or a listing.
//
// QT_LOGGING_RULES=corvane.tapi.sip.debug=true traces registrations, the
// calls' states and the negotiated media.
//
// All members are for the GUI thread; the SIP stack runs on a thread of
// its own and the audio on the media thread.
#pragma once

#include <corvane/platform/tapi/TapiProvider.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

namespace corvane::platform::tapi {

struct SipLineConfig {
  std::string user;         // account and number of the line
  std::string name;         // "" gives "SIP line <user>@<domain>"
  std::string displayName;  // sent in From
  std::string domain;       // "" gives the registrar's (or proxy's) host
  std::string registrar;    // "host[:port]"; "" for none
  std::string proxy;        // "host[:port]"; "" gives the registrar
  std::string authUser;     // "" gives user
  std::string password;     // the secret (held only in memory)
  std::string passwordFile; // read at the start of the layer when password is empty
  std::string listen;       // "address[:port]"; "" chosen
  std::string rtpAddress;   // "" gives the listen address
  std::vector<std::string> codecs = {"PCMA", "PCMU"};
  bool telephoneEvents = true;  // offer RFC 4733 events; off: digits only as tones
  bool t38 = false;
  DWORD mediaModes = LINEMEDIAMODE_UNKNOWN | LINEMEDIAMODE_INTERACTIVEVOICE | LINEMEDIAMODE_AUTOMATEDVOICE |
                     LINEMEDIAMODE_DATAMODEM | LINEMEDIAMODE_G3FAX;
  DWORD expires = 600;
  DWORD noAnswerTimeoutMs = 60000;
  DWORD ringIntervalMs = 6000;
  float packetLoss = 0;  // percent of the RTP packets we send that are dropped (tests of a lossy network)
};

// Where a line stands with its registrar.
enum TSipRegistration : uint8_t { srNone, srRegistering, srRegistered, srFailed };

class SipProvider : public TapiProvider {
 public:
  SipProvider();
  ~SipProvider() override;

  // Replaces the lines (effective at the next start of the layer; false
  // while it runs). An empty list gives back the registry lines.
  bool Configure(const std::vector<SipLineConfig>& lines);
  // The lines as configured (the secret left out).
  std::vector<SipLineConfig> Lines() const;
  // The registration of a line while the layer runs, and the status code
  // of the registrar's last final answer (0 before any).
  TSipRegistration Registration(DWORD line) const;
  int RegistrationStatus(DWORD line) const;
  // The local SIP and RTP addresses of a line while the layer runs
  // ("127.0.0.1:5070"), for a host that tells its peers where it is.
  std::string ContactAddress(DWORD line) const;

  // TapiProvider
  std::string ProviderName() const override;
  void Start(ProviderEvents& events) override;
  void Stop() override;
  DWORD LineCount() const override;
  LineDeviceInfo LineInfo(DWORD line) const override;
  // A line without its SIP stack (no usable secret, or its SIP port taken)
  // can neither ring nor call: opening it fails with LINEERR_RESOURCEUNAVAIL.
  LONG OpenLine(DWORD line) override;
  LONG LinePhone(DWORD) const override { return -1; }
  DWORD PhoneCount() const override { return 0; }
  PhoneDeviceInfo PhoneInfo(DWORD) const override { return {}; }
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
  PhoneStatusData PhoneStatus(DWORD) const override { return {}; }
  LONG SetHookSwitch(DWORD, DWORD, DWORD, DWORD) override { return LONG(PHONEERR_BADDEVICEID); }
  LONG SetVolume(DWORD, DWORD, DWORD, DWORD) override { return LONG(PHONEERR_BADDEVICEID); }
  LONG SetGain(DWORD, DWORD, DWORD, DWORD) override { return LONG(PHONEERR_BADDEVICEID); }

  struct State;  // the running lines and calls (SipPrivate.h)

 private:
  std::vector<SipLineConfig> config_;
  bool configured_ = false;
  uint64_t generation_ = 0;  // of the runs: reports of an earlier one are dropped
  std::unique_ptr<State> s_;
};

// The SIP provider of the telephony layer (its lines follow the AT modems').
SipProvider& SipLines();

}  // namespace corvane::platform::tapi
