// Call control of the virtual exchange: placing, routing, ringing,
// answering, dropping and transferring calls between its lines.
#include "ExchangePrivate.h"
#include <corvane/platform/tapi/layer/TapiNames.h>

#include <QObject>

#include <cctype>

namespace corvane::platform::tapi {

bool VirtualExchange::ParseDialString(const std::string& dial, std::string& number, bool* more) {
  number.clear();
  std::string s = dial;
  bool partial = !s.empty() && s.back() == ';';
  if (partial) s.pop_back();
  for (char ch : s) {
    char c = char(std::toupper(static_cast<unsigned char>(ch)));
    if ((c >= '0' && c <= '9') || c == '*' || c == '#' || (c >= 'A' && c <= 'D'))
      number += c;
    else if (c == 'T' || c == 'P' || c == 'W' || c == ',' || c == '!' || c == ' ' || c == '-' || c == '(' ||
             c == ')')
      continue;  // dial modifiers and formatting
    else
      return false;
  }
  if (more) *more = partial;
  return true;
}

VirtualExchange::Leg* VirtualExchange::FindLeg(DWORD call) {
  auto it = legs_.find(call);
  return it == legs_.end() ? nullptr : it->second.get();
}

const VirtualExchange::Leg* VirtualExchange::FindLeg(DWORD call) const {
  auto it = legs_.find(call);
  return it == legs_.end() ? nullptr : it->second.get();
}

// The line's call that is not over yet; a line holds one at a time.
VirtualExchange::Leg* VirtualExchange::ActiveLeg(DWORD line) {
  for (auto& [id, leg] : legs_)
    if (leg->line == line && leg->state != LINECALLSTATE_IDLE && !(leg->state == 0 && leg->incoming)) return leg.get();
  return nullptr;
}

DWORD VirtualExchange::LineCallState(const std::string& number) const {
  int line = FindLine(number);
  for (auto& [id, leg] : legs_)
    if (int(leg->line) == line && leg->state != LINECALLSTATE_IDLE && leg->state != 0) return leg->state;
  return LINECALLSTATE_IDLE;
}

void VirtualExchange::Complete(DWORD requestId, LONG result) {
  if (requestId && events_) events_->CompleteRequest(requestId, result);
}

void VirtualExchange::SetLegState(Leg& leg, DWORD state, DWORD mode) {
  qCDebug(lcExchange, "line %u call %u: %s -> %s mode %u", unsigned(leg.line), unsigned(leg.id), LineCallStateName(leg.state), LineCallStateName(state), unsigned(mode));
  leg.state = state;
  if (events_) events_->CallState(leg.id, state, mode);
}

LONG VirtualExchange::MakeCall(DWORD requestId, DWORD line, const std::string& dest, const LINECALLPARAMS& params,
                               DWORD* call) {
  if (ActiveLeg(line)) return LINEERR_CALLUNAVAIL;
  std::string number;
  bool more = false;
  if (!ParseDialString(dest, number, &more)) return LINEERR_INVALADDRESS;
  auto leg = std::make_unique<Leg>();
  leg->id = nextCall_++;
  leg->line = line;
  leg->mediaMode = params.dwMediaMode;
  leg->bearerMode = params.dwBearerMode;
  leg->rate = params.dwMaxRate;
  Leg& l = *leg;
  legs_[l.id] = std::move(leg);
  *call = l.id;
  l.dialed = number;
  if (number.empty() || more) {
    // Off hook, waiting for (more) digits from lineDial.
    Complete(requestId, 0);
    SetLegState(l, number.empty() ? LINECALLSTATE_DIALTONE : LINECALLSTATE_DIALING);
    return 0;
  }
  Route(l, number, requestId);
  return 0;
}

LONG VirtualExchange::Dial(DWORD requestId, DWORD call, const std::string& dest) {
  Leg* leg = FindLeg(call);
  if (!leg) return LINEERR_INVALCALLHANDLE;
  std::string number;
  bool more = false;
  if (!ParseDialString(dest, number, &more)) return LINEERR_INVALADDRESS;
  if (leg->state == LINECALLSTATE_CONNECTED) {
    // Digits on a connected call go to the far end.
    Complete(requestId, 0);
    return GenerateDigits(call, LINEDIGITMODE_DTMF, number, 0);
  }
  if (leg->state != LINECALLSTATE_DIALTONE && leg->state != LINECALLSTATE_DIALING) return LINEERR_INVALCALLSTATE;
  leg->dialed += number;
  if (more || leg->dialed.empty()) {
    Complete(requestId, 0);
    if (!leg->dialed.empty() && leg->state != LINECALLSTATE_DIALING) SetLegState(*leg, LINECALLSTATE_DIALING);
    return 0;
  }
  Route(*leg, leg->dialed, requestId);
  return 0;
}

// The caller has dialled a complete number: an unknown one fails the
// request; otherwise the call proceeds to the called line or finds it busy.
void VirtualExchange::Route(Leg& caller, const std::string& number, DWORD requestId) {
  int callee = FindLine(number);
  if (callee < 0) {
    caller.dialed.clear();
    Complete(requestId, LINEERR_INVALADDRESS);
    return;
  }
  Complete(requestId, 0);
  if (caller.state != LINECALLSTATE_DIALING) SetLegState(caller, LINECALLSTATE_DIALING);
  if (ActiveLeg(DWORD(callee))) {
    SetLegState(caller, LINECALLSTATE_BUSY, LINEBUSYMODE_STATION);
    return;
  }
  SetLegState(caller, LINECALLSTATE_PROCEEDING);
  Offer(caller, DWORD(callee), LINECALLREASON_DIRECT);
  SetLegState(caller, LINECALLSTATE_RINGBACK);
}

void VirtualExchange::Offer(Leg& caller, DWORD calleeLine, DWORD reason) {
  const ExchangeLineConfig& from = lines_[caller.line];
  const ExchangeLineConfig& to = lines_[calleeLine];
  auto leg = std::make_unique<Leg>();
  Leg& b = *leg;
  b.id = nextCall_++;
  b.line = calleeLine;
  b.incoming = true;
  b.origin = LINECALLORIGIN_INTERNAL;
  b.reason = reason;
  b.mediaMode = caller.mediaMode;
  b.bearerMode = caller.bearerMode;
  b.rate = caller.rate;
  b.peer = caller.id;
  b.calledId = to.number;
  if (to.callerId) {
    static constexpr DWORD kFlags[] = {LINECALLPARTYID_ADDRESS | LINECALLPARTYID_NAME, LINECALLPARTYID_BLOCKED,
                                       LINECALLPARTYID_OUTOFAREA, LINECALLPARTYID_UNAVAIL};
    b.callerIdFlags = kFlags[from.presentation];
    if (from.presentation == cpAllowed) {
      b.callerId = from.number;
      b.callerIdName = from.name;
    }
  }
  caller.peer = b.id;
  legs_[b.id] = std::move(leg);
  if (events_) events_->NewCall(calleeLine, b.id, b.mediaMode);
  SetLegState(b, LINECALLSTATE_OFFERING);
  if (to.callerId && events_) events_->CallInfoChanged(b.id, LINECALLINFOSTATE_CALLERID);
  b.ringTimer = std::make_unique<QTimer>();
  b.ringTimer->setInterval(ringIntervalMs_);
  DWORD id = b.id;
  QObject::connect(b.ringTimer.get(), &QTimer::timeout, timerHost_, [this, id] { Ring(id); });
  b.ringTimer->start();
  Ring(id);
}

void VirtualExchange::Ring(DWORD call) {
  Leg* leg = FindLeg(call);
  if (!leg || leg->state != LINECALLSTATE_OFFERING) return;
  ++leg->rings;
  if (events_) events_->LineDevState(leg->line, LINEDEVSTATE_RINGING, 1, leg->rings);
}

void VirtualExchange::StopRinging(Leg& leg) {
  if (leg.ringTimer) leg.ringTimer->stop();
}

LONG VirtualExchange::Answer(DWORD requestId, DWORD call) {
  Leg* leg = FindLeg(call);
  if (!leg) return LINEERR_INVALCALLHANDLE;
  if (!leg->incoming || (leg->state != LINECALLSTATE_OFFERING && leg->state != LINECALLSTATE_ACCEPTED))
    return LINEERR_INVALCALLSTATE;
  Complete(requestId, 0);
  Connect(*leg);
  return 0;
}

void VirtualExchange::Connect(Leg& callee) {
  StopRinging(callee);
  Leg* caller = FindLeg(callee.peer);
  SetLegState(callee, LINECALLSTATE_CONNECTED);
  if (!caller) return;
  const ExchangeLineConfig& to = lines_[callee.line];
  caller->connectedIdFlags = LINECALLPARTYID_ADDRESS | LINECALLPARTYID_NAME;
  caller->connectedId = to.number;
  caller->connectedIdName = to.name;
  // A transferred party is connected already and hears the new one now.
  if (caller->state != LINECALLSTATE_CONNECTED) SetLegState(*caller, LINECALLSTATE_CONNECTED);
  if (media_) {
    media_->Connected(caller->line, callee.line);
    media_->Connected(callee.line, caller->line);
  }
}

LONG VirtualExchange::Drop(DWORD requestId, DWORD call) {
  Leg* leg = FindLeg(call);
  if (!leg) return LINEERR_INVALCALLHANDLE;
  if (leg->state == LINECALLSTATE_IDLE) return LINEERR_INVALCALLSTATE;
  Complete(requestId, 0);
  EndLeg(*leg);
  return 0;
}

// One side hangs up: it goes idle and the other side learns of it. An
// offered call whose caller gave up simply stops ringing and goes idle.
void VirtualExchange::EndLeg(Leg& leg) {
  bool wasOffered = leg.incoming && leg.state == LINECALLSTATE_OFFERING;
  bool wasConnected = leg.state == LINECALLSTATE_CONNECTED;
  StopRinging(leg);
  Leg* peer = FindLeg(leg.peer);
  leg.peer = 0;
  if (wasConnected && media_) media_->Disconnected(leg.line);
  SetLegState(leg, LINECALLSTATE_IDLE);
  if (!peer || peer->state == LINECALLSTATE_IDLE) return;
  peer->peer = 0;
  if (peer->incoming && peer->state == LINECALLSTATE_OFFERING) {
    StopRinging(*peer);
    SetLegState(*peer, LINECALLSTATE_IDLE);
  } else if (peer->state != LINECALLSTATE_DISCONNECTED) {
    Disconnect(*peer, wasOffered ? LINEDISCONNECTMODE_REJECT : LINEDISCONNECTMODE_NORMAL);
  }
}

void VirtualExchange::Disconnect(Leg& leg, DWORD mode) {
  if (leg.state == LINECALLSTATE_CONNECTED && media_) media_->Disconnected(leg.line);
  SetLegState(leg, LINECALLSTATE_DISCONNECTED, mode);
}

// Blind transfer: the transferring side dials the new number and leaves;
// its party stays connected and is offered to the new line.
LONG VirtualExchange::BlindTransfer(DWORD requestId, DWORD call, const std::string& dest) {
  Leg* leg = FindLeg(call);
  if (!leg) return LINEERR_INVALCALLHANDLE;
  if (leg->state != LINECALLSTATE_CONNECTED) return LINEERR_INVALCALLSTATE;
  std::string number;
  bool more = false;
  if (!ParseDialString(dest, number, &more) || number.empty() || more) return LINEERR_INVALADDRESS;
  int target = FindLine(number);
  Leg* party = FindLeg(leg->peer);
  if (target < 0) {
    Complete(requestId, LINEERR_INVALADDRESS);
    return 0;
  }
  if (!party || ActiveLeg(DWORD(target))) {
    Complete(requestId, LINEERR_CALLUNAVAIL);
    return 0;
  }
  SetLegState(*leg, LINECALLSTATE_DIALING);
  Complete(requestId, 0);
  leg->peer = 0;
  if (media_) {
    media_->Disconnected(leg->line);
    media_->Disconnected(party->line);
  }
  Offer(*party, DWORD(target), LINECALLREASON_TRANSFER);
  SetLegState(*leg, LINECALLSTATE_IDLE);
  return 0;
}

LONG VirtualExchange::SetCallParams(DWORD requestId, DWORD call, DWORD bearerMode, DWORD, DWORD maxRate) {
  Leg* leg = FindLeg(call);
  if (!leg) return LINEERR_INVALCALLHANDLE;
  if (leg->state == LINECALLSTATE_IDLE || leg->state == 0) return LINEERR_INVALCALLSTATE;
  if (!(bearerMode & LineInfo(leg->line).bearerModes)) return LINEERR_INVALBEARERMODE;
  Complete(requestId, 0);
  leg->rate = maxRate;
  if (leg->bearerMode != bearerMode) {
    leg->bearerMode = bearerMode;
    if (events_) events_->CallInfoChanged(leg->id, LINECALLINFOSTATE_BEARERMODE);
    if (media_) media_->BearerModeChanged(leg->line, bearerMode);
  }
  return 0;
}

// Without in-band media the digits are signalled to the far end, which
// reports those its line can detect.
LONG VirtualExchange::GenerateDigits(DWORD call, DWORD digitMode, const std::string& digits, DWORD duration) {
  Leg* leg = FindLeg(call);
  if (!leg) return LINEERR_INVALCALLHANDLE;
  if (media_ && media_->GenerateDigits(leg->line, digits, duration)) return 0;
  Leg* peer = FindLeg(leg->peer);
  if (peer && peer->state == LINECALLSTATE_CONNECTED && (lines_[peer->line].digitModes & digitMode) && events_)
    for (char c : digits)
      if (c != ',' && c != '!') events_->MonitorDigit(peer->id, char(std::toupper(static_cast<unsigned char>(c))), digitMode);
  if (events_) events_->GenerateDone(call, LINEGENERATETERM_DONE);
  return 0;
}

LONG VirtualExchange::MonitorDigits(DWORD call, DWORD digitModes) {
  Leg* leg = FindLeg(call);
  if (!leg) return LINEERR_INVALCALLHANDLE;
  leg->monitorDigits = digitModes;
  if (media_) media_->MonitoringChanged(leg->line, leg->monitorDigits, leg->monitorMedia);
  return 0;
}

LONG VirtualExchange::MonitorMedia(DWORD call, DWORD mediaModes) {
  Leg* leg = FindLeg(call);
  if (!leg) return LINEERR_INVALCALLHANDLE;
  leg->monitorMedia = mediaModes;
  if (media_) media_->MonitoringChanged(leg->line, leg->monitorDigits, leg->monitorMedia);
  return 0;
}

LONG VirtualExchange::GetCallInfo(DWORD call, CallInfoData& info) const {
  const Leg* leg = FindLeg(call);
  if (!leg) return LINEERR_INVALCALLHANDLE;
  info.bearerMode = leg->bearerMode;
  info.rate = leg->rate;
  info.mediaMode = leg->mediaMode;
  info.callId = leg->id;
  info.origin = leg->origin;
  info.reason = leg->reason;
  info.monitorDigitModes = leg->monitorDigits;
  info.monitorMediaModes = leg->monitorMedia;
  info.callerIdFlags = leg->incoming ? leg->callerIdFlags : LINECALLPARTYID_ADDRESS | LINECALLPARTYID_NAME;
  info.callerId = leg->incoming ? leg->callerId : lines_[leg->line].number;
  info.callerIdName = leg->incoming ? leg->callerIdName : lines_[leg->line].name;
  info.calledIdFlags = LINECALLPARTYID_ADDRESS;
  info.calledId = leg->incoming ? leg->calledId : leg->dialed;
  info.connectedIdFlags = leg->connectedIdFlags;
  info.connectedId = leg->connectedId;
  info.connectedIdName = leg->connectedIdName;
  info.displayableAddress = leg->incoming ? leg->callerId : leg->dialed;
  return 0;
}

void VirtualExchange::ReleaseCall(DWORD call) {
  Leg* leg = FindLeg(call);
  if (!leg) return;
  if (leg->state != LINECALLSTATE_IDLE && leg->state != 0) EndLeg(*leg);
  legs_.erase(call);
}

LONG VirtualExchange::GetID(DWORD line, DWORD, const std::string& deviceClass, std::vector<BYTE>& data,
                            DWORD& stringFormat) {
  if (!media_) return LINEERR_INVALDEVICECLASS;
  return media_->GetID(line, deviceClass, data, stringFormat);
}

bool VirtualExchange::CloseLine(const std::string& number) {
  const int line = FindLine(number);
  if (line < 0 || size_t(line) >= state_.size() || !events_) return false;
  if (Leg* leg = ActiveLeg(DWORD(line))) EndLeg(*leg);
  events_->LineClosed(DWORD(line));
  return true;
}

void VirtualExchange::ReportDigit(DWORD line, char digit, DWORD digitMode) {
  PostToGuiThread([this, line, digit, digitMode] {
    if (Leg* leg = events_ ? ActiveLeg(line) : nullptr) events_->MonitorDigit(leg->id, digit, digitMode);
  });
}

void VirtualExchange::ReportMedia(DWORD line, DWORD mediaMode) {
  PostToGuiThread([this, line, mediaMode] {
    if (Leg* leg = events_ ? ActiveLeg(line) : nullptr) events_->MonitorMedia(leg->id, mediaMode);
  });
}

void VirtualExchange::ReportDigitsDone(DWORD line) {
  PostToGuiThread([this, line] {
    if (Leg* leg = events_ ? ActiveLeg(line) : nullptr) events_->GenerateDone(leg->id, LINEGENERATETERM_DONE);
  });
}

}  // namespace corvane::platform::tapi
