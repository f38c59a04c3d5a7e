// Private to the SIP provider: the running lines and calls on the GUI
// thread, the SIP agent on its own thread, and what they tell each other.
#pragma once

#include "SipLines.h"

#include <corvane/platform/tapi/media/CallAudioDevices.h>
#include <corvane/platform/tapi/media/LineAudio.h>
#include <corvane/platform/tapi/media/MediaEngine.h>
#include <corvane/platform/tapi/media/SoftModem.h>

#include <QLoggingCategory>
#include <QTimer>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

Q_DECLARE_LOGGING_CATEGORY(lcSip)

namespace corvane::platform::tapi {

class RtpEndpoint;
class T38Endpoint;

namespace sip {

// What the far end and we agreed on for a call's audio.
struct MediaParams {
  std::string remoteAddress;  // numeric IPv4/IPv6
  uint16_t remotePort = 0;
  int payloadType = -1;  // 0 PCMU, 8 PCMA; -1 none agreed
  int eventPayloadType = -1;  // RFC 4733 telephone-event; -1 none
  // Fax over T.38 (an m=image udptl t38 stream) in place of the audio.
  bool t38 = false;
  int t38Version = 0;
  int t38MaxBitRate = 14400;
  int t38MaxDatagram = 400;  // the far end's largest datagram
  bool t38Redundancy = false;  // T38FaxUdpEC:t38UDPRedundancy agreed
  bool Valid() const { return (payloadType >= 0 || t38) && remotePort != 0; }
};

// The caller of an incoming call as its INVITE names it.
struct CallerParty {
  std::string number, name;
  DWORD flags = LINECALLPARTYID_UNKNOWN;
};

// Reports of the agent, delivered on the GUI thread.
class AgentEvents {
 public:
  virtual ~AgentEvents() = default;
  virtual void OnRegistration(DWORD line, TSipRegistration state, int status) = 0;
  // An INVITE for a line; the agent has sent 180 and waits for Answer or Hangup.
  virtual void OnIncoming(DWORD line, DWORD call, const CallerParty& caller, const std::string& called,
                          const MediaParams& media) = 0;
  // 100 (PROCEEDING), 180 or 183 (RINGBACK).
  virtual void OnProgress(DWORD call, int status) = 0;
  virtual void OnEstablished(DWORD call, const MediaParams& media) = 0;
  // The media changed on a re-INVITE (or the answer came late).
  virtual void OnMedia(DWORD call, const MediaParams& media) = 0;
  // The session is over: status is the far end's final answer (>= 300),
  // 0 when it hung up (BYE, CANCEL); err an errno for a transport failure
  // or a time-out.
  virtual void OnClosed(DWORD call, int status, int err) = 0;
  // A transfer asked with Transfer: taken by the far end, or refused.
  virtual void OnTransfer(DWORD call, bool taken) = 0;
  // The far end transferred the call (a REFER taken): it now goes to
  // target; OnEstablished follows when the target answers, OnMedia with
  // the first party's stream when it does not.
  virtual void OnTransferred(DWORD call, const std::string& target) = 0;
  // The outcome of OfferT38: taken (OnMedia with the T.38 stream came
  // first), or refused and the call goes on as it was.
  virtual void OnT38Offer(DWORD call, bool taken) = 0;
};

// A line as the agent needs it.
struct AgentLine {
  SipLineConfig config;  // password filled in
  uint16_t rtpPort = 0;
  uint16_t t38Port = 0;  // 0: the line takes no T.38
};

// The SIP stack (libre) on its own thread. All requests are queued to that
// thread and return at once; reports come back through AgentEvents on the
// GUI thread.
class Agent {
 public:
  virtual ~Agent() = default;
  // Ends every session and registration (BYE, CANCEL, REGISTER with
  // Expires 0), waits for them a bounded time, and joins the thread.
  virtual void Stop() = 0;
  // The local SIP address of a line ("" when its socket could not be made).
  virtual std::string ContactAddress(DWORD line) const = 0;
  virtual void Invite(DWORD line, DWORD call, const std::string& uri) = 0;
  virtual void Answer(DWORD call) = 0;
  // Ends a call: CANCEL or BYE, or the given rejection of an offered one.
  virtual void Hangup(DWORD call, int rejectStatus) = 0;
  // A blind transfer of a connected call: REFER to the far end.
  virtual void Transfer(DWORD call, const std::string& uri) = 0;
  // A re-INVITE that moves the call's fax to T.38; see OnT38Offer.
  virtual void OfferT38(DWORD call) = 0;
};

// Starts the agent's thread and sets up every line (its socket, its
// registration); nullptr with *error when the stack cannot start. post
// hands a report to the GUI thread.
std::unique_ptr<Agent> StartAgent(std::vector<AgentLine> lines,
                                  std::function<void(std::function<void(AgentEvents&)>)> post, std::string* error);
// Call ids, unique in the process (the agent's incoming calls take them too).
DWORD NewIncomingCallId();

// Reads an INVITE as the agent does before it rings: its caller and the
// media its offer allows. The status it would be refused with (400, 488),
// or 0. For the fuzz target and tests of what the network may send.
int ReadInvite(const uint8_t* data, size_t size, const SipLineConfig& config, CallerParty* caller,
               MediaParams* media);

// A call as the layer sees it.
struct CallState {
  DWORD id = 0, line = 0;
  DWORD state = 0;
  bool incoming = false;
  bool sipOver = false;  // the session has ended at the SIP level
  bool mediaOn = false;  // the line's audio is connected to the RTP stream
  bool t38Tried = false;     // our re-INVITE to T.38 went out
  bool answerHeld = false;   // the modem's answer waits for its outcome
  std::string transferTarget;  // the far end handed the call to this party (REFER)
  DWORD mediaMode = LINEMEDIAMODE_INTERACTIVEVOICE;
  DWORD bearerMode = LINEBEARERMODE_VOICE;
  DWORD rate = 0;
  DWORD transferRequest = 0;  // a blind transfer waiting for the far end's word
  DWORD monitorDigitModes = 0, monitorMediaModes = 0;
  int rings = 0;
  CallerParty caller;
  std::string called, connected;
  MediaParams media;
  std::unique_ptr<QTimer> ringTimer, noAnswerTimer;
};

// A line while the layer runs.
struct LineState {
  SipLineConfig config;
  TSipRegistration registration = srNone;
  int registrationStatus = 0;
  DWORD call = 0;  // its one active call
  std::shared_ptr<media::LineAudio> audio;
  std::shared_ptr<media::SoftModem> modem;
  std::shared_ptr<RtpEndpoint> rtp;
  std::shared_ptr<T38Endpoint> t38;  // lines with T38 on and a modem
  media::MediaEngine::Id audioId = 0, rtpId = 0, t38Id = 0;
  std::shared_ptr<media::CallAudioDriver> waveOut, waveIn;
  int waveOutToken = -1, waveInToken = -1;
};

}  // namespace sip

struct SipProvider::State : sip::AgentEvents {
  SipProvider& provider;
  ProviderEvents& events;
  uint64_t generation;  // reports of an earlier run are dropped
  std::vector<std::unique_ptr<sip::LineState>> lines;
  std::map<DWORD, std::unique_ptr<sip::CallState>> calls;
  DWORD nextCall = 1;
  std::unique_ptr<media::MediaEngine> engine;
  std::unique_ptr<sip::Agent> agent;
  QObject* timerHost = nullptr;

  State(SipProvider& p, ProviderEvents& e, uint64_t g) : provider(p), events(e), generation(g) {}
  ~State() override;

  using OnGui = std::function<void(std::function<void(State&)>)>;
  sip::AgentLine AddLine(SipLineConfig cfg, const OnGui& onGui);
  sip::CallState* Find(DWORD call);
  void SetState(sip::CallState& c, DWORD state, DWORD mode = 0);
  void Disconnect(sip::CallState& c, DWORD mode);
  void MediaOn(sip::CallState& c);
  void MediaOff(sip::CallState& c);
  void Ring(DWORD call);
  void StopTimers(sip::CallState& c);
  void Complete(DWORD requestId, LONG result) {
    if (requestId) events.CompleteRequest(requestId, result);
  }

  // AgentEvents
  void OnRegistration(DWORD line, TSipRegistration state, int status) override;
  void OnIncoming(DWORD line, DWORD call, const sip::CallerParty& caller, const std::string& called,
                  const sip::MediaParams& media) override;
  void OnProgress(DWORD call, int status) override;
  void OnEstablished(DWORD call, const sip::MediaParams& media) override;
  void OnMedia(DWORD call, const sip::MediaParams& media) override;
  void OnClosed(DWORD call, int status, int err) override;
  void OnTransfer(DWORD call, bool taken) override;
  void OnT38Offer(DWORD call, bool taken) override;
  void OnTransferred(DWORD call, const std::string& target) override;
  void ReleaseAnswer(sip::CallState& c);
  void HoldAnswerForT38(DWORD line);
};

// Registry reading and the line's secret (SipConfig.cpp).
std::vector<SipLineConfig> ReadSipRegistry();
// Fills in the secret from the password file; false with *error when the
// file cannot be read or others may read it.
bool LoadSipSecret(SipLineConfig& config, std::string* error);
// "host[:port]" split; false for a malformed one. With hasPort (a local
// address), port 0 is allowed and *hasPort tells whether a port was given.
bool SplitHostPort(const std::string& text, std::string& host, uint16_t& port, bool* hasPort = nullptr);
// The number or address a dial string names as a SIP URI for the line:
// "sip:" and "sips:" addresses as they are, others as sip:<digits>@domain.
// "" for a malformed one.
std::string SipTarget(const SipLineConfig& config, const std::string& dest);
// The numeric local address of a line: its Listen address, else the one
// this host sends from towards the proxy or registrar.
std::string SipLocalHost(const SipLineConfig& config);
// The domain of a line: its own, else the registrar's or the proxy's host.
std::string SipDomain(const SipLineConfig& config);

}  // namespace corvane::platform::tapi
