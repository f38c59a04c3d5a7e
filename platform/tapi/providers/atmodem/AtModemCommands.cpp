// The command queue of a modem and what the modem says: one command at a
// time, each waiting for its final result code (or its time-out) without
// blocking anything; lines, rings, caller ID and DLE reports as they come.
#include "AtModemPrivate.h"

#include <QSocketNotifier>

namespace corvane::platform::tapi {

namespace {
// Control bytes shown as <DLE>, <ETX>, \r in the trace.
std::string Printable(const std::string& bytes) {
  std::string out;
  for (unsigned char c : bytes) {
    if (c == 0x10) out += "<DLE>";
    else if (c == 0x03) out += "<ETX>";
    else if (c == '\r') out += "\\r";
    else if (c < 0x20 || c >= 0x7F) out += "<" + std::to_string(c) + ">";
    else out += char(c);
  }
  return out;
}
constexpr size_t kMaxInfoLines = 64;
}  // namespace

DWORD AtModemProvider::PortCall(const Port& port) { return port.call; }

void AtModemProvider::Send(Port& p, TAtCommand command) {
  p.queue.push_back(std::move(command));
  if (!p.busy) SendNext(p);
}

void AtModemProvider::Send(Port& p, const std::string& command, DWORD timeoutMs,
                           std::function<void(const std::string&)> done) {
  Send(p, TAtCommand{command, timeoutMs, std::move(done)});
}

bool AtModemProvider::Write(Port& p, const std::string& bytes) {
  DWORD done = 0;
  if (!core::WriteFile(p.handle, bytes.data(), DWORD(bytes.size()), &done, nullptr)) return false;
  return done == bytes.size();
}

void AtModemProvider::SendNext(Port& p) {
  if (p.busy || p.queue.empty() || !p.Held() || p.stage == psHandedOut) return;
  if (p.stage == psPlaying || p.stage == psRecording) return;  // after the transfer
  TAtCommand& front = p.queue.front();
  if (front.drain) {
    // The sound still to be played goes first, as far as the modem takes
    // it within a second; what it will not take is dropped.
    bool left;
    {
      std::lock_guard lock(p.voice->mutex);
      p.voice->WritePending();
      left = !p.voice->pending.empty();
      if (left && front.drainedMs >= 1000) p.voice->pending.clear(), left = false;
    }
    if (left) {
      front.drainedMs += 20;
      p.drainTimer.start(20);
      return;
    }
    front.drain = false;
  }
  p.busy = true;
  p.info.clear();
  if (front.guardMs) {
    // Silence, the escape, and the modem's OK after its own guard time.
    p.commandTimer.start(int(front.guardMs + front.timeoutMs));
    QTimer::singleShot(int(front.guardMs), &p.context, [this, &p] {
      if (!p.busy || p.queue.empty() || !p.queue.front().guardMs || !p.Held()) return;
      qCDebug(lcAtModem, "%s <- %s", p.cfg.port.c_str(), Printable(p.queue.front().text).c_str());
      Write(p, p.queue.front().text);
    });
    return;
  }
  const std::string text = front.text + (front.raw ? "" : "\r");
  qCDebug(lcAtModem, "%s <- %s", p.cfg.port.c_str(), Printable(text).c_str());
  if (!Write(p, text)) {
    if (core::GetLastError() == core::ERROR_INVALID_HANDLE) {
      // The device is gone; the command stays under way until Lost ends
      // it, outside the request that sent it.
      QTimer::singleShot(0, &p.context, [this, &p] { Lost(p); });
      return;
    }
    Finish(p, "");
    return;
  }
  p.commandTimer.start(int(front.timeoutMs));
}

void AtModemProvider::Finish(Port& p, const std::string& result) {
  if (!p.busy) return;
  p.busy = false;
  p.commandTimer.stop();
  auto done = std::move(p.queue.front().done);
  p.queue.pop_front();
  if (done) done(result);
  p.info.clear();
  SendNext(p);
}

void AtModemProvider::OnReadable(Port& p) {
  if (!p.Held() || p.stage == psHandedOut) return;
  char buf[4096];  // a recording brings 8 to 16 KB a second: few reads
  DWORD n = 0;
  if (!core::ReadFile(p.handle, buf, sizeof buf, &n, nullptr) || n == 0) {
    // Readable with nothing to read: the other side hung up.
    DWORD status = 0;
    if (core::GetLastError() == core::ERROR_INVALID_HANDLE ||
        (!comm::GetCommModemStatus(p.handle, &status) && core::GetLastError() == core::ERROR_INVALID_HANDLE))
      Lost(p);
    return;
  }
  p.silent = 0;
  p.samples.clear();
  p.reader.Feed(buf, n, p);
  if (p.samples.empty()) return;
  std::lock_guard lock(p.voice->mutex);
  if (!p.voice->active) return;
  auto& r = p.voice->received;
  r.insert(r.end(), p.samples.begin(), p.samples.end());
  // A stream that stalls loses the oldest sound.
  if (r.size() > kAtVoiceMaxReceived) r.erase(r.begin(), r.begin() + long(r.size() - kAtVoiceMaxReceived));
}

void AtModemProvider::Port::Line(const std::string& line) {
  if (Held() && stage != psHandedOut) provider->OnLine(*this, line);
}
void AtModemProvider::Port::Report(char code) {
  if (Held() && stage != psHandedOut) provider->OnReport(*this, code);
}
void AtModemProvider::Port::Sample(uint8_t byte) {
  int16_t s;
  if (stage == psRecording && decoder.Byte(byte, s)) samples.push_back(s);
}
void AtModemProvider::Port::RecordingEnded() {
  {
    std::lock_guard lock(voice->mutex);
    voice->active = false;
  }
  if (stage == psRecording || stage == psEndingRecording) provider->SetStage(*this, psCommand);
}

void AtModemProvider::OnLine(Port& p, const std::string& line) {
  qCDebug(lcAtModem, "%s -> %s", p.cfg.port.c_str(), line.c_str());
  if (atparse::IsRing(line)) {
    OnRing(p);
    return;
  }
  if (auto field = atparse::ParseCallerIdLine(line)) {
    OnCallerIdField(p, field->first, field->second);
    return;
  }
  auto result = atparse::ParseResultCode(line);
  if (!result) {
    // Information text of the command under way (not its echo).
    if (p.busy && p.info.size() < kMaxInfoLines && atparse::Upper(line) != atparse::Upper(p.queue.front().text))
      p.info.push_back(line);
    return;
  }
  const std::string text = atparse::Upper(line);
  if (p.busy) {
    Finish(p, text);
    return;
  }
  // Unsolicited: the state of the call changes.
  Call* call = CallOf(p);
  if (!call) return;
  switch (result->code) {
    case atparse::rcVcon:
      if (!call->incoming && call->state != LINECALLSTATE_CONNECTED && call->state != LINECALLSTATE_DISCONNECTED)
        SetState(*call, LINECALLSTATE_CONNECTED);
      break;
    case atparse::rcOk:
    case atparse::rcError:
    case atparse::rcConnect: break;
    default:
      if (result->code == atparse::rcNoCarrier && call->online && p.stage == psOnline) {
        call->online = false;
        SetStage(p, psCommand);  // the modem is back in command state
      }
      Failed(*call, text);
  }
}

// DLE-shielded reports of the voice command set: digits, fax calling tone,
// busy and dial tone (the far end has gone).
void AtModemProvider::OnReport(Port& p, char code) {
  qCDebug(lcAtModem, "%s -> <DLE>%c", p.cfg.port.c_str(), code);
  Call* call = CallOf(p);
  if (!call || !events_) return;
  if (std::strchr("0123456789*#ABCD", code) && code) {
    events_->MonitorDigit(call->id, code, LINEDIGITMODE_DTMF);
  } else if (code == 'c') {
    events_->MonitorMedia(call->id, LINEMEDIAMODE_G3FAX);
  } else if ((code == 'b' || code == 'd') && call->state == LINECALLSTATE_CONNECTED) {
    Disconnect(*call, LINEDISCONNECTMODE_NORMAL);
  }
}

void AtModemProvider::OnRing(Port& p) {
  if (!events_) return;
  Call* call = CallOf(p);
  if (call && !(call->incoming && call->state == LINECALLSTATE_OFFERING)) return;
  if (!call) {
    auto c = std::make_unique<Call>();
    c->id = nextCall_++;
    c->line = p.index;
    c->incoming = true;
    call = c.get();
    calls_[c->id] = std::move(c);
    p.call = call->id;
    events_->NewCall(p.index, call->id, LINEMEDIAMODE_UNKNOWN);
    SetState(*call, LINECALLSTATE_OFFERING);
    ApplyCallerId(p, *call);
  }
  ++call->rings;
  events_->LineDevState(p.index, LINEDEVSTATE_RINGING, 1, call->rings);
  p.ringTimer.start(int(p.cfg.ringTimeoutMs));
}

void AtModemProvider::RingTimedOut(Port& p) {
  Call* call = CallOf(p);
  if (call && call->incoming && call->state == LINECALLSTATE_OFFERING) SetState(*call, LINECALLSTATE_IDLE);
}

void AtModemProvider::OnCallerIdField(Port& p, const std::string& name, const std::string& value) {
  if (p.callerIdFields.size() < 16) p.callerIdFields.push_back({name, value});
  Call* call = CallOf(p);
  if (call && call->incoming && call->state == LINECALLSTATE_OFFERING) ApplyCallerId(p, *call);
}

void AtModemProvider::ApplyCallerId(Port& p, Call& call) {
  if (p.callerIdFields.empty()) return;
  atparse::TCallerId id = atparse::CallerIdOf(p.callerIdFields);
  p.callerIdFields.clear();
  if (!id.flags) return;  // only the date and time
  call.callerId = std::move(id);
  if (events_) events_->CallInfoChanged(call.id, LINECALLINFOSTATE_CALLERID);
}

}  // namespace corvane::platform::tapi
