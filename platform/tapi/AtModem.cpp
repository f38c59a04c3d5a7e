#include "AtModem.h"
#include "AtModemVoice.h"
#include "VirtualExchange.h"

#include <corvane/platform/comm/Comm.h>
#include <corvane/platform/core/Registry.h>

#include <QSocketNotifier>
#include <QTimer>

#include <poll.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <deque>
#include <thread>

namespace corvane::platform::tapi {

using core::HANDLE;

namespace {

constexpr const char* kModemsKey = "SOFTWARE\\Corvane\\Modems";
constexpr char DLE = 0x10, ETX = 0x03;
// Commands in a row that get not a byte back before the modem counts as gone.
constexpr int kSilentCommands = 3;

std::string Trim(const std::string& s) {
  size_t b = 0, e = s.size();
  while (b < e && std::isspace(static_cast<unsigned char>(s[b]))) ++b;
  while (e > b && std::isspace(static_cast<unsigned char>(s[e - 1]))) --e;
  return s.substr(b, e - b);
}

std::string Upper(std::string s) {
  for (char& c : s) c = char(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

// Final result codes; anything else is information or a report.
bool IsFinal(const std::string& line) {
  static const char* codes[] = {"OK", "ERROR", "VCON", "BUSY", "NO CARRIER", "NO DIALTONE", "NO DIAL TONE",
                                "NO ANSWER"};
  for (const char* c : codes)
    if (line == c) return true;
  return line.compare(0, 7, "CONNECT") == 0;
}

// The disconnect mode of a failed call's result code.
DWORD DisconnectMode(const std::string& result) {
  if (result == "BUSY") return LINEDISCONNECTMODE_BUSY;
  if (result == "NO DIALTONE" || result == "NO DIAL TONE") return LINEDISCONNECTMODE_NODIALTONE;
  if (result == "NO ANSWER") return LINEDISCONNECTMODE_NOANSWER;
  if (result == "NO CARRIER") return LINEDISCONNECTMODE_NORMAL;
  return LINEDISCONNECTMODE_UNAVAIL;
}

std::optional<DWORD> ReadNumber(const std::string& key, const std::string& name) {
  using namespace core;
  if (auto d = RegReadDword(HKEY_LOCAL_MACHINE, key, name)) return d;
  if (auto s = RegReadString(HKEY_LOCAL_MACHINE, key, name)) {
    try {
      return DWORD(std::stoul(*s, nullptr, 0));
    } catch (...) {
    }
  }
  return std::nullopt;
}

// What of a dial string goes into the dial command: digits and modifiers.
std::string DialPart(const std::string& dest) {
  std::string dial;
  for (char c : dest)
    if (c != ' ' && c != ';' && c != '-' && c != '(' && c != ')') dial += c;
  return dial;
}

// Writes a command and collects the answer lines up to a final result
// code (used while a port is set up, before it is watched).
bool Transact(int fd, const std::string& command, DWORD timeoutMs, std::string& result,
              std::vector<std::string>* info = nullptr) {
  const std::string text = command + "\r";
  if (::write(fd, text.data(), text.size()) != ssize_t(text.size())) return false;
  auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  std::string line;
  const std::string echo = Upper(Trim(command));
  for (;;) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now()).count();
    if (left <= 0) return false;
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, int(left)) <= 0) continue;
    char buf[256];
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n <= 0) continue;
    for (ssize_t i = 0; i < n; ++i) {
      if (buf[i] != '\r' && buf[i] != '\n') {
        line += buf[i];
        continue;
      }
      std::string l = Trim(line);
      line.clear();
      if (l.empty() || Upper(l) == echo) continue;
      if (IsFinal(l)) {
        result = l;
        return true;
      }
      if (info && l != "RING") info->push_back(l);
    }
  }
}

}  // namespace

struct AtModemProvider::Call {
  DWORD id = 0;
  DWORD line = 0;
  DWORD state = 0;
  bool incoming = false;
  bool voice = true;        // a voice call (the modem stays in command state)
  bool voiceMode = false;   // placed or answered in the voice command set
  DWORD mediaMode = LINEMEDIAMODE_UNKNOWN;
  DWORD bearerMode = LINEBEARERMODE_VOICE;
  DWORD rate = 0;
  std::string dialed;
  bool more = false;  // the number so far is not complete: lineDial brings the rest
  DWORD rings = 0;
  DWORD callerIdFlags = LINECALLPARTYID_UNKNOWN;
  std::string callerId, callerIdName;
  DWORD monitorDigits = 0, monitorMedia = 0;
  bool generating = false;
  bool dropping = false;  // hung up by the application: no more reports of its own
};

struct AtModemProvider::Port {
  DWORD index = 0;
  AtModemLineConfig cfg;
  bool probeOnly = false;  // from the Probe list: a line only if a modem answers
  HANDLE handle = 0;
  int fd = -1;
  bool ready = false;
  bool handedOut = false;  // the data stream belongs to the holder of a handle
  bool online = false;     // a data call is connected: the modem passes data, not commands
  std::unique_ptr<QSocketNotifier> notifier;
  std::unique_ptr<QTimer> retry, commandTimer, ringTimer;
  std::unique_ptr<QTimer> watch;  // looks for a hang-up while the data stream is handed out
  QObject context;                // for deferred work on the port, whatever becomes of the device
  int silent = 0;                 // commands in a row without a byte of answer
  std::string rx;
  bool dle = false;
  struct Command {
    std::string text;
    DWORD timeoutMs;
    std::function<void(const std::string&)> done;
    bool voiceEnd = false;  // the order that ends a voice transfer, sent as it is
    DWORD guardMs = 0;      // an escape: sent as it is after this much silence
  };
  std::deque<Command> queue;
  bool busy = false;  // the front command is under way
  DWORD call = 0;
  std::vector<std::pair<std::string, std::string>> callerId;  // reports before the call was known
  std::vector<BYTE> devConfig;
  termios settings{};  // the line settings of the provider, restored on take-back
  // Voice data: during AT+VTX the provider's commands wait; during AT+VRX
  // (and until its <DLE><ETX>) what the modem sends is samples.
  enum VoiceData { vdNone, vdTx, vdRx, vdRxEnding };
  VoiceData voiceData = vdNone;
  bool skipLf = false;  // the LF of the CONNECT before the samples
  VoiceDecoder decoder;
  std::shared_ptr<AtVoiceChannel> voice = std::make_shared<AtVoiceChannel>();
  std::shared_ptr<AtVoiceDriver> waveOut, waveIn;
  int waveOutToken = -1, waveInToken = -1;
};

AtModemProvider::AtModemProvider() = default;
AtModemProvider::~AtModemProvider() = default;

bool AtModemProvider::Configure(const std::vector<AtModemLineConfig>& lines) {
  if (running_) return false;
  config_ = lines;
  configured_ = !lines.empty();
  return true;
}

bool AtModemProvider::SetEnabled(bool enabled) {
  if (running_) return false;
  enabled_ = enabled;
  return true;
}

std::vector<AtModemLineConfig> AtModemProvider::Lines() const {
  if (!running_) return config_;
  std::vector<AtModemLineConfig> out;
  for (auto& p : ports_) out.push_back(p->cfg);
  return out;
}

bool AtModemProvider::Ready(DWORD line) const { return line < ports_.size() && ports_[line]->ready; }

std::string AtModemProvider::ProviderName() const { return "Corvane AT modem provider"; }

void AtModemProvider::ReadRegistry() {
  using namespace core;
  config_.clear();
  HKEY key = 0;
  if (RegOpenKeyEx(HKEY_LOCAL_MACHINE, kModemsKey, 0, KEY_READ, &key) != 0) return;
  std::vector<std::string> names;
  RegEnumKeys(key, names);
  RegCloseKey(key);
  for (const std::string& n : names) {
    const std::string sub = std::string(kModemsKey) + "\\" + n;
    auto port = RegReadString(HKEY_LOCAL_MACHINE, sub, "Port");
    if (!port || port->empty()) continue;
    AtModemLineConfig c;
    c.port = *port;
    auto str = [&](const char* value, std::string& field) {
      if (auto s = RegReadString(HKEY_LOCAL_MACHINE, sub, value)) field = *s;
    };
    str("Name", c.name);
    str("Number", c.number);
    str("Init", c.init);
    str("CallerID", c.callerIdCommand);
    str("AnswerMode", c.answerMode);
    str("Dial", c.dialCommand);
    if (auto s = RegReadString(HKEY_LOCAL_MACHINE, sub, "PickUp")) c.pickUpCommand = *s;
    str("Hangup", c.hangupCommand);
    str("Digits", c.digitCommand);
    str("VoiceCoding", c.voiceCoding);
    str("VoicePlay", c.voicePlayCommand);
    str("VoiceRecord", c.voiceRecordCommand);
    str("Escape", c.escapeSequence);
    if (auto d = ReadNumber(sub, "EscapeGuard")) c.escapeGuardMs = *d;
    if (auto s = RegReadString(HKEY_LOCAL_MACHINE, sub, "VoiceFormat")) c.voiceFormatCommand = *s;
    if (auto s = RegReadString(HKEY_LOCAL_MACHINE, sub, "Voice")) c.voiceCommand = *s;
    if (auto d = ReadNumber(sub, "MediaModes")) c.mediaModes = *d;
    if (auto d = ReadNumber(sub, "BaudRate")) c.baudRate = *d;
    if (auto d = ReadNumber(sub, "AnswerDelay")) c.answerDelayMs = *d;
    if (auto d = ReadNumber(sub, "RingTimeout")) c.ringTimeoutMs = *d;
    config_.push_back(c);
  }
}

void AtModemProvider::Start(ProviderEvents& events) {
  Stop();
  events_ = &events;
  running_ = true;
  if (!enabled_) return;
  if (!configured_) ReadRegistry();
  std::vector<std::pair<AtModemLineConfig, bool>> wanted;
  for (auto& c : config_) wanted.push_back({c, false});
  if (!configured_)
    if (auto probe = core::RegReadString(core::HKEY_LOCAL_MACHINE, kModemsKey, "Probe")) {
      size_t at = 0;
      while (at <= probe->size()) {
        size_t semi = probe->find(';', at);
        std::string path = Trim(probe->substr(at, semi == std::string::npos ? std::string::npos : semi - at));
        at = semi == std::string::npos ? probe->size() + 1 : semi + 1;
        if (path.empty()) continue;
        AtModemLineConfig c;
        c.port = path;
        wanted.push_back({c, true});
      }
    }
  for (auto& [cfg, probeOnly] : wanted) {
    auto port = std::make_unique<Port>();
    port->cfg = cfg;
    port->probeOnly = probeOnly;
    port->devConfig = DefaultModemConfig(cfg.baudRate);
    Port& p = *port;
    // The wave streams ask for the start and end of a transfer from their
    // threads; the modem is the GUI thread's.
    std::weak_ptr<AtVoiceChannel> channel = p.voice;
    p.voice->request = [this, channel](uint64_t session, bool start) {
      PostToGuiThread([this, channel, session, start] {
        auto c = channel.lock();
        if (!c || !running_) return;
        for (auto& q : ports_) {
          if (q->voice != c) continue;
          {
            std::lock_guard lock(c->mutex);
            if (c->session != session) return;
          }
          if (start)
            StartVoice(*q, session);
          else
            EndVoice(*q);
        }
      });
    };
    TryOpen(p);
    if (probeOnly && !p.ready) continue;  // no modem there
    p.index = DWORD(ports_.size());
    ports_.push_back(std::move(port));
    if (!p.ready) Retry(p);
  }
}

// The device is looked for every half second until it opens and answers.
void AtModemProvider::Retry(Port& p) {
  if (!p.retry) {
    p.retry = std::make_unique<QTimer>();
    QObject::connect(p.retry.get(), &QTimer::timeout, [this, &p] {
      TryOpen(p);
      if (p.ready) p.retry->stop();
    });
  }
  p.retry->setInterval(500);
  p.retry->start();
}

// The modem went away (unplugged, reset, switched off): its call ends as
// on a lost line, the applications lose the line (LINE_CLOSE), the device
// is released and looked for again.
void AtModemProvider::Lost(Port& p) {
  if (!p.ready) return;
  p.ready = false;
  p.handedOut = false;
  // Lost may come from the notifier's own signal.
  p.notifier->setEnabled(false);
  p.notifier.release()->deleteLater();
  p.commandTimer->stop();
  p.ringTimer->stop();
  p.watch->stop();
  {
    // A wave stream open on the call plays into nothing and records
    // silence from now on; it must not write to the descriptor's number.
    std::lock_guard lock(p.voice->mutex);
    p.voice->fd = -1;
    p.voice->callReady = false;
    p.voice->active = false;
    p.voice->pending.clear();
  }
  p.voiceData = Port::vdNone;
  p.skipLf = false;
  p.online = false;  // a new modem starts in command state
  core::CloseHandle(p.handle);
  p.handle = 0;
  p.fd = -1;
  p.rx.clear();
  p.dle = false;
  p.silent = 0;
  std::deque<Port::Command> pending;
  pending.swap(p.queue);
  p.busy = false;
  if (Call* call = FindCall(p.call)) Disconnect(*call, LINEDISCONNECTMODE_UNAVAIL);
  // What waited for an answer learns that none comes.
  for (auto& c : pending)
    if (c.done) c.done("");
  p.queue.clear();
  // The layer drops the calls of the applications that had the line open;
  // one that nobody owned ends here.
  if (events_) events_->LineClosed(p.index);
  if (Call* call = FindCall(p.call)) SetState(*call, LINECALLSTATE_IDLE);
  p.callerId.clear();
  Retry(p);
}

// While a program holds the data stream the provider does not read the
// device, but a hang-up on it still means the modem is gone.
void AtModemProvider::CheckHandedOut(Port& p) {
  if (!p.ready || !p.handedOut) return;
  pollfd pf{p.fd, 0, 0};
  if (::poll(&pf, 1, 0) > 0 && (pf.revents & (POLLHUP | POLLERR | POLLNVAL))) Lost(p);
}

void AtModemProvider::Stop() {
  for (auto& p : ports_) {
    // A modem still off hook goes on hook before the port closes.
    const Call* call = FindCall(p->call);
    const bool offHook = call && call->state != LINECALLSTATE_OFFERING && call->state != LINECALLSTATE_IDLE;
    {
      // The wave streams write no more.
      std::lock_guard lock(p->voice->mutex);
      p->voice->fd = -1;
      p->voice->callReady = false;
      p->voice->active = false;
      p->voice->request = nullptr;
    }
    if (p->ready && (offHook || p->busy)) {
      if (p->handedOut) tcsetattr(p->fd, TCSANOW, &p->settings);
      if (p->voiceData == Port::vdTx) ::write(p->fd, "\x10\x03", 2);
      if (p->voiceData == Port::vdRx) ::write(p->fd, "\x10!", 2);
      if (p->online) {
        // The escape between its guard times, then the hang-up.
        std::this_thread::sleep_for(std::chrono::milliseconds(p->cfg.escapeGuardMs));
        ::write(p->fd, p->cfg.escapeSequence.data(), p->cfg.escapeSequence.size());
        std::this_thread::sleep_for(std::chrono::milliseconds(p->cfg.escapeGuardMs));
      } else {
        ::write(p->fd, "\r", 1);
      }
      std::string result;
      Transact(p->fd, p->cfg.hangupCommand, 1000, result);
    }
    p->notifier.reset();
    p->watch.reset();
    p->retry.reset();
    p->commandTimer.reset();
    p->ringTimer.reset();
    if (p->waveOutToken >= 0) wave::UnregisterWaveDriver(p->waveOutToken);
    if (p->waveInToken >= 0) wave::UnregisterWaveDriver(p->waveInToken);
    if (p->handle) core::CloseHandle(p->handle);
  }
  ports_.clear();
  calls_.clear();
  events_ = nullptr;
  running_ = false;
}

// Opens the device and sets the modem up: init string, no echo, verbose
// results; then what is not configured is asked (ATI, AT+FCLASS=?), and
// caller ID reports are turned on.
void AtModemProvider::TryOpen(Port& p) {
  if (p.ready) return;
  HANDLE h = comm::OpenCommDevice(p.cfg.port);
  if (h == core::INVALID_HANDLE_VALUE) return;
  comm::DCB dcb{};
  dcb.DCBlength = sizeof dcb;
  comm::GetCommState(h, &dcb);
  dcb.BaudRate = p.cfg.baudRate;
  dcb.ByteSize = 8;
  dcb.Parity = comm::NOPARITY;
  dcb.StopBits = comm::ONESTOPBIT;
  dcb.fBinary = 1;
  dcb.fDtrControl = comm::DTR_CONTROL_ENABLE;
  dcb.fRtsControl = comm::RTS_CONTROL_HANDSHAKE;
  dcb.fOutxCtsFlow = 1;
  comm::SetCommState(h, &dcb);
  const int fd = core::LookupHandle(h)->Fd();
  tcflush(fd, TCIOFLUSH);
  std::string result;
  const DWORD t = p.cfg.commandTimeoutMs;
  // A modem answers at once; a device without one (or one switched off)
  // keeps the wait short, and is asked again less often.
  bool ok = Transact(fd, "AT", std::min<DWORD>(t, 1000), result) && result == "OK";
  if (ok && !p.cfg.init.empty()) ok = Transact(fd, p.cfg.init, t, result) && result == "OK";
  if (ok) ok = Transact(fd, "ATE0V1Q0", t, result) && result == "OK";
  if (!ok) {
    core::CloseHandle(h);
    if (p.retry) p.retry->setInterval(5000);
    return;
  }
  if (p.cfg.name.empty()) {
    std::vector<std::string> info;
    if (Transact(fd, "ATI", t, result, &info) && result == "OK" && !info.empty()) p.cfg.name = info.front();
    if (p.cfg.name.empty()) p.cfg.name = "Modem on " + p.cfg.port;
  }
  if (!p.cfg.mediaModes || !p.cfg.voiceCommand) {
    std::vector<std::string> info;
    std::vector<std::string> classes;
    if (Transact(fd, "AT+FCLASS=?", t, result, &info) && result == "OK")
      for (const std::string& l : info) {
        size_t at = 0;
        while (at <= l.size()) {
          size_t comma = l.find(',', at);
          classes.push_back(Trim(l.substr(at, comma == std::string::npos ? std::string::npos : comma - at)));
          at = comma == std::string::npos ? l.size() + 1 : comma + 1;
        }
      }
    auto has = [&](const char* c) { return std::find(classes.begin(), classes.end(), c) != classes.end(); };
    if (!p.cfg.mediaModes) {
      DWORD m = LINEMEDIAMODE_INTERACTIVEVOICE | LINEMEDIAMODE_AUTOMATEDVOICE;
      if (classes.empty() || has("0")) m |= LINEMEDIAMODE_DATAMODEM;
      if (has("1") || has("1.0") || has("2") || has("2.0")) m |= LINEMEDIAMODE_G3FAX;
      p.cfg.mediaModes = m;
    }
    if (!p.cfg.voiceCommand) p.cfg.voiceCommand = has("8") ? "AT+FCLASS=8" : "";
  }
  const std::string voiceCommand = p.cfg.voiceCommand.value_or("");
  if (!voiceCommand.empty() && !p.cfg.voiceFormatCommand) {
    // The best coding the modem lists at 8000 samples a second.
    std::vector<std::string> info;
    int best = 0;
    if (Transact(fd, voiceCommand, t, result) && result == "OK" && Transact(fd, "AT+VSM=?", t, result, &info) &&
        result == "OK")
      for (std::string l : info) {
        if (Upper(l).compare(0, 5, "+VSM:") == 0) l = Trim(l.substr(5));
        const size_t q1 = l.find('"'), q2 = q1 == std::string::npos ? q1 : l.find('"', q1 + 1);
        if (q2 == std::string::npos || l.find("8000", q2) == std::string::npos) continue;
        const std::string id = Trim(l.substr(0, l.find(',')));
        const std::string name = Upper(l.substr(q1 + 1, q2 - q1 - 1));
        const std::string rest = l.substr(q2 + 1);
        const size_t digits = rest.find_first_not_of(", ");
        const int bits = digits == std::string::npos ? 0 : std::atoi(rest.c_str() + digits);
        if (id.empty() || id.find_first_not_of("0123456789") != std::string::npos) continue;
        auto is = [&](const char* word) { return name.find(word) != std::string::npos; };
        int score = 0;
        const char* coding = "u8";
        if (is("LINEAR") && bits == 16 && !is("UNSIGNED")) score = 4, coding = "s16";
        else if ((is("ULAW") || is("U-LAW")) && bits == 8) score = 3, coding = "ulaw";
        else if ((is("ALAW") || is("A-LAW")) && bits == 8) score = 3, coding = "alaw";
        else if (is("UNSIGNED") && bits == 8) score = 2, coding = "u8";
        if (score > best) {
          best = score;
          p.cfg.voiceFormatCommand = "AT+VSM=" + id + ",8000";
          p.cfg.voiceCoding = coding;
        }
      }
    Transact(fd, "AT+FCLASS=0", t, result);
    if (!p.cfg.voiceFormatCommand) p.cfg.voiceFormatCommand = "";  // the modem's own, coded as voiceCoding says
  }
  if (!p.cfg.callerIdCommand.empty() && !(Transact(fd, p.cfg.callerIdCommand, t, result) && result == "OK"))
    p.cfg.callerIdCommand.clear();  // the modem does not report caller ID
  p.handle = h;
  p.fd = fd;
  tcgetattr(fd, &p.settings);
  p.notifier = std::make_unique<QSocketNotifier>(fd, QSocketNotifier::Read);
  QObject::connect(p.notifier.get(), &QSocketNotifier::activated, [this, &p] { OnReadable(p); });
  p.commandTimer = std::make_unique<QTimer>();
  p.commandTimer->setSingleShot(true);
  QObject::connect(p.commandTimer.get(), &QTimer::timeout, [this, &p] {
    if (++p.silent >= kSilentCommands)
      Lost(p);  // not a byte back for a while: the modem is not there any more
    else
      Finish(p, "");
  });
  p.ringTimer = std::make_unique<QTimer>();
  p.ringTimer->setSingleShot(true);
  QObject::connect(p.ringTimer.get(), &QTimer::timeout, [this, &p] { RingTimedOut(p); });
  {
    std::lock_guard lock(p.voice->mutex);
    p.voice->fd = fd;
    p.voice->coding = ParseVoiceCoding(p.cfg.voiceCoding).value_or(VoiceCoding::Unsigned8);
  }
  if (!voiceCommand.empty() && !p.waveOut) {
    const std::string name = p.cfg.name.substr(0, 20);
    p.waveOut = std::make_shared<AtVoiceDriver>(wave::WaveDirection::Out, name + " voice out", p.voice);
    p.waveIn = std::make_shared<AtVoiceDriver>(wave::WaveDirection::In, name + " voice in", p.voice);
    p.waveOutToken = wave::RegisterWaveDriver(wave::WaveDirection::Out, p.waveOut);
    p.waveInToken = wave::RegisterWaveDriver(wave::WaveDirection::In, p.waveIn);
  }
  p.watch = std::make_unique<QTimer>();
  p.watch->setInterval(500);
  QObject::connect(p.watch.get(), &QTimer::timeout, [this, &p] { CheckHandedOut(p); });
  p.silent = 0;
  p.rx.clear();
  p.dle = false;
  p.queue.clear();
  p.busy = false;
  p.ready = true;
}

DWORD AtModemProvider::LineCount() const { return DWORD(ports_.size()); }

LineDeviceInfo AtModemProvider::LineInfo(DWORD line) const {
  const Port& p = *ports_[line];
  LineDeviceInfo info;
  info.name = p.cfg.name.empty() ? "Modem on " + p.cfg.port : p.cfg.name;
  info.address = p.cfg.number;
  info.switchInfo = "AT modem on " + p.cfg.port;
  info.permanentId = 0x1000 + line;
  info.mediaModes = LINEMEDIAMODE_UNKNOWN |
                    p.cfg.mediaModes.value_or(LINEMEDIAMODE_INTERACTIVEVOICE | LINEMEDIAMODE_AUTOMATEDVOICE |
                                              LINEMEDIAMODE_DATAMODEM | LINEMEDIAMODE_G3FAX);
  const bool voice = !p.cfg.voiceCommand.value_or("").empty();
  info.monitorDigitModes = voice ? DWORD(LINEDIGITMODE_DTMF) : 0;
  info.generateDigitModes = voice ? DWORD(LINEDIGITMODE_DTMF) : 0;
  info.callerIdFlags = p.cfg.callerIdCommand.empty()
                           ? 0
                           : LINECALLPARTYID_ADDRESS | LINECALLPARTYID_NAME | LINECALLPARTYID_BLOCKED |
                                 LINECALLPARTYID_OUTOFAREA | LINECALLPARTYID_UNKNOWN;
  info.maxRate = p.cfg.baudRate;
  info.callFeatures = LINECALLFEATURE_ANSWER | LINECALLFEATURE_DROP | LINECALLFEATURE_SETCALLPARAMS |
                      LINECALLFEATURE_MONITORMEDIA |
                      (voice ? LINECALLFEATURE_GENERATEDIGITS | LINECALLFEATURE_MONITORDIGITS : 0);
  info.deviceClasses = {"tapi/line", "comm", "comm/datamodem"};
  if (p.waveOut) info.deviceClasses.insert(info.deviceClasses.end(), {"wave/out", "wave/in"});
  return info;
}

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
  call.state = state;
  if (state == LINECALLSTATE_IDLE && call.line < ports_.size() && ports_[call.line]->call == call.id) {
    ports_[call.line]->call = 0;
    ports_[call.line]->callerId.clear();
  }
  if (call.line < ports_.size()) UpdateVoiceReady(*ports_[call.line]);
  if (events_) events_->CallState(call.id, state, mode);
}

// The wave devices open while a voice call is connected in the voice
// command set and the modem's data stream is the provider's.
void AtModemProvider::UpdateVoiceReady(Port& p) {
  const Call* c = FindCall(p.call);
  const bool ready = p.ready && !p.handedOut && c && c->voiceMode && c->state == LINECALLSTATE_CONNECTED;
  std::lock_guard lock(p.voice->mutex);
  p.voice->callReady = ready;
}

// A wave stream opened: the coding, then AT+VTX or AT+VRX. The stream
// plays into nothing or records silence when the modem refuses.
void AtModemProvider::StartVoice(Port& p, uint64_t session) {
  bool tx;
  {
    std::lock_guard lock(p.voice->mutex);
    if (!p.voice->streamOpen) return;
    tx = p.voice->tx;
  }
  const Call* call = FindCall(p.call);
  // (The end of an earlier transfer may still be under way: these commands follow it.)
  if (!call || call->state != LINECALLSTATE_CONNECTED || !call->voiceMode || p.handedOut ||
      p.voiceData == Port::vdTx || p.voiceData == Port::vdRx)
    return;
  const std::string format = p.cfg.voiceFormatCommand.value_or("");
  if (!format.empty()) Send(p, format, p.cfg.commandTimeoutMs, {});
  Send(p, tx ? p.cfg.voicePlayCommand : p.cfg.voiceRecordCommand, p.cfg.commandTimeoutMs,
       [this, &p, session, tx](const std::string& r) {
         if (r.compare(0, 7, "CONNECT") != 0) return;
         p.voiceData = tx ? Port::vdTx : Port::vdRx;
         p.skipLf = !tx;
         p.dle = false;
         bool open;
         {
           std::lock_guard lock(p.voice->mutex);
           p.decoder.Reset(p.voice->coding);
           open = p.voice->session == session && p.voice->streamOpen;
           if (open) {
             p.voice->active = true;
             p.voice->WritePending();
           }
         }
         if (!open) EndVoice(p);  // closed before the modem was ready
       });
}

// The transfer under way ends: what is left of the sound and <DLE><ETX>
// after AT+VTX (OK follows once it has played), <DLE><!> during AT+VRX
// (<DLE><ETX> and OK follow). Other commands wait for that OK.
void AtModemProvider::EndVoice(Port& p) {
  if (p.voiceData != Port::vdTx && p.voiceData != Port::vdRx) return;
  Port::Command end;
  end.voiceEnd = true;
  if (p.voiceData == Port::vdTx) {
    std::lock_guard lock(p.voice->mutex);
    p.voice->active = false;
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(1);
    for (;;) {
      p.voice->WritePending();
      if (p.voice->pending.empty() || std::chrono::steady_clock::now() > until) break;
      pollfd w{p.fd, POLLOUT, 0};
      ::poll(&w, 1, 20);
    }
    p.voice->pending.clear();
    p.voiceData = Port::vdNone;
    end.text = {DLE, ETX};
    end.timeoutMs = p.cfg.commandTimeoutMs + 3000;  // the modem's buffer plays first
  } else {
    {
      std::lock_guard lock(p.voice->mutex);
      p.voice->active = false;
    }
    p.voiceData = Port::vdRxEnding;
    end.text = {DLE, '!'};
    end.timeoutMs = p.cfg.commandTimeoutMs;
  }
  p.queue.insert(p.queue.begin() + (p.busy ? 1 : 0), std::move(end));
  SendNext(p);
}

void AtModemProvider::Disconnect(Call& call, DWORD mode) {
  if (call.state == LINECALLSTATE_IDLE || call.state == LINECALLSTATE_DISCONNECTED) return;
  if (call.generating && events_) {
    call.generating = false;
    events_->GenerateDone(call.id, LINEGENERATETERM_CANCEL);
  }
  SetState(call, LINECALLSTATE_DISCONNECTED, mode);
}

// Commands go one at a time; each waits for its final result code (""
// when none came in time).
void AtModemProvider::Send(Port& p, const std::string& command, DWORD timeoutMs,
                           std::function<void(const std::string&)> done) {
  p.queue.push_back({command, timeoutMs, std::move(done)});
  if (!p.busy) SendNext(p);
}

void AtModemProvider::SendNext(Port& p) {
  if (p.busy || p.queue.empty() || !p.ready || p.handedOut) return;
  if (p.voiceData == Port::vdTx || p.voiceData == Port::vdRx) return;  // after the transfer
  p.busy = true;
  const Port::Command& front = p.queue.front();
  if (front.guardMs) {
    // Silence, the escape, and the modem's OK after its own guard time.
    p.commandTimer->start(int(front.guardMs + front.timeoutMs));
    QTimer::singleShot(int(front.guardMs), p.notifier.get(), [&p] {
      if (!p.busy || p.queue.empty() || !p.queue.front().guardMs) return;
      const std::string& escape = p.queue.front().text;
      ::write(p.fd, escape.data(), escape.size());
    });
    return;
  }
  const std::string text = front.text + (front.voiceEnd ? "" : "\r");
  const ssize_t written = ::write(p.fd, text.data(), text.size());
  if (written != ssize_t(text.size())) {
    if (written < 0 && (errno == EIO || errno == ENXIO || errno == ENODEV || errno == EPIPE || errno == EBADF)) {
      // The device is gone; the command stays under way until Lost ends
      // it, outside the request that sent it.
      QTimer::singleShot(0, &p.context, [this, &p] { Lost(p); });
      return;
    }
    Finish(p, "");
    return;
  }
  p.commandTimer->start(int(p.queue.front().timeoutMs));
}

void AtModemProvider::Finish(Port& p, const std::string& result) {
  if (!p.busy) return;
  p.busy = false;
  p.commandTimer->stop();
  auto done = std::move(p.queue.front().done);
  p.queue.pop_front();
  if (done) done(result);
  SendNext(p);
}

void AtModemProvider::OnReadable(Port& p) {
  char buf[512];
  ssize_t n = ::read(p.fd, buf, sizeof buf);
  if (n <= 0) {
    if (n == 0 || (errno != EAGAIN && errno != EINTR)) Lost(p);  // the device went away
    return;
  }
  p.silent = 0;
  std::vector<int16_t> samples;
  for (ssize_t i = 0; i < n && !p.handedOut; ++i) {
    const char c = buf[i];
    if (p.voiceData == Port::vdRx || p.voiceData == Port::vdRxEnding) {
      VoiceByte(p, c, samples);
    } else if (p.dle) {
      p.dle = false;
      OnDle(p, c);
    } else if (c == DLE) {
      p.dle = true;
    } else if (c == '\r' || c == '\n') {
      std::string line = Trim(p.rx);
      p.rx.clear();
      if (!line.empty()) OnLine(p, line);
    } else if (p.rx.size() < 512) {
      p.rx += c;
    }
  }
  if (samples.empty()) return;
  std::lock_guard lock(p.voice->mutex);
  if (!p.voice->active) return;
  auto& r = p.voice->received;
  r.insert(r.end(), samples.begin(), samples.end());
  // A stream that stalls loses the oldest sound.
  if (r.size() > kAtVoiceMaxReceived) r.erase(r.begin(), r.begin() + long(r.size() - kAtVoiceMaxReceived));
}

// A byte of what the modem records: DLE-shielded samples, with reports
// (digits, tones) among them, up to <DLE><ETX>.
void AtModemProvider::VoiceByte(Port& p, char c, std::vector<int16_t>& samples) {
  if (p.skipLf) {
    p.skipLf = false;
    if (c == '\n') return;
  }
  if (p.dle) {
    p.dle = false;
    if (c == ETX) {
      p.voiceData = Port::vdNone;
      p.rx.clear();
      std::lock_guard lock(p.voice->mutex);
      p.voice->active = false;
      return;
    }
    if (c != DLE) {
      OnDle(p, c);
      return;
    }
  } else if (c == DLE) {
    p.dle = true;
    return;
  }
  int16_t s;
  if (p.voiceData == Port::vdRx && p.decoder.Byte(uint8_t(c), s)) samples.push_back(s);
}

// DLE-shielded reports of the voice command set: digits, fax calling tone,
// busy and dial tone (the far end has gone).
void AtModemProvider::OnDle(Port& p, char code) {
  Call* call = FindCall(p.call);
  if (!call || !events_) return;
  if (std::strchr("0123456789*#ABCD", code)) {
    events_->MonitorDigit(call->id, code, LINEDIGITMODE_DTMF);
  } else if (code == 'c') {
    events_->MonitorMedia(call->id, LINEMEDIAMODE_G3FAX);
  } else if (code == 'b' && call->state == LINECALLSTATE_CONNECTED) {
    Disconnect(*call, LINEDISCONNECTMODE_NORMAL);
  } else if (code == 'd' && call->state == LINECALLSTATE_CONNECTED) {
    Disconnect(*call, LINEDISCONNECTMODE_NORMAL);
  }
}

void AtModemProvider::OnLine(Port& p, const std::string& line) {
  const std::string u = Upper(line);
  if (u == "RING") {
    OnRing(p);
    return;
  }
  // Caller ID: "NAME = value" (spaces optional).
  const size_t eq = line.find('=');
  if (eq != std::string::npos) {
    const std::string name = Upper(Trim(line.substr(0, eq)));
    if (name == "DATE" || name == "TIME" || name == "NMBR" || name == "NAME" || name == "MESG" ||
        name == "DDN_NMBR") {
      OnCallerIdField(p, name, Trim(line.substr(eq + 1)));
      return;
    }
  }
  if (!IsFinal(u)) return;  // information lines
  if (p.busy) {
    Finish(p, u);
    return;
  }
  // Unsolicited: the state of the call changes.
  Call* call = FindCall(p.call);
  if (!call) return;
  if (u == "VCON") {
    if (!call->incoming && call->state != LINECALLSTATE_CONNECTED && call->state != LINECALLSTATE_DISCONNECTED)
      SetState(*call, LINECALLSTATE_CONNECTED);
  } else if (u != "OK" && u != "ERROR" && u.compare(0, 7, "CONNECT") != 0) {
    Disconnect(*call, DisconnectMode(u));
  }
}

void AtModemProvider::OnRing(Port& p) {
  if (!events_) return;
  Call* call = FindCall(p.call);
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
  p.ringTimer->start(int(p.cfg.ringTimeoutMs));
}

void AtModemProvider::RingTimedOut(Port& p) {
  Call* call = FindCall(p.call);
  if (call && call->incoming && call->state == LINECALLSTATE_OFFERING) SetState(*call, LINECALLSTATE_IDLE);
}

void AtModemProvider::OnCallerIdField(Port& p, const std::string& name, const std::string& value) {
  p.callerId.push_back({name, value});
  Call* call = FindCall(p.call);
  if (call && call->incoming && call->state == LINECALLSTATE_OFFERING) ApplyCallerId(p, *call);
}

void AtModemProvider::ApplyCallerId(Port& p, Call& call) {
  if (p.callerId.empty()) return;
  std::string number, name;
  bool withheld = false, outOfArea = false;
  for (auto& [field, value] : p.callerId) {
    if (field == "NMBR" || field == "DDN_NMBR") {
      if (value == "P") withheld = true;
      else if (value == "O") outOfArea = true;
      else number = value;
    } else if (field == "NAME") {
      if (value == "P") withheld = true;
      else if (value == "O") outOfArea = true;
      else name = value;
    }
  }
  p.callerId.clear();
  DWORD flags = 0;
  if (!number.empty()) flags |= LINECALLPARTYID_ADDRESS;
  if (!name.empty()) flags |= LINECALLPARTYID_NAME;
  if (!flags) flags = withheld ? DWORD(LINECALLPARTYID_BLOCKED) : outOfArea ? DWORD(LINECALLPARTYID_OUTOFAREA) : 0;
  if (!flags) return;  // only the date and time
  call.callerIdFlags = flags;
  call.callerId = number;
  call.callerIdName = name;
  if (events_) events_->CallInfoChanged(call.id, LINECALLINFOSTATE_CALLERID);
}

LONG AtModemProvider::MakeCall(DWORD requestId, DWORD line, const std::string& dest, const LINECALLPARAMS& params,
                               DWORD* callOut) {
  if (line >= ports_.size()) return LINEERR_BADDEVICEID;
  Port& p = *ports_[line];
  if (!p.ready) return LINEERR_RESOURCEUNAVAIL;
  if (p.call) return LINEERR_CALLUNAVAIL;
  std::string number;
  bool more = false;
  if (!VirtualExchange::ParseDialString(dest, number, &more)) return LINEERR_INVALADDRESS;
  // No number: off hook, waiting for the digits of lineDial; a number
  // ending in ";" is the first part of one.
  const bool pickUp = number.empty();
  if (pickUp && p.cfg.pickUpCommand && p.cfg.pickUpCommand->empty()) return LINEERR_INVALADDRESS;
  const std::string dial = DialPart(dest);
  auto c = std::make_unique<Call>();
  Call& call = *c;
  call.id = nextCall_++;
  call.line = line;
  call.mediaMode = params.dwMediaMode ? params.dwMediaMode : DWORD(LINEMEDIAMODE_INTERACTIVEVOICE);
  call.voice = !(call.mediaMode & LINEMEDIAMODE_DATAMODEM);
  call.bearerMode = params.dwBearerMode ? params.dwBearerMode : DWORD(LINEBEARERMODE_VOICE);
  call.rate = params.dwMaxRate;
  call.dialed = number;
  call.more = pickUp || more;
  calls_[call.id] = std::move(c);
  p.call = call.id;
  *callOut = call.id;
  const std::string voiceCommand = p.cfg.voiceCommand.value_or("");
  call.voiceMode = call.voice && !voiceCommand.empty();
  // The speaker as the device configuration says.
  MODEMDEVCFG cfg{};
  std::memcpy(&cfg, p.devConfig.data(), std::min(sizeof cfg, p.devConfig.size()));
  const DWORD id = call.id;
  Send(p, "ATM" + std::to_string(std::min<DWORD>(cfg.settings.dwSpeakerMode, 3)) + "L" +
              std::to_string(std::min<DWORD>(cfg.settings.dwSpeakerVolume, 2) + 1),
       p.cfg.commandTimeoutMs, {});
  Send(p, call.voiceMode ? voiceCommand : std::string(p.cfg.mediaModes.value_or(0) & LINEMEDIAMODE_DATAMODEM ? "AT+FCLASS=0" : "AT"),
       p.cfg.commandTimeoutMs, {});
  Complete(requestId, 0);
  SetState(call, pickUp ? LINECALLSTATE_DIALTONE : LINECALLSTATE_DIALING);
  // A part of a number keeps the modem in command state, off hook.
  const std::string command = pickUp && p.cfg.pickUpCommand
                                  ? *p.cfg.pickUpCommand
                                  : p.cfg.dialCommand + dial + (call.voice || call.more ? ";" : "");
  const bool complete = !call.more;
  Send(p, command, p.cfg.dialTimeoutMs, [this, id, complete](const std::string& r) { DialResult(id, complete, r); });
  return 0;
}

// The result of a dial command; complete: it dialled the number's last part.
void AtModemProvider::DialResult(DWORD id, bool complete, const std::string& r) {
  Call* call = FindCall(id);
  if (!call || call->dropping || call->state == LINECALLSTATE_IDLE || call->state == LINECALLSTATE_DISCONNECTED)
    return;
  if (r == "OK" && !complete) return;  // the modem waits off hook for the next part
  if (r == "OK" && call->voice) {
    // Dialled; with the voice command set VCON tells when the far end
    // answers, without it nothing will.
    if (call->state == LINECALLSTATE_CONNECTED) return;
    SetState(*call, LINECALLSTATE_PROCEEDING);
    if (!call->voiceMode) SetState(*call, LINECALLSTATE_CONNECTED);
  } else if (r == "VCON" || (r.compare(0, 7, "CONNECT") == 0)) {
    if (!call->voice && r != "VCON") ports_[call->line]->online = true;
    if (r.size() > 8) {
      try {
        call->rate = DWORD(std::stoul(r.substr(8)));
      } catch (...) {
      }
    }
    SetState(*call, LINECALLSTATE_CONNECTED);
  } else {
    Disconnect(*call, r.empty() ? LINEDISCONNECTMODE_NOANSWER : DisconnectMode(r));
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
  if (p.handedOut) return LINEERR_INVALCALLSTATE;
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
  Send(p, p.cfg.dialCommand + DialPart(dest) + (c->voice || more ? ";" : ""), p.cfg.dialTimeoutMs,
       [this, id, more](const std::string& r) { DialResult(id, !more, r); });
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
  p.ringTimer->stop();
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
    if (mode == "voice") Send(p, voiceCommand, p.cfg.commandTimeoutMs, {});
    Send(p, "ATA", p.cfg.dialTimeoutMs, [this, id, requestId](const std::string& r) {
      Call* c = FindCall(id);
      if (!c || c->dropping || c->state == LINECALLSTATE_IDLE) {
        Complete(requestId, LINEERR_INVALCALLSTATE);
        return;
      }
      if (r == "VCON" || r == "OK" || r.compare(0, 7, "CONNECT") == 0) {
        if (!c->voice && r.compare(0, 7, "CONNECT") == 0) {
          ports_[c->line]->online = true;
          if (r.size() > 8) c->rate = DWORD(std::atoi(r.c_str() + 8));
        }
        Complete(requestId, 0);
        SetState(*c, LINECALLSTATE_CONNECTED);
      } else {
        Complete(requestId, LINEERR_OPERATIONFAILED);
        Disconnect(*c, r.empty() ? LINEDISCONNECTMODE_UNAVAIL : DisconnectMode(r));
      }
    });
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
  const bool online = p.online;
  TakeBack(p);
  p.online = false;
  if (p.busy && p.queue.front().voiceEnd) {
    // The end of a voice transfer is under way: the hang-up follows it.
    p.queue.erase(p.queue.begin() + 1, p.queue.end());
  } else if (p.busy) {
    // A dial or answer under way ends with the next character.
    p.commandTimer->stop();
    auto front = std::move(p.queue.front());
    p.queue.clear();
    p.busy = false;
    ::write(p.fd, "\r", 1);
    if (front.done) front.done("NO CARRIER");
  } else {
    p.queue.clear();
  }
  EndVoice(p);  // a voice transfer ends before the modem goes on hook
  if (online) {
    Port::Command escape;
    escape.text = p.cfg.escapeSequence;
    escape.guardMs = p.cfg.escapeGuardMs;
    escape.timeoutMs = p.cfg.escapeGuardMs + 500;
    p.queue.push_back(std::move(escape));
  }
  Send(p, p.cfg.hangupCommand, p.cfg.commandTimeoutMs, [this, &p, done](const std::string& r) {
    if (r == "OK" || !p.ready) {
      done();
      return;
    }
    int bits = TIOCM_DTR;
    ::ioctl(p.fd, TIOCMBIC, &bits);
    QTimer::singleShot(600, &p.context, [this, &p, done] {
      int bits = TIOCM_DTR;
      if (p.ready) ::ioctl(p.fd, TIOCMBIS, &bits);
      Send(p, "AT", p.cfg.commandTimeoutMs, {});
      done();
    });
  });
  if (online) Reinit(p);
}

// The data stream comes back from the holder of the handle: the line
// settings of the provider, and nothing left over of the call's data.
void AtModemProvider::TakeBack(Port& p) {
  if (!p.handedOut) return;
  p.handedOut = false;
  p.watch->stop();
  tcsetattr(p.fd, TCSANOW, &p.settings);
  tcflush(p.fd, TCIFLUSH);
  p.rx.clear();
  p.dle = false;
  p.notifier->setEnabled(true);
  UpdateVoiceReady(p);
  // Not while a data call is on line: the modem would pass the commands on.
  if (!p.online) Reinit(p);
}

// The holder of the handle may have changed the modem's settings (class,
// echo, reports): set them up again.
void AtModemProvider::Reinit(Port& p) {
  if (!p.cfg.init.empty()) Send(p, p.cfg.init, p.cfg.commandTimeoutMs, {});
  Send(p, "ATE0V1Q0", p.cfg.commandTimeoutMs, {});
  if (!p.cfg.callerIdCommand.empty()) Send(p, p.cfg.callerIdCommand, p.cfg.commandTimeoutMs, {});
}

LONG AtModemProvider::Drop(DWORD requestId, DWORD call) {
  Call* c = FindCall(call);
  if (!c) return LINEERR_INVALCALLHANDLE;
  if (c->state == LINECALLSTATE_IDLE) return LINEERR_INVALCALLSTATE;
  Port& p = *ports_[c->line];
  if (!p.ready) {
    // The modem is gone: nothing to hang up.
    Complete(requestId, 0);
    SetState(*c, LINECALLSTATE_IDLE);
    return 0;
  }
  if (c->incoming && c->state == LINECALLSTATE_OFFERING) {
    // Not answered: the modem never went off hook.
    p.ringTimer->stop();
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
  if (c->state != LINECALLSTATE_CONNECTED || p.handedOut || !c->voiceMode) return LINEERR_INVALCALLSTATE;
  if (!(digitMode & LINEDIGITMODE_DTMF)) return LINEERR_INVALDIGITMODE;
  std::string list;
  for (char ch : digits) {
    char d = char(std::toupper(static_cast<unsigned char>(ch)));
    if (!std::strchr("0123456789*#ABCD", d)) continue;
    if (!list.empty()) list += ',';
    list += d;
  }
  c->generating = true;
  const DWORD id = call;
  if (list.empty()) {
    PostToGuiThread([this, id] {
      Call* c = FindCall(id);
      if (c && c->generating && events_) {
        c->generating = false;
        events_->GenerateDone(id, LINEGENERATETERM_DONE);
      }
    });
    return 0;
  }
  Send(p, p.cfg.digitCommand + list, p.cfg.commandTimeoutMs + DWORD(list.size()) * 200,
       [this, id](const std::string& r) {
         Call* c = FindCall(id);
         if (!c || !c->generating || !events_) return;
         c->generating = false;
         events_->GenerateDone(id, r == "OK" ? LINEGENERATETERM_DONE : LINEGENERATETERM_CANCEL);
       });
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
  if (c->incoming) {
    info.callerIdFlags = c->callerIdFlags;
    info.callerId = c->callerId;
    info.callerIdName = c->callerIdName;
    info.calledIdFlags = p.cfg.number.empty() ? DWORD(LINECALLPARTYID_UNKNOWN) : DWORD(LINECALLPARTYID_ADDRESS);
    info.calledId = p.cfg.number;
    info.displayableAddress = c->callerId;
  } else {
    info.callerIdFlags = p.cfg.number.empty() ? DWORD(LINECALLPARTYID_UNKNOWN) : DWORD(LINECALLPARTYID_ADDRESS);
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
    if (p.ready) Hangup(p, [] {});
  }
  calls_.erase(call);
}

LONG AtModemProvider::GetID(DWORD line, DWORD call, const std::string& deviceClass, std::vector<BYTE>& data,
                            DWORD& stringFormat) {
  if (line >= ports_.size()) return LINEERR_BADDEVICEID;
  Port& p = *ports_[line];
  if (deviceClass == "wave/out" || deviceClass == "wave/in") {
    const bool out = deviceClass == "wave/out";
    if (!p.waveOut) return p.ready ? LINEERR_INVALDEVICECLASS : LINEERR_RESOURCEUNAVAIL;
    const int id = wave::WaveDeviceIdOf(out ? wave::WaveDirection::Out : wave::WaveDirection::In,
                                        out ? p.waveOut.get() : p.waveIn.get());
    if (id < 0) return LINEERR_NODEVICE;
    const DWORD v = DWORD(id);
    data.resize(sizeof v);
    std::memcpy(data.data(), &v, sizeof v);
    stringFormat = STRINGFORMAT_BINARY;
    return 0;
  }
  if (deviceClass != "comm/datamodem" && deviceClass != "comm") return LINEERR_INVALDEVICECLASS;
  data.clear();
  if (deviceClass == "comm/datamodem") {
    if (!p.ready) return LINEERR_RESOURCEUNAVAIL;
    HANDLE h = comm::DuplicateCommHandle(p.handle);
    if (h == core::INVALID_HANDLE_VALUE) return LINEERR_RESOURCEUNAVAIL;
    data.resize(sizeof h);
    std::memcpy(data.data(), &h, sizeof h);
    stringFormat = STRINGFORMAT_BINARY;
    if (call && FindCall(call) && FindCall(call)->state != LINECALLSTATE_IDLE) {
      // The call's data stream belongs to the holder now.
      p.handedOut = true;
      p.notifier->setEnabled(false);
      p.watch->start();
      p.commandTimer->stop();
      p.queue.clear();
      p.busy = false;
      p.voiceData = Port::vdNone;
      {
        std::lock_guard lock(p.voice->mutex);
        p.voice->active = false;  // no more samples from the streams
      }
      UpdateVoiceReady(p);
    }
  } else {
    stringFormat = STRINGFORMAT_ASCII;
  }
  data.insert(data.end(), p.cfg.port.begin(), p.cfg.port.end());
  data.push_back(0);
  return 0;
}

LONG AtModemProvider::GetDevConfig(DWORD line, const std::string& deviceClass, std::vector<BYTE>& config) const {
  if (line >= ports_.size()) return LINEERR_BADDEVICEID;
  if (deviceClass != "comm/datamodem") return LINEERR_INVALDEVICECLASS;
  config = ports_[line]->devConfig;
  return 0;
}

// A modem configuration as lineGetDevConfig gives it, with the speaker
// settings changed (they are sent as ATM and ATL before each dial); kept
// whole, and refused when it does not hold together.
LONG AtModemProvider::SetDevConfig(DWORD line, const std::string& deviceClass, const std::vector<BYTE>& config) {
  if (line >= ports_.size()) return LINEERR_BADDEVICEID;
  if (deviceClass != "comm/datamodem") return LINEERR_INVALDEVICECLASS;
  const DWORD size = ModemConfigSize(config);
  if (!size) return LINEERR_INVALPARAM;
  ports_[line]->devConfig.assign(config.begin(), config.begin() + size);
  return 0;
}

AtModemProvider& AtModems() {
  static AtModemProvider* provider = new AtModemProvider;  // lives as long as the layer
  return *provider;
}

}  // namespace corvane::platform::tapi
