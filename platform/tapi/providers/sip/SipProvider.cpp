// The SIP provider on the GUI thread: the lines and their calls as the
// telephony layer sees them, the call audio on the media engine, and the
// agent's reports turned into call states.
#include "RtpEndpoint.h"
#include "SipPrivate.h"
#include "T38Endpoint.h"

#include <corvane/platform/tapi/layer/TapiNames.h>
#include <corvane/platform/tapi/VirtualExchange.h>
#include <corvane/platform/tapi/media/DeviceIds.h>
#include <corvane/platform/wave/WaveDevices.h>

#include <QObject>
#include <QTimer>

#include <cstring>

Q_LOGGING_CATEGORY(lcSip, "corvane.tapi.sip", QtWarningMsg)

namespace corvane::platform::tapi {

using namespace sip;

SipProvider::SipProvider() = default;
SipProvider::~SipProvider() = default;

// Refused while the provider runs, since Start has already built its lines from the old list. An
// empty list is accepted and clears configured_, so the lines come from the registry again.
bool SipProvider::Configure(const std::vector<SipLineConfig>& lines) {
  if (s_) return false;
  config_ = lines;
  configured_ = !lines.empty();
  return true;
}

// While running, this reports the lines Start built; when stopped, it reports those the next Start
// would use.
std::vector<SipLineConfig> SipProvider::Lines() const {
  std::vector<SipLineConfig> out;
  if (s_)
    for (auto& l : s_->lines) out.push_back(l->config);
  else
    out = configured_ ? config_ : ReadSipRegistry();
  // Only the returned copies lose their password; the configuration the provider keeps still has
  // it.
  for (auto& c : out) c.password.clear();
  return out;
}

// An unknown line and a stopped provider both read as srNone, so callers need no check of their
// own.
TSipRegistration SipProvider::Registration(DWORD line) const {
  return s_ && line < s_->lines.size() ? s_->lines[line]->registration : srNone;
}

int SipProvider::RegistrationStatus(DWORD line) const {
  return s_ && line < s_->lines.size() ? s_->lines[line]->registrationStatus : 0;
}

std::string SipProvider::ContactAddress(DWORD line) const {
  return s_ && s_->agent ? s_->agent->ContactAddress(line) : "";
}

std::string SipProvider::ProviderName() const { return "Corvane SIP lines"; }

// Each run gets a fresh State with its own generation number. Lines are added before the agent
// starts, because the agent is given one AgentLine for each, in the same order, and both sides
// then use that index as the line number.
void SipProvider::Start(ProviderEvents& events) {
  Stop();
  s_ = std::make_unique<State>(*this, events, ++generation_);
  State& s = *s_;
  s.timerHost = new QObject;
  s.engine = std::make_unique<media::MediaEngine>();
  // Hands a report of another thread to the GUI thread, for this run only.
  State::OnGui onGui = [gen = s.generation](std::function<void(State&)> fn) {
    PostToGuiThread([gen, fn = std::move(fn)] {
      // The State is looked up when the report runs, not captured, because Stop may have destroyed
      // it in between. A report posted in run 3 that arrives in run 4 fails the generation test
      // and is dropped.
      State* st = SipLines().s_.get();
      if (st && st->generation == gen) fn(*st);
    });
  };
  std::vector<AgentLine> agentLines;
  for (const SipLineConfig& cfg : configured_ ? config_ : ReadSipRegistry())
    agentLines.push_back(s.AddLine(cfg, onGui));
  // Without lines there is no agent, but s_ stays set, so LineCount answers 0 and Stop still
  // cleans up.
  if (s.lines.empty()) return;
  std::string error;
  s.agent = StartAgent(
      agentLines, [onGui](std::function<void(AgentEvents&)> fn) { onGui([fn](State& st) { fn(st); }); }, &error);
  if (!s.agent) {
    qCWarning(lcSip, "the SIP lines cannot start: %s", error.c_str());
    // The lines stay listed with their media, but OpenLine and MakeCall refuse them because there
    // is no agent.
    for (auto& l : s.lines) l->registration = srFailed;
  }
}

// A line's media: its audio (and modem) joined to its RTP endpoint on the
// engine, its wave devices, and its reports to the layer. What the agent
// needs of it is returned; a line without its secret gets no SIP stack.
AgentLine SipProvider::State::AddLine(SipLineConfig cfg, const OnGui& onGui) {
  // The index this line will have once it is pushed at the end. The handlers below capture it in
  // place of a pointer, so nothing may be pushed to lines before that.
  const DWORD i = DWORD(lines.size());
  auto line = std::make_unique<LineState>();
  std::string error;
  if (!LoadSipSecret(cfg, &error)) {
    qCWarning(lcSip, "line %u (%s): %s", unsigned(i), cfg.user.c_str(), error.c_str());
    // No return here: the line still gets its media and its place in the list, as leaving it out
    // would shift the numbers of the lines after it.
    line->registration = srFailed;
  }
  line->audio = std::make_shared<media::LineAudio>();
  line->rtp = std::make_shared<RtpEndpoint>(cfg.rtpAddress.empty() ? SipLocalHost(cfg) : cfg.rtpAddress, 0, &error);
  if (!line->rtp->Ok()) qCWarning(lcSip, "line %u: %s", unsigned(i), error.c_str());
  // The setting is a percentage and the endpoint takes a share, so 5 becomes 0.05. Adding the line
  // number to the seed gives each line its own sequence of losses, the same on every run.
  line->rtp->SetSendLoss(cfg.packetLoss / 100.0, 0x5EED0000u + i);
  if (cfg.mediaModes & (LINEMEDIAMODE_DATAMODEM | LINEMEDIAMODE_G3FAX)) {
    line->modem = std::make_shared<media::SoftModem>();
    line->audio->SetDevice(line->modem);
    if (cfg.t38) {
      // Port 0 lets the system choose a free port; Port() reads back the one that was bound, and
      // the agent is told it below.
      line->t38 = std::make_shared<T38Endpoint>(cfg.rtpAddress.empty() ? SipLocalHost(cfg) : cfg.rtpAddress, 0, &error);
      if (line->t38->Ok()) {
        line->t38->SetSendLoss(cfg.packetLoss / 100.0, 0x5EED1000u + i);
        line->t38Id = engine->Add(line->t38);
      } else {
        qCWarning(lcSip, "line %u: %s; fax stays on the audio", unsigned(i), error.c_str());
        // A null t38 is what the rest of the code takes as no T.38 on this line: the handler below
        // answers at once, and the agent is given port 0.
        line->t38.reset();
      }
    }
    const bool t38 = line->t38 != nullptr;
    // The control handler is stored in the modem itself, so a strong pointer to the modem would
    // keep it alive for good. Weak pointers also let the endpoints go when the line does.
    std::weak_ptr<T38Endpoint> fax = line->t38;
    // The call is placed and answered by the layer; a modem that dials or
    // answers on it is connected when its audio is.
    std::weak_ptr<RtpEndpoint> rtp = line->rtp;
    std::weak_ptr<media::SoftModem> modem = line->modem;
    // On a line with T.38 the answering fax modem's call moves to T.38
    // before its CED: the far end is asked first, and the modem answers
    // once it said yes or no (the fax then goes on over the audio). Voice
    // and data calls stay on the audio.
    line->modem->SetControlHandler([rtp, modem, t38, fax, onGui, i](const media::SoftModem::Control& c) {
      auto r = rtp.lock();
      auto m = modem.lock();
      auto f = fax.lock();
      if (!m) return;
      // After a move to T.38 the RTP endpoint is stopped, so a call counts as connected when
      // either of the two is active.
      const bool inT38 = f && f->Active();
      const bool on = (r && r->Active()) || inT38;
      // The order of the branches matters: a fax answer on a live audio call of a T.38 line must
      // be caught before the general answer branch, which would report ceAnswered straight away.
      if (c.op == media::SoftModem::opCall)
        m->CallEvent(on ? media::SoftModem::ceConnected : media::SoftModem::ceNoDialtone);
      else if (c.op == media::SoftModem::opAnswer && c.fax && on && t38 && !inT38)
        onGui([i](State& st) { st.HoldAnswerForT38(i); });
      else if (c.op == media::SoftModem::opAnswer)
        m->CallEvent(on ? media::SoftModem::ceAnswered : media::SoftModem::ceHangup);
    });
  }
  // Shared by the audio and the RTP endpoint, as a digit may arrive as a tone or as a telephone
  // event. The call is looked up on the GUI thread, since the line may have changed calls after
  // the digit was heard.
  auto digit = [onGui, i](char d) {
    onGui([i, d](State& st) {
      DWORD call = st.lines[i]->call;
      CallState* c = st.Find(call);
      if (c && c->state == LINECALLSTATE_CONNECTED && (c->monitorDigitModes & LINEDIGITMODE_DTMF))
        st.events.MonitorDigit(call, d, LINEDIGITMODE_DTMF);
    });
  };
  // Reports the end of digit sending whichever path sent them, matching the two paths in
  // GenerateDigits. A call that has been released meanwhile gets no report.
  auto done = [onGui, i] {
    onGui([i](State& st) {
      if (st.Find(st.lines[i]->call)) st.events.GenerateDone(st.lines[i]->call, LINEGENERATETERM_DONE);
    });
  };
  line->audio->SetDigitHandler(digit);
  line->rtp->SetDigitHandler(digit);
  line->audio->SetDigitsDoneHandler(done);
  line->rtp->SetDigitsDoneHandler(done);
  line->audio->SetToneHandler([onGui, i](media::LineAudio::Tone) {
    onGui([i](State& st) {
      CallState* c = st.Find(st.lines[i]->call);
      if (c && (c->monitorMediaModes & LINEMEDIAMODE_G3FAX)) st.events.MonitorMedia(c->id, LINEMEDIAMODE_G3FAX);
    });
  });
  // The ids are kept because MediaOn connects the two by them and Stop removes them by them.
  line->audioId = engine->Add(line->audio);
  line->rtpId = engine->Add(line->rtp);
  line->waveOut = std::make_shared<media::CallAudioDriver>(wave::WaveDirection::Out, cfg.user, line->audio);
  line->waveIn = std::make_shared<media::CallAudioDriver>(wave::WaveDirection::In, cfg.user, line->audio);
  line->waveOutToken = wave::RegisterWaveDriver(wave::WaveDirection::Out, line->waveOut);
  line->waveInToken = wave::RegisterWaveDriver(wave::WaveDirection::In, line->waveIn);
  // A line without its secret passes an empty configuration but keeps its slot, so the agent's
  // numbering still matches ours.
  AgentLine agentLine{line->registration == srFailed ? SipLineConfig{} : cfg, line->rtp->Port(),
                      line->t38 ? line->t38->Port() : uint16_t(0)};
  line->config = cfg;
  lines.push_back(std::move(line));
  return agentLine;
}

// The agent is stopped first, while the lines, calls and engine it reports about still exist. The
// endpoints then leave the engine before it is destroyed, and the calls drop their timers before
// timerHost, the context of the timer connections, is deleted. Calling this on a stopped provider
// does nothing, which Start relies on.
void SipProvider::Stop() {
  if (!s_) return;
  State& s = *s_;
  if (s.agent) s.agent->Stop();
  s.agent.reset();
  for (auto& l : s.lines) {
    s.engine->Remove(l->audioId);
    s.engine->Remove(l->rtpId);
    if (l->t38) s.engine->Remove(l->t38Id);
    wave::UnregisterWaveDriver(l->waveOutToken);
    wave::UnregisterWaveDriver(l->waveInToken);
  }
  s.engine->Flush();
  s.engine.reset();
  s.calls.clear();
  delete s.timerHost;
  s_.reset();
}

DWORD SipProvider::LineCount() const { return s_ ? DWORD(s_->lines.size()) : 0; }

LineDeviceInfo SipProvider::LineInfo(DWORD line) const {
  LineDeviceInfo info;
  if (!s_ || line >= s_->lines.size()) return info;
  const LineState& l = *s_->lines[line];
  const SipLineConfig& c = l.config;
  info.name = c.name.empty() ? "SIP line " + c.user + "@" + SipDomain(c) : c.name;
  info.address = c.user;
  info.switchInfo = "SIP";
  info.permanentId = 0x51500000u + line;
  info.mediaModes = c.mediaModes;
  info.bearerModes = LINEBEARERMODE_VOICE | LINEBEARERMODE_PASSTHROUGH;
  info.monitorDigitModes = LINEDIGITMODE_DTMF;
  info.generateDigitModes = LINEDIGITMODE_DTMF;
  info.callerIdFlags = LINECALLPARTYID_ADDRESS | LINECALLPARTYID_NAME | LINECALLPARTYID_BLOCKED |
                       LINECALLPARTYID_UNAVAIL;
  info.callFeatures = LINECALLFEATURE_ANSWER | LINECALLFEATURE_DROP | LINECALLFEATURE_GENERATEDIGITS |
                      LINECALLFEATURE_MONITORDIGITS | LINECALLFEATURE_MONITORMEDIA | LINECALLFEATURE_DIAL;
  info.deviceClasses = {"tapi/line"};
  // The classes offered depend on whether AddLine gave the line a modem, which follows from its
  // media modes.
  for (auto& cls : media::CallDeviceClasses(l.modem != nullptr)) info.deviceClasses.push_back(cls);
  return info;
}

// ---- calls

CallState* SipProvider::State::Find(DWORD call) {
  auto it = calls.find(call);
  return it == calls.end() ? nullptr : it->second.get();
}

SipProvider::State::~State() = default;

// Every state change goes through here. On IDLE the line is freed before the event goes out, so
// that a new call can be placed from within it; the id is compared first so that a newer call on
// the line is not cleared. The CallState itself stays until ReleaseCall.
void SipProvider::State::SetState(CallState& c, DWORD state, DWORD mode) {
  qCDebug(lcSip, "line %u call %u: %s -> %s mode %u", unsigned(c.line), unsigned(c.id), LineCallStateName(c.state),
          LineCallStateName(state), unsigned(mode));
  c.state = state;
  if (state == LINECALLSTATE_IDLE && lines[c.line]->call == c.id) lines[c.line]->call = 0;
  events.CallState(c.id, state, mode);
}

void SipProvider::State::StopTimers(CallState& c) {
  c.ringTimer.reset();
  c.noAnswerTimer.reset();
}

// Starts the media or moves it to new parameters, so it may be called again during a call. Which
// transport runs follows from c.media: T.38 when the parameters ask for it and the line has both
// endpoint and modem, otherwise RTP.
void SipProvider::State::MediaOn(CallState& c) {
  if (!c.media.Valid()) return;
  LineState& l = *lines[c.line];
  // The engine runs the posted work later, so it gets copies of the parameters and shared
  // pointers, not references into a call that may be gone by then.
  const MediaParams m = c.media;
  auto rtp = l.rtp;
  auto modem = l.modem;
  auto t38 = l.t38;
  const bool first = !c.mediaOn;
  c.mediaOn = true;
  if (m.t38 && t38 && modem) {
    // The modem speaks T.38 now; the audio stream is silent.
    media::SoftModem::T38Settings settings;
    settings.version = m.t38Version;
    settings.maxBitRate = m.t38MaxBitRate;
    settings.maxDatagram = m.t38MaxDatagram;
    // With redundancy each datagram repeats the three IFP packets before it, so a packet is lost
    // for good only when four datagrams in a row are.
    const int redundancy = m.t38Redundancy ? 3 : 0;
    engine->Post([rtp, t38, modem, m, settings, redundancy] {
      rtp->Stop();
      t38->Start(modem, m.remoteAddress, m.remotePort, settings, redundancy);
    });
  } else {
    // T.38 is stopped first because that is what puts the modem back on audio before RTP starts.
    engine->Post([rtp, t38, m] {
      if (t38) t38->Stop();
      rtp->Start(m.remoteAddress, m.remotePort, m.payloadType, m.eventPayloadType);
    });
  }
  // The join of audio and RTP endpoint lasts until MediaOff, so a later change of parameters must
  // not make it again.
  if (first) engine->Connect(l.audioId, l.rtpId, 0);
}

// The modem of line i answered its call: on a line with T.38 the far end
// is first asked to go over to it (once a call).
void SipProvider::State::HoldAnswerForT38(DWORD i) {
  LineState& l = *lines[i];
  CallState* c = Find(l.call);
  // In these cases there is nothing to ask or nobody to ask, and the modem is told at once that it
  // answered. Without that event it would go on waiting.
  if (!c || c->sipOver || c->state != LINECALLSTATE_CONNECTED || c->t38Tried || c->media.t38 || !agent) {
    if (l.modem) l.modem->CallEvent(media::SoftModem::ceAnswered);
    return;
  }
  c->t38Tried = true;
  // Marks that the modem is owed its ceAnswered; ReleaseAnswer pays it once when OnT38Offer brings
  // the reply.
  c->answerHeld = true;
  agent->OfferT38(c->id);
}

// Clearing the flag before the event means a held answer is released once, however often this is
// called.
void SipProvider::State::ReleaseAnswer(CallState& c) {
  if (!c.answerHeld) return;
  c.answerHeld = false;
  if (auto& modem = lines[c.line]->modem) modem->CallEvent(media::SoftModem::ceAnswered);
}

// Yes and no both let the modem go on. The switch of transport is not made here; it follows from
// the media parameters that OnMedia stores and passes to MediaOn.
void SipProvider::State::OnT38Offer(DWORD call, bool taken) {
  CallState* c = Find(call);
  if (!c) return;
  qCDebug(lcSip, "call %u: T.38 %s", unsigned(call), taken ? "taken" : "refused; fax on the audio");
  if (!c->sipOver) ReleaseAnswer(*c);
}

// Undoes MediaOn and does nothing if the media never came on, so the ending paths can call it
// without checking. Both transports are stopped, since either may be the active one.
void SipProvider::State::MediaOff(CallState& c) {
  if (!c.mediaOn) return;
  c.mediaOn = false;
  LineState& l = *lines[c.line];
  auto rtp = l.rtp;
  auto t38 = l.t38;
  engine->Post([rtp, t38] {
    rtp->Stop();
    if (t38) t38->Stop();
  });
  engine->Disconnect(l.audioId);
  // Audio still queued for playing would otherwise be heard at the start of the line's next call.
  l.audio->ClearPlay();
  if (l.modem) l.modem->CallEvent(media::SoftModem::ceHangup);
}

// The call is over but not yet IDLE, so it still occupies the line until Drop or ReleaseCall frees
// it.
void SipProvider::State::Disconnect(CallState& c, DWORD mode) {
  StopTimers(c);
  MediaOff(c);
  SetState(c, LINECALLSTATE_DISCONNECTED, mode);
}

// Called at once by OnIncoming and then by the ring timer. The count starts at 1, and a call that
// has left OFFERING reports no more rings.
void SipProvider::State::Ring(DWORD call) {
  CallState* c = Find(call);
  if (!c || c->state != LINECALLSTATE_OFFERING) return;
  events.LineDevState(c->line, LINEDEVSTATE_RINGING, 1, DWORD(++c->rings));
}

LONG SipProvider::OpenLine(DWORD line) {
  if (!s_ || line >= s_->lines.size()) return LINEERR_BADDEVICEID;
  // Opened anyway, such a line would wait for calls that never come.
  if (!s_->agent || s_->agent->ContactAddress(line).empty()) return LINEERR_RESOURCEUNAVAIL;
  return 0;
}

LONG SipProvider::MakeCall(DWORD requestId, DWORD line, const std::string& dest, const LINECALLPARAMS& params,
                           DWORD* call) {
  if (!s_ || line >= s_->lines.size()) return LINEERR_BADDEVICEID;
  State& s = *s_;
  LineState& l = *s.lines[line];
  // A line carries one call at a time, and a disconnected call that has not been dropped or
  // released still counts.
  if (l.call) return LINEERR_CALLUNAVAIL;
  // A line without its stack (no secret, no socket) cannot call; one whose
  // registration failed may still reach its proxy.
  if (!s.agent || s.agent->ContactAddress(line).empty() || !l.rtp->Ok()) return LINEERR_RESOURCEUNAVAIL;
  const std::string target = SipTarget(l.config, dest);
  if (target.empty()) return LINEERR_INVALADDRESS;
  auto c = std::make_unique<CallState>();
  CallState& cs = *c;
  cs.id = NewIncomingCallId();
  cs.line = line;
  cs.mediaMode = params.dwMediaMode ? params.dwMediaMode : DWORD(LINEMEDIAMODE_INTERACTIVEVOICE);
  cs.bearerMode = params.dwBearerMode ? params.dwBearerMode : DWORD(LINEBEARERMODE_VOICE);
  cs.rate = params.dwMaxRate;
  cs.called = dest;
  s.calls[cs.id] = std::move(c);
  // The call is entered in the map and on the line before any event goes out, so the layer can
  // already ask about it from inside one.
  l.call = cs.id;
  *call = cs.id;
  // The request is answered before the first call state, and success here only means that dialing
  // began. How the call fares comes later through OnProgress, OnEstablished or OnClosed.
  s.Complete(requestId, 0);
  s.SetState(cs, LINECALLSTATE_DIALING);
  s.agent->Invite(line, cs.id, target);
  cs.noAnswerTimer = std::make_unique<QTimer>();
  cs.noAnswerTimer->setSingleShot(true);
  const DWORD id = cs.id;
  // The timer holds only the call's id and looks the call up when it fires. A call that is gone,
  // connected or already ended by the far end is left alone.
  QObject::connect(cs.noAnswerTimer.get(), &QTimer::timeout, s.timerHost, [this, id] {
    CallState* c = s_ ? s_->Find(id) : nullptr;
    if (!c || c->state == LINECALLSTATE_CONNECTED || c->sipOver) return;
    s_->agent->Hangup(id, 0);
    // Set once the agent has been told, so that a later Drop or ReleaseCall does not hang up a
    // second time.
    c->sipOver = true;
    s_->Disconnect(*c, LINEDISCONNECTMODE_NOANSWER);
  });
  cs.noAnswerTimer->start(int(l.config.noAnswerTimeoutMs));
  return 0;
}

// Dialing on a connected call places no new call: the digits parsed from the string are sent as
// DTMF to the party already there.
LONG SipProvider::Dial(DWORD requestId, DWORD call, const std::string& dest) {
  CallState* c = s_ ? s_->Find(call) : nullptr;
  if (!c) return LINEERR_INVALCALLHANDLE;
  if (c->state != LINECALLSTATE_CONNECTED) return LINEERR_INVALCALLSTATE;
  std::string digits;
  bool more = false;
  if (!VirtualExchange::ParseDialString(dest, digits, &more)) return LINEERR_INVALADDRESS;
  s_->Complete(requestId, 0);
  return GenerateDigits(call, LINEDIGITMODE_DTMF, digits, 0);
}

// Success only means that the answer is on its way. The call becomes CONNECTED when the agent
// reports it through OnEstablished, and ringing stops here already.
LONG SipProvider::Answer(DWORD requestId, DWORD call) {
  CallState* c = s_ ? s_->Find(call) : nullptr;
  if (!c) return LINEERR_INVALCALLHANDLE;
  if (!c->incoming || (c->state != LINECALLSTATE_OFFERING && c->state != LINECALLSTATE_ACCEPTED))
    return LINEERR_INVALCALLSTATE;
  s_->Complete(requestId, 0);
  c->ringTimer.reset();
  s_->agent->Answer(call);
  return 0;
}

LONG SipProvider::Drop(DWORD requestId, DWORD call) {
  CallState* c = s_ ? s_->Find(call) : nullptr;
  if (!c) return LINEERR_INVALCALLHANDLE;
  if (c->state == LINECALLSTATE_IDLE) return LINEERR_INVALCALLSTATE;
  s_->Complete(requestId, 0);
  // An offered call that the line turns down is declined (the caller sees
  // a rejection, as on the exchange).
  if (!c->sipOver && s_->agent) s_->agent->Hangup(call, 603);
  // From here on, late reports of the agent about this call are ignored, as the On methods test
  // this flag.
  c->sipOver = true;
  s_->StopTimers(*c);
  s_->MediaOff(*c);
  s_->SetState(*c, LINECALLSTATE_IDLE);
  return 0;
}

// The request stays open: its id is kept in transferRequest and completed by OnTransfer when the
// outcome is known. A nonzero id there also turns away a second transfer.
LONG SipProvider::BlindTransfer(DWORD requestId, DWORD call, const std::string& dest) {
  CallState* c = s_ ? s_->Find(call) : nullptr;
  if (!c) return LINEERR_INVALCALLHANDLE;
  if (c->state != LINECALLSTATE_CONNECTED || c->sipOver || c->transferRequest) return LINEERR_INVALCALLSTATE;
  const std::string target = SipTarget(s_->lines[c->line]->config, dest);
  if (target.empty()) return LINEERR_INVALADDRESS;
  c->transferRequest = requestId;
  s_->agent->Transfer(call, target);
  return 0;
}

LONG SipProvider::SetCallParams(DWORD requestId, DWORD call, DWORD bearerMode, DWORD, DWORD maxRate) {
  CallState* c = s_ ? s_->Find(call) : nullptr;
  if (!c) return LINEERR_INVALCALLHANDLE;
  if (c->state == LINECALLSTATE_IDLE) return LINEERR_INVALCALLSTATE;
  s_->Complete(requestId, 0);
  // The layer is notified only of a real change, so setting the same bearer mode again succeeds
  // silently.
  if (c->bearerMode != bearerMode) {
    c->bearerMode = bearerMode;
    c->rate = maxRate;
    s_->events.CallInfoChanged(call, LINECALLINFOSTATE_BEARERMODE);
  }
  return 0;
}

LONG SipProvider::GenerateDigits(DWORD call, DWORD digitMode, const std::string& digits, DWORD duration) {
  CallState* c = s_ ? s_->Find(call) : nullptr;
  if (!c) return LINEERR_INVALCALLHANDLE;
  if (c->state != LINECALLSTATE_CONNECTED) return LINEERR_INVALCALLSTATE;
  if (digitMode != LINEDIGITMODE_DTMF) return LINEERR_INVALDIGITMODE;
  LineState& l = *s_->lines[c->line];
  std::string tones;
  // Characters that have no DTMF tone are skipped without an error, so "12-3#" sends 123#.
  for (char d : digits)
    if (std::strchr("0123456789*#ABCDabcd", d)) tones += d;
  // Telephone events when the far end takes them, else tones in the audio.
  if (c->media.eventPayloadType >= 0) {
    auto rtp = l.rtp;
    s_->engine->Post([rtp, tones, duration] { rtp->SendDigits(tones, int(duration)); });
  } else if (tones.empty()) {
    // With nothing to play, the audio would have no end to report, so the completion the layer
    // waits for is sent from here.
    s_->events.GenerateDone(call, LINEGENERATETERM_DONE);
  } else {
    l.audio->GenerateDigits(tones);
  }
  return 0;
}

LONG SipProvider::MonitorDigits(DWORD call, DWORD digitModes) {
  CallState* c = s_ ? s_->Find(call) : nullptr;
  if (!c) return LINEERR_INVALCALLHANDLE;
  // The mode is kept as well as passed to the audio, because the digit handler checks it for
  // digits from both sources, and those from RTP do not pass through the audio's own switch.
  c->monitorDigitModes = digitModes;
  s_->lines[c->line]->audio->MonitorDigits(digitModes & (LINEDIGITMODE_DTMF | LINEDIGITMODE_DTMFEND));
  return 0;
}

LONG SipProvider::MonitorMedia(DWORD call, DWORD mediaModes) {
  CallState* c = s_ ? s_->Find(call) : nullptr;
  if (!c) return LINEERR_INVALCALLHANDLE;
  c->monitorMediaModes = mediaModes;
  // Tone detection is switched on only for fax; the tone handler tests the same bit of the stored
  // modes before it reports.
  s_->lines[c->line]->audio->MonitorTones(mediaModes & LINEMEDIAMODE_G3FAX);
  return 0;
}

LONG SipProvider::GetCallInfo(DWORD call, CallInfoData& info) const {
  // When stopped there is no map to search, so a default iterator stands in. The next line must
  // test s_ first, so that this iterator is never compared.
  auto it = s_ ? s_->calls.find(call) : decltype(s_->calls.end()){};
  if (!s_ || it == s_->calls.end()) return LINEERR_INVALCALLHANDLE;
  const CallState& c = *it->second;
  info.bearerMode = c.bearerMode;
  info.rate = c.rate;
  info.mediaMode = c.mediaMode;
  info.callId = c.id;
  info.origin = c.incoming ? LINECALLORIGIN_EXTERNAL : LINECALLORIGIN_OUTBOUND;
  info.reason = LINECALLREASON_DIRECT;
  info.monitorDigitModes = c.monitorDigitModes;
  info.monitorMediaModes = c.monitorMediaModes;
  // OnTransferred sets only the target; connected becomes equal to it in OnEstablished. Until the
  // new party answers, no connected id is given.
  if (!c.transferTarget.empty() && c.connected == c.transferTarget) {
    // Transferred by the far end: the party the call is with now.
    info.connectedIdFlags = LINECALLPARTYID_ADDRESS;
    info.connectedId = c.connected;
  }
  if (c.incoming) {
    info.callerIdFlags = c.caller.flags;
    info.callerId = c.caller.number;
    info.callerIdName = c.caller.name;
    info.calledIdFlags = LINECALLPARTYID_ADDRESS;
    info.calledId = s_->lines[c.line]->config.user;
  } else {
    info.calledIdFlags = LINECALLPARTYID_ADDRESS;
    info.calledId = c.called;
    info.displayableAddress = c.called;
  }
  return 0;
}

// The layer is done with the call, so nothing is reported to it. A call still alive on the network
// is hung up first, and the erase comes last because c refers into the map and the call's timers
// go with it.
void SipProvider::ReleaseCall(DWORD call) {
  if (!s_) return;
  auto it = s_->calls.find(call);
  if (it == s_->calls.end()) return;
  CallState& c = *it->second;
  if (!c.sipOver && s_->agent) s_->agent->Hangup(call, 486);
  s_->MediaOff(c);
  if (s_->lines[c.line]->call == call) s_->lines[c.line]->call = 0;
  s_->calls.erase(it);
}

LONG SipProvider::GetID(DWORD line, DWORD, const std::string& deviceClass, std::vector<BYTE>& data,
                        DWORD& stringFormat) {
  if (!s_ || line >= s_->lines.size()) return LINEERR_BADDEVICEID;
  const LineState& l = *s_->lines[line];
  return media::CallDeviceId(deviceClass, l.modem.get(), l.waveOut.get(), l.waveIn.get(), data, stringFormat);
}

LONG SipProvider::GetDevConfig(DWORD line, const std::string&, std::vector<BYTE>& config) const {
  if (!s_ || line >= s_->lines.size()) return LINEERR_BADDEVICEID;
  config = DefaultModemConfig(14400);
  return 0;
}

LONG SipProvider::SetDevConfig(DWORD line, const std::string&, const std::vector<BYTE>& config) {
  if (!s_ || line >= s_->lines.size()) return LINEERR_BADDEVICEID;
  // A configuration is accepted when ModemConfigSize finds a nonzero size in it.
  return ModemConfigSize(config) ? LONG(0) : LONG(LINEERR_INVALPARAM);
}

// ---- the agent's reports

void SipProvider::State::OnRegistration(DWORD line, TSipRegistration state, int status) {
  if (line >= lines.size()) return;
  lines[line]->registration = state;
  // A status of 0 brings no SIP answer, so the last real one stays readable through
  // RegistrationStatus.
  if (status) lines[line]->registrationStatus = status;
}

void SipProvider::State::OnIncoming(DWORD line, DWORD call, const CallerParty& caller, const std::string& called,
                                    const MediaParams& media) {
  // A second call on an occupied line is turned away as busy (486) and never entered, so the layer
  // does not hear of it.
  if (line >= lines.size() || lines[line]->call) {
    if (agent) agent->Hangup(call, 486);
    return;
  }
  auto c = std::make_unique<CallState>();
  CallState& cs = *c;
  cs.id = call;
  cs.line = line;
  cs.incoming = true;
  cs.mediaMode = LINEMEDIAMODE_UNKNOWN;
  cs.caller = caller;
  cs.called = called;
  cs.media = media;
  // Entered before NewCall, so that the layer can query the call from within the event.
  calls[call] = std::move(c);
  lines[line]->call = call;
  events.NewCall(line, call, cs.mediaMode);
  SetState(cs, LINECALLSTATE_OFFERING);
  if (caller.flags != LINECALLPARTYID_UNKNOWN) events.CallInfoChanged(call, LINECALLINFOSTATE_CALLERID);
  cs.ringTimer = std::make_unique<QTimer>();
  cs.ringTimer->setInterval(int(lines[line]->config.ringIntervalMs));
  QObject::connect(cs.ringTimer.get(), &QTimer::timeout, timerHost, [this, call] { Ring(call); });
  cs.ringTimer->start();
  // The first ring is reported at once, as the timer fires only after a full interval. It must
  // follow the change to OFFERING, or Ring would ignore it.
  Ring(call);
}

void SipProvider::State::OnProgress(DWORD call, int status) {
  CallState* c = Find(call);
  if (!c || c->incoming || c->sipOver) return;
  // The layer sees the states in order even if the network skips one: a first answer of 180 gives
  // PROCEEDING and then RINGBACK, while 100 gives PROCEEDING alone. A repeated 180 changes
  // nothing.
  if (c->state == LINECALLSTATE_DIALING) SetState(*c, LINECALLSTATE_PROCEEDING);
  if ((status == 180 || status == 183) && c->state == LINECALLSTATE_PROCEEDING) SetState(*c, LINECALLSTATE_RINGBACK);
}

void SipProvider::State::OnEstablished(DWORD call, const MediaParams& media) {
  CallState* c = Find(call);
  if (!c || c->sipOver) return;
  if (!c->transferTarget.empty() && c->state == LINECALLSTATE_CONNECTED) {
    // The party the far end transferred us to answered: the same call,
    // connected to it now.
    if (media.Valid()) c->media = media;
    c->connected = c->transferTarget;
    events.CallInfoChanged(call, LINECALLINFOSTATE_CONNECTEDID);
    // The call's audio is still connected on the engine, so this only restarts the stream that
    // OnTransferred stopped.
    MediaOn(*c);
    return;
  }
  StopTimers(*c);
  if (media.Valid()) c->media = media;
  if (!c->incoming) c->connected = c->called;
  // A far end that answers without any progress report would otherwise jump from DIALING to
  // CONNECTED.
  if (!c->incoming && c->state == LINECALLSTATE_DIALING) SetState(*c, LINECALLSTATE_PROCEEDING);
  SetState(*c, LINECALLSTATE_CONNECTED);
  MediaOn(*c);
}

// Before the call is connected the parameters are only stored, and OnEstablished starts the media
// with them.
void SipProvider::State::OnMedia(DWORD call, const MediaParams& media) {
  CallState* c = Find(call);
  if (!c || c->sipOver || !media.Valid()) return;
  c->media = media;
  if (c->state == LINECALLSTATE_CONNECTED) MediaOn(*c);
}

// The far end's final word: a failure answer to our INVITE, a hang-up, or
// a caller that gave up.
void SipProvider::State::OnClosed(DWORD call, int status, int err) {
  CallState* c = Find(call);
  if (!c || c->sipOver) return;
  // Set before any state goes out, so that a Drop or ReleaseCall in response does not hang up a
  // call the network has already ended.
  c->sipOver = true;
  StopTimers(*c);
  // A caller that gives up before being answered leaves nothing to disconnect, so the call goes
  // straight to IDLE and the line is free.
  if (c->incoming && c->state == LINECALLSTATE_OFFERING) {
    SetState(*c, LINECALLSTATE_IDLE);
    return;
  }
  if (c->state == LINECALLSTATE_CONNECTED || c->incoming) {
    Disconnect(*c, LINEDISCONNECTMODE_NORMAL);
    return;
  }
  // Only outgoing calls that were never answered get here, and the SIP status becomes the reason
  // shown: 404 is a bad address, 603 a rejection. Busy is a call state of its own, not a
  // disconnect mode.
  switch (status) {
    case 486: case 600:
      StopTimers(*c);
      SetState(*c, LINECALLSTATE_BUSY, LINEBUSYMODE_STATION);
      return;
    case 404: case 484: case 604: Disconnect(*c, LINEDISCONNECTMODE_BADADDRESS); return;
    case 408: case 480: case 487: Disconnect(*c, LINEDISCONNECTMODE_NOANSWER); return;
    case 603: Disconnect(*c, LINEDISCONNECTMODE_REJECT); return;
    case 488: case 606: Disconnect(*c, LINEDISCONNECTMODE_INCOMPATIBLE); return;
    case 503: Disconnect(*c, LINEDISCONNECTMODE_CONGESTION); return;
    // Without a SIP status, a nonzero err means that the far end could not be reached.
    case 0: Disconnect(*c, err ? LINEDISCONNECTMODE_UNREACHABLE : LINEDISCONNECTMODE_NORMAL); return;
    default: Disconnect(*c, LINEDISCONNECTMODE_UNAVAIL); return;
  }
}

// The far end handed the call over (its REFER): the line calls the new
// party; meanwhile the call is silent.
void SipProvider::State::OnTransferred(DWORD call, const std::string& target) {
  CallState* c = Find(call);
  if (!c || c->sipOver) return;
  // The number of a sip:NUMBER@domain target, else the address as it is.
  std::string party = target.substr(target.find(':') + 1);
  party = party.substr(0, party.find_first_of("@;>"));
  c->transferTarget = party.empty() ? target : party;
  LineState& l = *lines[c->line];
  auto rtp = l.rtp;
  auto t38 = l.t38;
  // mediaOn stays set, as the call lives on; only the streams to the old party stop until
  // OnEstablished reports the new one.
  engine->Post([rtp, t38] {
    rtp->Stop();
    if (t38) t38->Stop();
  });
}

void SipProvider::State::OnTransfer(DWORD call, bool taken) {
  CallState* c = Find(call);
  if (!c || !c->transferRequest) return;
  const DWORD request = c->transferRequest;
  // Cleared before the request is completed, so that each request is completed once and a failed
  // transfer can be tried again.
  c->transferRequest = 0;
  if (!taken || c->sipOver) {
    Complete(request, LINEERR_OPERATIONFAILED);
    return;
  }
  // The far end calls the new number; our side leaves, as on the exchange.
  Complete(request, 0);
  agent->Hangup(call, 0);
  c->sipOver = true;
  StopTimers(*c);
  MediaOff(*c);
  SetState(*c, LINECALLSTATE_IDLE);
}

SipProvider& SipLines() {
  // Created on first use, so that the registration below does not depend on the order in which
  // static objects are set up, and never destroyed.
  static SipProvider* provider = new SipProvider;  // lives with the layer
  return *provider;
}

namespace {
// Registers the provider during static initialisation; the lambda puts off creating it until the
// layer asks for it.
const bool g_embedded = detail::AddEmbeddedProvider(2, []() -> TapiProvider& { return SipLines(); });
}  // namespace

}  // namespace corvane::platform::tapi
