// Calls on a modem line: dialling (whole numbers and numbers in parts),
// answering, dropping, and the call states the modem's answers give.
#include "AtModemPrivate.h"
#include <corvane/platform/tapi/layer/TapiNames.h>
#include <corvane/platform/tapi/VirtualExchange.h>

#include <QSocketNotifier>

#include <cstring>

namespace corvane::platform::tapi {

namespace {
// What of a dial string goes into the dial command: digits and modifiers.
std::string DialPart(const std::string& dest) {
  std::string dial;
  for (char c : dest)
    if (c != ' ' && c != ';' && c != '-' && c != '(' && c != ')') dial += c;
  return dial;
}
bool IsConnect(const std::string& r) { return r.compare(0, 7, "CONNECT") == 0; }
}  // namespace

AtModemProvider::Call* AtModemProvider::FindCall(DWORD call) {
  auto it = calls_.find(call);
  return it == calls_.end() ? nullptr : it->second.get();
}

const AtModemProvider::Call* AtModemProvider::FindCall(DWORD call) const {
  auto it = calls_.find(call);
  return it == calls_.end() ? nullptr : it->second.get();
}

void AtModemProvider::Complete(DWORD requestId, LONG result) {
  if (requestId && events_) events_->CompleteRequest(requestId, result);
}

void AtModemProvider::SetState(Call& call, DWORD state, DWORD mode) {
  if (call.state == state) return;
  qCDebug(lcAtModem, "call %u: %s -> %s%s", unsigned(call.id), LineCallStateName(call.state), LineCallStateName(state),
          mode ? (" mode " + std::to_string(mode)).c_str() : "");
  call.state = state;
  Port* p = call.line < ports_.size() ? ports_[call.line].get() : nullptr;
  if (p && state == LINECALLSTATE_IDLE && p->call == call.id) {
    p->call = 0;
    p->callerIdFields.clear();
    if (!p->wanted) p->releaseTimer.start(0);
  }
  if (p) UpdateVoiceReady(*p);
  if (events_) events_->CallState(call.id, state, mode);
}

void AtModemProvider::Disconnect(Call& call, DWORD mode) {
  if (call.state == LINECALLSTATE_IDLE || call.state == LINECALLSTATE_DISCONNECTED) return;
  if (call.generating && events_) {
    call.generating = false;
    events_->GenerateDone(call.id, LINEGENERATETERM_CANCEL);
  }
  SetState(call, LINECALLSTATE_DISCONNECTED, mode);
}

// A call the network would not put through: busy as on the exchange's own
// lines (LINECALLSTATE_BUSY), the rest as the disconnect modes.
void AtModemProvider::Failed(Call& call, const std::string& result) {
  auto r = atparse::ParseResultCode(result);
  if (r && r->code == atparse::rcBusy && !call.incoming && call.state != LINECALLSTATE_CONNECTED &&
      call.state != LINECALLSTATE_DISCONNECTED && call.state != LINECALLSTATE_IDLE) {
    SetState(call, LINECALLSTATE_BUSY, LINEBUSYMODE_STATION);
    return;
  }
  if (call.state == LINECALLSTATE_BUSY) return;
  Disconnect(call, r ? atparse::DisconnectModeOf(r->code) : DWORD(LINEDISCONNECTMODE_NOANSWER));
}

LONG AtModemProvider::MakeCall(DWORD requestId, DWORD line, const std::string& dest, const LINECALLPARAMS& params,
                               DWORD* callOut) {
  if (line >= ports_.size()) return LINEERR_BADDEVICEID;
  Port& p = *ports_[line];
  // A modem being set up takes the call once it is.
  if (!p.Ready() && p.stage != psProbing) return LINEERR_RESOURCEUNAVAIL;
  if (p.call) return LINEERR_CALLUNAVAIL;
  std::string number;
  bool more = false;
  if (!VirtualExchange::ParseDialString(dest, number, &more)) return LINEERR_INVALADDRESS;
  // No number: off hook, waiting for the digits of lineDial; a number
  // ending in ";" is the first part of one.
  const bool pickUp = number.empty();
  if (pickUp && p.cfg.pickUpCommand && p.cfg.pickUpCommand->empty()) return LINEERR_INVALADDRESS;
  auto c = std::make_unique<Call>();
  Call& call = *c;
  call.id = nextCall_++;
  call.line = line;
  call.mediaMode = params.dwMediaMode ? params.dwMediaMode : DWORD(LINEMEDIAMODE_INTERACTIVEVOICE);
  // A data call connects the modems; voice and fax calls leave the modem in
  // command state (a fax program then goes on with its own ATD).
  call.voice = !(call.mediaMode & LINEMEDIAMODE_DATAMODEM) || (call.mediaMode & LINEMEDIAMODE_G3FAX);
  call.bearerMode = params.dwBearerMode ? params.dwBearerMode : DWORD(LINEBEARERMODE_VOICE);
  call.rate = params.dwMaxRate;
  call.dialed = number;
  call.more = pickUp || more;
  calls_[call.id] = std::move(c);
  p.call = call.id;
  *callOut = call.id;
  Complete(requestId, 0);
  SetState(call, pickUp ? LINECALLSTATE_DIALTONE : LINECALLSTATE_DIALING);
  if (p.stage == psProbing && !p.probed)
    call.pendingDial = dest;  // dialled once the first look has told what the modem can
  else
    StartDial(p, call, dest);
  return 0;
}

// The commands of a call placed: the speaker, the class (voice mode for a
// voice call), then the dial command.
void AtModemProvider::StartDial(Port& p, Call& call, const std::string& dest) {
  const std::string voiceCommand = p.cfg.voiceCommand.value_or("");
  call.voiceMode = call.voice && !voiceCommand.empty() && !(call.mediaMode & LINEMEDIAMODE_G3FAX);
  // The speaker as the device configuration says.
  MODEMDEVCFG cfg{};
  std::memcpy(&cfg, p.devConfig.data(), std::min(sizeof cfg, p.devConfig.size()));
  const DWORD id = call.id;
  const DWORD t = p.cfg.commandTimeoutMs;
  Send(p, "ATM" + std::to_string(std::min<DWORD>(cfg.settings.dwSpeakerMode, 3)) + "L" +
              std::to_string(std::min<DWORD>(cfg.settings.dwSpeakerVolume, 2) + 1),
       t);
  const bool data = p.cfg.mediaModes.value_or(0) & LINEMEDIAMODE_DATAMODEM;
  Send(p, call.voiceMode ? voiceCommand : std::string(data ? "AT+FCLASS=0" : "AT"), t);
  // A part of a number keeps the modem in command state, off hook.
  const bool pickUp = call.dialed.empty() && call.more;
  const std::string command = pickUp && p.cfg.pickUpCommand
                                  ? *p.cfg.pickUpCommand
                                  : p.cfg.dialCommand + DialPart(dest) + (call.voice || call.more ? ";" : "");
  const bool complete = !call.more;
  TAtCommand dial{command, p.cfg.dialTimeoutMs, [this, id, complete](const std::string& r) { DialResult(id, complete, r); }};
  dial.dial = true;
  Send(p, std::move(dial));
}

// The result of a dial command; complete: it dialled the number's last part.
void AtModemProvider::DialResult(DWORD id, bool complete, const std::string& r) {
  Call* call = FindCall(id);
  if (!call || call->dropping || call->state == LINECALLSTATE_IDLE || call->state == LINECALLSTATE_DISCONNECTED ||
      call->state == LINECALLSTATE_BUSY)
    return;
  if (r == "OK" && !complete) return;  // the modem waits off hook for the next part
  if (r == "OK" && call->voice) {
    // Dialled; with the voice command set VCON tells when the far end
    // answers, without it nothing will.
    if (call->state == LINECALLSTATE_CONNECTED) return;
    SetState(*call, LINECALLSTATE_PROCEEDING);
    if (!call->voiceMode) SetState(*call, LINECALLSTATE_CONNECTED);
  } else if (r == "VCON" || IsConnect(r)) {
    if (!call->voice && IsConnect(r)) {
      call->online = true;
      SetStage(*ports_[call->line], psOnline);
    }
    if (auto res = atparse::ParseResultCode(r); res && res->rate) call->rate = res->rate;
    SetState(*call, LINECALLSTATE_CONNECTED);
  } else {
    Failed(*call, r);
  }
}

LONG AtModemProvider::Dial(DWORD requestId, DWORD call, const std::string& dest) {
  Call* c = FindCall(call);
  if (!c) return LINEERR_INVALCALLHANDLE;
  std::string number;
  bool more = false;
  if (c->state == LINECALLSTATE_CONNECTED) {
    if (!VirtualExchange::ParseDialString(dest, number)) return LINEERR_INVALADDRESS;
    Complete(requestId, 0);
    return GenerateDigits(call, LINEDIGITMODE_DTMF, number, 0);
  }
  // More of a number: the modem, off hook in command state, dials it on.
  if (c->incoming || !c->more || c->dropping ||
      (c->state != LINECALLSTATE_DIALTONE && c->state != LINECALLSTATE_DIALING))
    return LINEERR_INVALCALLSTATE;
  Port& p = *ports_[c->line];
  if (p.stage == psHandedOut || c->pendingDial) return LINEERR_INVALCALLSTATE;
  if (!VirtualExchange::ParseDialString(dest, number, &more)) return LINEERR_INVALADDRESS;
  Complete(requestId, 0);
  const DWORD id = call;
  if (number.empty()) {
    if (more || c->dialed.empty()) return 0;  // nothing dialled yet, or nothing new
    // The number is complete with what the modem has dialled: proceeding
    // once the modem has taken all of it.
    c->more = false;
    Send(p, "AT", p.cfg.commandTimeoutMs, [this, id](const std::string& r) { DialResult(id, true, r); });
    return 0;
  }
  c->dialed += number;
  c->more = more;
  SetState(*c, LINECALLSTATE_DIALING);
  TAtCommand dial{p.cfg.dialCommand + DialPart(dest) + (c->voice || more ? ";" : ""), p.cfg.dialTimeoutMs,
                  [this, id, more](const std::string& r) { DialResult(id, !more, r); }};
  dial.dial = true;
  Send(p, std::move(dial));
  return 0;
}

LONG AtModemProvider::Answer(DWORD requestId, DWORD call) {
  Call* c = FindCall(call);
  if (!c) return LINEERR_INVALCALLHANDLE;
  if (!c->incoming || c->state != LINECALLSTATE_OFFERING) return LINEERR_INVALCALLSTATE;
  Port& p = *ports_[c->line];
  const std::string voiceCommand = p.cfg.voiceCommand.value_or("");
  std::string mode = p.cfg.answerMode;
  if (mode.empty()) mode = voiceCommand.empty() ? "fax" : "voice";
  c->state = LINECALLSTATE_ACCEPTED;  // no second answer meanwhile; not reported
  p.ringTimer.stop();
  const DWORD id = call;
  auto answer = [this, id, mode, voiceCommand, requestId] {
    Call* c = FindCall(id);
    if (!c || c->state != LINECALLSTATE_ACCEPTED) {
      Complete(requestId, LINEERR_INVALCALLSTATE);
      return;
    }
    Port& p = *ports_[c->line];
    if (mode == "fax") {
      // The fax program's own ATA takes the call.
      c->voice = true;
      Complete(requestId, 0);
      SetState(*c, LINECALLSTATE_CONNECTED);
      return;
    }
    c->voice = mode == "voice";
    c->voiceMode = c->voice;
    if (mode == "voice") Send(p, voiceCommand, p.cfg.commandTimeoutMs);
    TAtCommand ata{"ATA", p.cfg.dialTimeoutMs, [this, id, requestId](const std::string& r) {
      Call* c = FindCall(id);
      if (!c || c->dropping || c->state == LINECALLSTATE_IDLE) {
        Complete(requestId, LINEERR_INVALCALLSTATE);
        return;
      }
      if (r == "VCON" || r == "OK" || IsConnect(r)) {
        if (!c->voice && IsConnect(r)) {
          c->online = true;
          SetStage(*ports_[c->line], psOnline);
          if (auto res = atparse::ParseResultCode(r); res && res->rate) c->rate = res->rate;
        }
        Complete(requestId, 0);
        SetState(*c, LINECALLSTATE_CONNECTED);
      } else {
        Complete(requestId, LINEERR_OPERATIONFAILED);
        auto res = atparse::ParseResultCode(r);
        Disconnect(*c, res ? atparse::DisconnectModeOf(res->code) : DWORD(LINEDISCONNECTMODE_UNAVAIL));
      }
    }};
    ata.dial = true;
    Send(p, std::move(ata));
  };
  if (p.cfg.answerDelayMs)
    QTimer::singleShot(int(p.cfg.answerDelayMs), &p.context, answer);
  else
    answer();
  return 0;
}

// The modem goes on hook: the hang-up command, and when the modem does not
// answer it (on line, or gone quiet), DTR dropped for a moment.
void AtModemProvider::Hangup(Port& p, std::function<void()> done) {
  // A connected data call: the modem hears commands again after the escape.
  Call* call = CallOf(p);
  const bool online = call && call->online;
  if (call) call->online = false;
  if (p.stage == psHandedOut) {
    TakeBack(p);  // the provider's settings, and the modem set up again first
  } else if (p.busy && !p.queue.front().dial) {
    // The end of a voice transfer (or another command) is under way: the
    // hang-up follows it.
    p.queue.erase(p.queue.begin() + 1, p.queue.end());
  } else if (p.busy) {
    // A dial or answer under way ends with the next character.
    p.commandTimer.stop();
    auto front = std::move(p.queue.front());
    p.queue.clear();
    p.busy = false;
    Write(p, "\r");
    if (front.done) front.done("NO CARRIER");
  } else {
    p.queue.clear();
  }
  EndVoice(p);  // a voice transfer ends before the modem goes on hook
  if (online) {
    TAtCommand escape{p.cfg.escapeSequence, p.cfg.escapeGuardMs + 500, [this, &p](const std::string&) {
                        if (p.stage == psOnline) SetStage(p, psCommand);
                      }};
    escape.raw = true;
    escape.guardMs = p.cfg.escapeGuardMs;
    Send(p, std::move(escape));
  }
  Send(p, p.cfg.hangupCommand, p.cfg.commandTimeoutMs, [this, &p, done](const std::string& r) {
    if (p.stage == psOnline) SetStage(p, psCommand);
    if (r == "OK" || !p.Ready()) {
      done();
      return;
    }
    comm::EscapeCommFunction(p.handle, comm::CLRDTR);
    QTimer::singleShot(600, &p.context, [this, &p, done] {
      if (p.Ready()) comm::EscapeCommFunction(p.handle, comm::SETDTR);
      Send(p, "AT", p.cfg.commandTimeoutMs);
      done();
    });
  });
  if (online) Reinit(p);
}

LONG AtModemProvider::Drop(DWORD requestId, DWORD call) {
  Call* c = FindCall(call);
  if (!c) return LINEERR_INVALCALLHANDLE;
  if (c->state == LINECALLSTATE_IDLE) return LINEERR_INVALCALLSTATE;
  Port& p = *ports_[c->line];
  if (!p.Ready()) {
    // The modem is gone: nothing to hang up.
    Complete(requestId, 0);
    SetState(*c, LINECALLSTATE_IDLE);
    return 0;
  }
  if (c->incoming && c->state == LINECALLSTATE_OFFERING) {
    // Not answered: the modem never went off hook.
    p.ringTimer.stop();
    Complete(requestId, 0);
    SetState(*c, LINECALLSTATE_IDLE);
    return 0;
  }
  const DWORD id = call;
  c->dropping = true;
  Hangup(p, [this, id, requestId] {
    Complete(requestId, 0);
    if (Call* c = FindCall(id)) SetState(*c, LINECALLSTATE_IDLE);
  });
  return 0;
}

LONG AtModemProvider::SetCallParams(DWORD requestId, DWORD call, DWORD bearerMode, DWORD, DWORD maxRate) {
  Call* c = FindCall(call);
  if (!c) return LINEERR_INVALCALLHANDLE;
  if (c->state == LINECALLSTATE_IDLE || c->state == 0) return LINEERR_INVALCALLSTATE;
  if (!(bearerMode & (LINEBEARERMODE_VOICE | LINEBEARERMODE_DATA | LINEBEARERMODE_PASSTHROUGH)))
    return LINEERR_INVALBEARERMODE;
  Complete(requestId, 0);
  if (maxRate) c->rate = maxRate;
  // Leaving pass-through gives the data stream back to the provider.
  if (c->bearerMode == LINEBEARERMODE_PASSTHROUGH && bearerMode != LINEBEARERMODE_PASSTHROUGH)
    TakeBack(*ports_[c->line]);
  if (c->bearerMode != bearerMode) {
    c->bearerMode = bearerMode;
    if (events_) events_->CallInfoChanged(c->id, LINECALLINFOSTATE_BEARERMODE);
  }
  return 0;
}

LONG AtModemProvider::GenerateDigits(DWORD call, DWORD digitMode, const std::string& digits, DWORD) {
  Call* c = FindCall(call);
  if (!c) return LINEERR_INVALCALLHANDLE;
  Port& p = *ports_[c->line];
  if (c->state != LINECALLSTATE_CONNECTED || p.stage == psHandedOut || !c->voiceMode) return LINEERR_INVALCALLSTATE;
  if (!(digitMode & LINEDIGITMODE_DTMF)) return LINEERR_INVALDIGITMODE;
  std::string list;
  for (char ch : digits) {
    char d = char(std::toupper(static_cast<unsigned char>(ch)));
    if (!d || !std::strchr("0123456789*#ABCD", d)) continue;
    if (!list.empty()) list += ',';
    list += d;
  }
  c->generating = true;
  const DWORD id = call;
  auto finished = [this, id](bool ok) {
    Call* c = FindCall(id);
    if (!c || !c->generating || !events_) return;
    c->generating = false;
    events_->GenerateDone(id, ok ? LINEGENERATETERM_DONE : LINEGENERATETERM_CANCEL);
  };
  if (list.empty()) {
    PostToGuiThread([finished] { finished(true); });
    return 0;
  }
  Send(p, p.cfg.digitCommand + list, p.cfg.commandTimeoutMs + DWORD(list.size()) * 200,
       [finished](const std::string& r) { finished(r == "OK"); });
  return 0;
}

LONG AtModemProvider::MonitorDigits(DWORD call, DWORD digitModes) {
  Call* c = FindCall(call);
  if (!c) return LINEERR_INVALCALLHANDLE;
  c->monitorDigits = digitModes;
  return 0;
}

LONG AtModemProvider::MonitorMedia(DWORD call, DWORD mediaModes) {
  Call* c = FindCall(call);
  if (!c) return LINEERR_INVALCALLHANDLE;
  c->monitorMedia = mediaModes;
  return 0;
}

LONG AtModemProvider::GetCallInfo(DWORD call, CallInfoData& info) const {
  const Call* c = FindCall(call);
  if (!c) return LINEERR_INVALCALLHANDLE;
  const Port& p = *ports_[c->line];
  info.bearerMode = c->bearerMode;
  info.rate = c->rate;
  info.mediaMode = c->mediaMode;
  info.callId = c->id;
  info.origin = c->incoming ? LINECALLORIGIN_EXTERNAL : LINECALLORIGIN_OUTBOUND;
  info.reason = LINECALLREASON_DIRECT;
  info.monitorDigitModes = c->monitorDigits;
  info.monitorMediaModes = c->monitorMedia;
  const DWORD own = p.cfg.number.empty() ? DWORD(LINECALLPARTYID_UNKNOWN) : DWORD(LINECALLPARTYID_ADDRESS);
  if (c->incoming) {
    info.callerIdFlags = c->callerId.flags ? c->callerId.flags : DWORD(LINECALLPARTYID_UNKNOWN);
    info.callerId = c->callerId.number;
    info.callerIdName = c->callerId.name;
    info.calledIdFlags = own;
    info.calledId = p.cfg.number;
    info.displayableAddress = c->callerId.number;
  } else {
    info.callerIdFlags = own;
    info.callerId = p.cfg.number;
    info.calledIdFlags = LINECALLPARTYID_ADDRESS;
    info.calledId = c->dialed;
    info.displayableAddress = c->dialed;
  }
  return 0;
}

void AtModemProvider::ReleaseCall(DWORD call) {
  Call* c = FindCall(call);
  if (!c) return;
  if (c->state != LINECALLSTATE_IDLE && c->state != 0 && c->line < ports_.size()) {
    Port& p = *ports_[c->line];
    if (p.call == call) p.call = 0;
    if (p.Ready()) Hangup(p, [] {});
  }
  calls_.erase(call);
}

}  // namespace corvane::platform::tapi
