#include "ExternalPort.h"

#include <corvane/platform/tapi/TapiProvider.h>

#include <QTimer>

#include <unistd.h>

#include <cstring>
#include <ctime>
#include <map>
#include <memory>
#include <vector>

namespace corvane::platform::tapi::media {

namespace {
// Ports by line handle, for the callback (GUI thread only).
std::map<HLINE, ExternalPort*>& Ports() {
  static std::map<HLINE, ExternalPort*> ports;
  return ports;
}

// The number the exchange has collected for an outgoing call so far.
std::string DialledNumber(HCALL call) {
  std::vector<BYTE> buf(sizeof(LINECALLINFO) + 256);
  auto* info = reinterpret_cast<LINECALLINFO*>(buf.data());
  info->dwTotalSize = static_cast<DWORD>(buf.size());
  if (lineGetCallInfo(call, info) != 0) return {};
  if (info->dwNeededSize > info->dwTotalSize) {
    buf.assign(info->dwNeededSize, 0);
    info = reinterpret_cast<LINECALLINFO*>(buf.data());
    info->dwTotalSize = static_cast<DWORD>(buf.size());
    if (lineGetCallInfo(call, info) != 0) return {};
  }
  const DWORD size = info->dwCalledIDSize, offset = info->dwCalledIDOffset;
  if (!size || uint64_t(offset) + size > info->dwUsedSize) return {};
  const char* text = reinterpret_cast<const char*>(buf.data() + offset);
  return std::string(text, strnlen(text, size));
}
}  // namespace

ExternalPort::ExternalPort(const std::string& number, const std::string& linkPath)
    : number_(number), linkPath_(linkPath), digitTimer_(std::make_unique<QTimer>()) {
  digitTimer_->setSingleShot(true);
  QObject::connect(digitTimer_.get(), &QTimer::timeout, [this] { RouteDialled(); });
  DWORD devices = 0;
  if (lineInitialize(&app_, 0, &ExternalPort::Callback, "external modem port", &devices) != 0) return;
  int index = Exchange().FindLine(number);
  if (index < 0) return;
  line_ = static_cast<DWORD>(index);  // the exchange's lines come first
  DWORD ver = 0;
  LINEEXTENSIONID ext{};
  if ((status_ = lineNegotiateAPIVersion(app_, line_, 0x00010004, 0x00020002, &ver, &ext)) != 0) return;
  status_ = lineOpen(app_, line_, &hline_, ver, 0, 0, LINECALLPRIVILEGE_OWNER,
                     LINEMEDIAMODE_DATAMODEM | LINEMEDIAMODE_G3FAX | LINEMEDIAMODE_INTERACTIVEVOICE, nullptr);
  if (status_ != 0) return;
  Ports()[hline_] = this;
  lineSetStatusMessages(hline_, LINEDEVSTATE_RINGING, 0);
  modem_ = ExchangeCallMedia().Modem(line_);
  if (!modem_) {
    status_ = LINEERR_RESOURCEUNAVAIL;
    return;
  }
  if (!linkPath_.empty()) {
    ::unlink(linkPath_.c_str());
    if (::symlink(modem_->SlavePath().c_str(), linkPath_.c_str()) != 0) {
      status_ = LINEERR_RESOURCEUNAVAIL;
      return;
    }
  }
  // A program that closes the port (or dies) hangs up its call.
  modem_->SetHangUpOnClose(true);
  // The modem's requests come on the media thread; they are served here,
  // unless the port is gone by then.
  std::weak_ptr<int> alive = alive_;
  ExchangeCallMedia().SetModemControl(line_, [this, alive](const SoftModem::Control& c) {
    PostToGuiThread([this, alive, c] {
      if (alive.lock()) OnControl(c);
    });
  });
}

ExternalPort::~ExternalPort() {
  if (unplugged_) Replug();  // the line's modem as it was found
  if (modem_) {
    ExchangeCallMedia().SetModemControl(line_, {});
    modem_->SetHangUpOnClose(false);
  }
  if (call_) {
    lineDrop(call_, nullptr, 0);
    lineDeallocateCall(call_);
  }
  if (hline_) {
    Ports().erase(hline_);
    lineClose(hline_);
  }
  if (app_) lineShutdown(app_);
  if (!linkPath_.empty() && status_ == 0) ::unlink(linkPath_.c_str());
}

bool ExternalPort::Unplug() {
  if (status_ != 0 || unplugged_) return false;
  MediaEngine* engine = ExchangeCallMedia().Engine();
  if (!engine) return false;
  unplugged_ = true;
  Say("unplugged");
  // Without its modem the line goes on hook.
  digitTimer_->stop();
  collecting_ = false;
  unsent_.clear();
  if (call_) lineDrop(call_, nullptr, 0);
  engine->Post([m = modem_] { m->Unplug(); });
  engine->Flush();
  if (!linkPath_.empty()) ::unlink(linkPath_.c_str());
  return true;
}

bool ExternalPort::Replug() {
  if (status_ != 0 || !unplugged_) return false;
  MediaEngine* engine = ExchangeCallMedia().Engine();
  if (!engine) return false;
  auto done = std::make_shared<bool>(false);
  engine->Post([m = modem_, done] { *done = m->Replug(); });
  engine->Flush();
  if (!*done) return false;
  unplugged_ = false;
  if (!linkPath_.empty()) {
    ::unlink(linkPath_.c_str());
    if (::symlink(modem_->SlavePath().c_str(), linkPath_.c_str()) != 0) return false;
  }
  Say("plugged in");
  return true;
}

void ExternalPort::Say(const std::string& text) {
  if (OnEvent) OnEvent(number_ + ": " + text);
}

void ExternalPort::Callback(DWORD device, DWORD message, DWORD_PTR, DWORD_PTR p1, DWORD_PTR p2, DWORD_PTR) {
  if (message == LINE_CALLSTATE) {
    // device is the call; find the port whose line it belongs to.
    for (auto& [h, port] : Ports()) {
      LINECALLINFO info{};
      info.dwTotalSize = sizeof info;
      if (lineGetCallInfo(device, &info) == 0 && info.hLine == h) {
        port->OnCallState(device, static_cast<DWORD>(p1), static_cast<DWORD>(p2));
        return;
      }
    }
  } else if (message == LINE_REPLY) {
    // A number the network does not know: the modem hears nothing more.
    for (auto& [h, port] : Ports())
      if (port->dialRequest_ && DWORD_PTR(port->dialRequest_) == p1) {
        port->dialRequest_ = 0;
        if (LONG(DWORD(p2)) < 0) {
          port->Say("no such number");
          port->outgoing_ = false;
          port->collecting_ = false;
          port->call_ = 0;
          port->modem_->CallEvent(SoftModem::ceHangup);
        } else if (port->unplugged_ || port->dropOnReply_) {
          // The modem that dialled is gone, or its program.
          port->dropOnReply_ = false;
          if (port->call_) lineDrop(port->call_, nullptr, 0);
        } else if (port->collecting_) {
          port->DialMore("");  // the call is known now: the digits so far
        }
        return;
      } else if (port->routeRequest_ && DWORD_PTR(port->routeRequest_) == p1) {
        port->routeRequest_ = 0;
        if (LONG(DWORD(p2)) < 0) port->Unobtainable();
        return;
      }
  } else if (message == LINE_LINEDEVSTATE && p1 == LINEDEVSTATE_RINGING) {
    auto it = Ports().find(device);
    if (it != Ports().end()) {
      it->second->Say("ringing");
      it->second->PassCallerId();
      it->second->modem_->CallEvent(SoftModem::ceAlerting);
    }
  }
}

// The caller ID report of a modem: date and time of the call, then the
// number and name, or "P" (private) or "O" (out of area, unavailable) in
// place of the number.
void ExternalPort::PassCallerId() {
  if (!call_ || outgoing_ || callerIdShown_) return;
  callerIdShown_ = true;
  std::vector<BYTE> buf(sizeof(LINECALLINFO) + 1024);
  auto* info = reinterpret_cast<LINECALLINFO*>(buf.data());
  info->dwTotalSize = static_cast<DWORD>(buf.size());
  std::vector<std::pair<std::string, std::string>> fields;
  if (lineGetCallInfo(call_, info) == 0 && info->dwCallerIDFlags != LINECALLPARTYID_UNKNOWN) {
    auto text = [&](DWORD size, DWORD offset) {
      if (!size || offset + size > info->dwUsedSize) return std::string();
      return std::string(reinterpret_cast<const char*>(buf.data() + offset), strnlen(reinterpret_cast<const char*>(buf.data() + offset), size));
    };
    const std::time_t now = std::time(nullptr);
    std::tm tm{};
    localtime_r(&now, &tm);
    char date[8], time[8];
    std::strftime(date, sizeof date, "%m%d", &tm);
    std::strftime(time, sizeof time, "%H%M", &tm);
    fields = {{"DATE", date}, {"TIME", time}};
    const DWORD flags = info->dwCallerIDFlags;
    if (flags & LINECALLPARTYID_BLOCKED) {
      fields.push_back({"NMBR", "P"});
    } else if (flags & (LINECALLPARTYID_OUTOFAREA | LINECALLPARTYID_UNAVAIL)) {
      fields.push_back({"NMBR", "O"});
    } else {
      const std::string number = text(info->dwCallerIDSize, info->dwCallerIDOffset);
      const std::string name = text(info->dwCallerIDNameSize, info->dwCallerIDNameOffset);
      if (!number.empty()) fields.push_back({"NMBR", number});
      if (!name.empty()) fields.push_back({"NAME", name});
    }
  }
  modem_->SetCallerId(std::move(fields));
}

void ExternalPort::OnCallState(HCALL call, DWORD state, DWORD mode) {
  switch (state) {
    case LINECALLSTATE_OFFERING:
      if (call_ && call_ != call) return;  // one call at a time
      call_ = call;
      outgoing_ = false;
      connected_ = false;
      callerIdShown_ = false;
      Say("incoming call");
      break;
    case LINECALLSTATE_CONNECTED:
      if (call != call_) return;
      Say("connected");
      connected_ = true;
      modem_->CallEvent(outgoing_ ? SoftModem::ceConnected : SoftModem::ceAnswered);
      break;
    case LINECALLSTATE_BUSY:
      if (call != call_) return;
      Say("busy");
      modem_->CallEvent(SoftModem::ceBusy);
      break;
    case LINECALLSTATE_DISCONNECTED:
      if (call != call_) return;
      Say("far end hung up");
      modem_->CallEvent(mode == LINEDISCONNECTMODE_NOANSWER ? SoftModem::ceNoAnswer : SoftModem::ceHangup);
      lineDrop(call, nullptr, 0);
      break;
    case LINECALLSTATE_IDLE:
      if (call != call_) return;
      Say("idle");
      lineDeallocateCall(call);
      call_ = 0;
      connected_ = false;
      collecting_ = false;
      unsent_.clear();
      routeRequest_ = 0;
      digitTimer_->stop();
      break;
    default: break;
  }
}

void ExternalPort::OnControl(const SoftModem::Control& c) {
  switch (c.op) {
    case SoftModem::opCall: {
      if (call_ && outgoing_) {
        // The fax modem takes over the call dialled before: connected now,
        // or as soon as the far end answers; its digits add to a number
        // not complete yet.
        if (collecting_) DialMore(c.number);
        if (connected_) modem_->CallEvent(SoftModem::ceConnected);
        return;
      }
      if (call_) {
        modem_->CallEvent(SoftModem::ceBusy);
        return;
      }
      Say("dialling " + c.number);
      outgoing_ = true;
      dropOnReply_ = false;
      connected_ = false;
      // A voice dial string only dials digits: the exchange routes them
      // once they are a number (see DialMore).
      collecting_ = c.more;
      unsent_.clear();
      // The layer fills call_ when the request succeeds (LINE_REPLY).
      dialRequest_ = lineMakeCall(hline_, &call_, (c.number + (c.more ? ";" : "")).c_str(), 0, nullptr);
      if (dialRequest_ <= 0) {
        dialRequest_ = 0;
        outgoing_ = false;
        collecting_ = false;
        call_ = 0;
        modem_->CallEvent(SoftModem::ceNoDialtone);
      }
      break;
    }
    case SoftModem::opAnswer:
      if (!call_ || outgoing_) {
        modem_->CallEvent(SoftModem::ceHangup);
        return;
      }
      if (connected_) {  // answered before, in voice mode
        modem_->CallEvent(SoftModem::ceAnswered);
        return;
      }
      Say("answering");
      lineAnswer(call_, nullptr, 0);
      break;
    case SoftModem::opDialMore:
      if (!outgoing_ || !collecting_) return;  // dialled on a call under way: nobody hears it
      Say("dialling on " + c.number);
      DialMore(c.number);
      break;
    case SoftModem::opHangup:
      if (call_) {
        Say("hanging up");
        lineDrop(call_, nullptr, 0);
      }
      break;
    case SoftModem::opPortClosed:
      // The program let go of the port: its modem has hung up.
      Say("port closed");
      digitTimer_->stop();
      collecting_ = false;
      unsent_.clear();
      if (dialRequest_) dropOnReply_ = true;
      if (call_) {
        Say("hanging up");
        lineDrop(call_, nullptr, 0);
      }
      break;
    default: break;
  }
}

// Digits of a number dialled bit by bit, collected by the exchange on the
// call. The number is routed once it is one line's and no other line's
// begins with it, and at once (to fail) when no line's begins with it;
// else the exchange waits for the next digit as long as its digit timeout.
void ExternalPort::DialMore(const std::string& digits) {
  unsent_ += digits;
  if (!collecting_ || !call_ || dialRequest_) return;  // the call is not known yet
  digitTimer_->stop();
  if (!unsent_.empty()) {
    const std::string dial = unsent_ + ";";
    unsent_.clear();
    if (lineDial(call_, dial.c_str(), 0) <= 0) {  // not a dial string
      Unobtainable();
      return;
    }
  }
  const std::string number = DialledNumber(call_);
  if (number.empty()) return;  // dial tone: nothing dialled yet
  const int starting = Exchange().NumbersStartingWith(number);
  if (starting == 0 || (starting == 1 && Exchange().FindLine(number) >= 0))
    RouteDialled();
  else
    digitTimer_->start(Exchange().DigitTimeout());
}

// The number is complete, or the caller stopped dialling: the exchange
// routes what it has.
void ExternalPort::RouteDialled() {
  digitTimer_->stop();
  if (!collecting_ || !call_) return;
  collecting_ = false;
  routeRequest_ = lineDial(call_, "", 0);
  if (routeRequest_ <= 0) {
    routeRequest_ = 0;
    Unobtainable();
  }
}

// A number the network does not know: the modem hears nothing more.
void ExternalPort::Unobtainable() {
  digitTimer_->stop();
  collecting_ = false;
  unsent_.clear();
  Say("no such number");
  modem_->CallEvent(SoftModem::ceHangup);
  if (call_) lineDrop(call_, nullptr, 0);
}

}  // namespace corvane::platform::tapi::media

namespace corvane::platform::tapi {

std::unique_ptr<ExternalModemPort> OpenExternalPort(const std::string& number, const std::string& linkPath) {
  return std::make_unique<media::ExternalPort>(number, linkPath);
}

}  // namespace corvane::platform::tapi
