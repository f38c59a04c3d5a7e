// The AT modem provider: its lines, the layer's start and stop, the open
// and close of a line, and what lineGetID and the device configuration
// give.
#include "AtModemPrivate.h"

#include <corvane/platform/core/Registry.h>

#include <QSocketNotifier>
#include <QThread>

#include <cstring>

Q_LOGGING_CATEGORY(lcAtModem, "corvane.tapi.atmodem", QtWarningMsg)

namespace corvane::platform::tapi {

using core::HANDLE;

namespace {

constexpr const char* kModemsKey = "SOFTWARE\\Corvane\\Modems";
constexpr int kReleaseDelayMs = 500;

std::optional<DWORD> ReadNumber(const std::string& key, const std::string& name) {
  return core::RegReadNumber(core::HKEY_LOCAL_MACHINE, key, name);
}

}  // namespace

const char* PortStageName(TPortStage stage) {
  static constexpr const char* kNames[] = {"psReleased", "psAbsent",          "psProbing",  "psCommand", "psOnline",
                                           "psPlaying",  "psRecording", "psEndingRecording", "psHandedOut"};
  static_assert(std::size(kNames) == psHandedOut + 1, "one name a stage");
  return stage <= psHandedOut ? kNames[stage] : "?";
}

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

bool AtModemProvider::Ready(DWORD line) const {
  if (line >= ports_.size()) return false;
  const Port& p = *ports_[line];
  return p.Ready() || (p.probed && (p.stage == psReleased || p.stage == psProbing));
}

bool AtModemProvider::FirstLooksDone() const {
  for (auto* list : {&ports_, &listed_})
    for (auto& p : *list)
      if (!p->looked) return false;
  return true;
}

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
    auto opt = [&](const char* value, std::optional<std::string>& field) {
      if (auto s = RegReadString(HKEY_LOCAL_MACHINE, sub, value)) field = *s;
    };
    str("Name", c.name);
    str("Number", c.number);
    str("Init", c.init);
    str("CallerID", c.callerIdCommand);
    str("AnswerMode", c.answerMode);
    str("Dial", c.dialCommand);
    opt("PickUp", c.pickUpCommand);
    str("Hangup", c.hangupCommand);
    str("Digits", c.digitCommand);
    str("VoiceCoding", c.voiceCoding);
    str("VoicePlay", c.voicePlayCommand);
    str("VoiceRecord", c.voiceRecordCommand);
    str("Escape", c.escapeSequence);
    opt("VoiceFormat", c.voiceFormatCommand);
    opt("Voice", c.voiceCommand);
    if (auto d = ReadNumber(sub, "EscapeGuard")) c.escapeGuardMs = *d;
    if (auto d = ReadNumber(sub, "MediaModes")) c.mediaModes = *d;
    if (auto d = ReadNumber(sub, "BaudRate")) c.baudRate = *d;
    if (auto d = ReadNumber(sub, "AnswerDelay")) c.answerDelayMs = *d;
    if (auto d = ReadNumber(sub, "RingTimeout")) c.ringTimeoutMs = *d;
    config_.push_back(c);
  }
}

AtModemProvider::Port* AtModemProvider::NewPort(const AtModemLineConfig& cfg, bool listed) {
  auto port = std::make_unique<Port>();
  Port& p = *port;
  p.provider = this;
  p.cfg = cfg;
  p.listed = listed;
  p.devConfig = DefaultModemConfig(cfg.baudRate);
  for (QTimer* t : {&p.commandTimer, &p.ringTimer, &p.releaseTimer}) t->setSingleShot(true);
  QObject::connect(&p.retry, &QTimer::timeout, [this, &p] {
    if (!p.Held() && Take(p)) Probe(p);
  });
  QObject::connect(&p.commandTimer, &QTimer::timeout, [this, &p] { CommandTimedOut(p); });
  QObject::connect(&p.ringTimer, &QTimer::timeout, [this, &p] { RingTimedOut(p); });
  QObject::connect(&p.lineWatch, &QTimer::timeout, [this, &p] { WatchLines(p); });
  QObject::connect(&p.drainTimer, &QTimer::timeout, [this, &p] { SendNext(p); });
  QObject::connect(&p.releaseTimer, &QTimer::timeout, [this, &p] { Release(p); });
  // The wave streams ask for the start and end of a transfer from their
  // threads; the modem is the GUI thread's.
  std::weak_ptr<AtVoiceChannel> channel = p.voice;
  p.voice->request = [this, channel](uint64_t session, bool start) {
    PostToGuiThread([this, channel, session, start] { VoiceRequest(channel, session, start); });
  };
  auto& list = listed ? listed_ : ports_;
  p.index = listed ? 0 : DWORD(ports_.size());
  list.push_back(std::move(port));
  return &p;
}

// The lines are known at once; each modem is looked at in the background
// (opened, asked, given back), so that a device that does not answer costs
// the application's thread nothing. A port of the Probe list becomes a
// line (LINE_CREATE) once a modem answers there.
void AtModemProvider::Start(ProviderEvents& events) {
  Stop();
  events_ = &events;
  running_ = true;
  if (!enabled_) return;
  if (!configured_) ReadRegistry();
  for (auto& c : config_) NewPort(c, false);
  if (!configured_)
    if (auto probe = core::RegReadString(core::HKEY_LOCAL_MACHINE, kModemsKey, "Probe")) {
      size_t at = 0;
      while (at <= probe->size()) {
        size_t semi = probe->find(';', at);
        std::string path = atparse::Trim(probe->substr(at, semi == std::string::npos ? std::string::npos : semi - at));
        at = semi == std::string::npos ? probe->size() + 1 : semi + 1;
        if (path.empty()) continue;
        AtModemLineConfig c;
        c.port = path;
        NewPort(c, true);
      }
    }
  for (auto& p : ports_) RegisterVoice(*p);
  for (auto& p : ports_)
    if (Take(*p)) {
      Probe(*p);
    } else {
      p->looked = true;
      Retry(*p, 500);
    }
  // A listed port that cannot be opened is no line.
  std::vector<Port*> listed;
  for (auto& p : listed_) listed.push_back(p.get());
  for (Port* p : listed)
    if (Take(*p)) Probe(*p);
    else std::erase_if(listed_, [p](const std::unique_ptr<Port>& q) { return q.get() == p; });
}

void AtModemProvider::Stop() {
  for (auto* list : {&ports_, &listed_})
    for (auto& port : *list) {
      Port& p = *port;
      {
        // The wave streams write no more.
        std::lock_guard lock(p.voice->mutex);
        p.voice->fd = -1;
        p.voice->handle = 0;
        p.voice->callReady = false;
        p.voice->active = false;
        p.voice->request = nullptr;
      }
      const Call* call = CallOf(p);
      const bool offHook = call && call->state != LINECALLSTATE_OFFERING && call->state != LINECALLSTATE_IDLE;
      if (p.Held() && (offHook || p.busy)) {
        // A modem still off hook goes on hook before the port closes: the
        // end of a transfer or the escape first, then the hang-up, without
        // waiting for the answers.
        if (p.stage == psHandedOut) comm::SetCommState(p.handle, &p.settings);
        if (p.stage == psPlaying) Write(p, "\x10\x03");
        if (p.stage == psRecording) Write(p, "\x10!");
        if (call && call->online) {
          QThread::msleep(p.cfg.escapeGuardMs);
          Write(p, p.cfg.escapeSequence);
          QThread::msleep(p.cfg.escapeGuardMs);
        } else {
          Write(p, "\r");
        }
        Write(p, p.cfg.hangupCommand + "\r");
      }
      CloseDevice(p);
      if (p.waveOutToken >= 0) wave::UnregisterWaveDriver(p.waveOutToken);
      if (p.waveInToken >= 0) wave::UnregisterWaveDriver(p.waveInToken);
    }
  ports_.clear();
  listed_.clear();
  calls_.clear();
  events_ = nullptr;
  running_ = false;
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
  // Until the first look has ended, a line offers what a voice modem can.
  const bool voice = !p.cfg.voiceCommand || !p.cfg.voiceCommand->empty();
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

// The first open takes the modem: another program that holds it (its lock
// file names a live process) keeps it, and the open fails as for a line
// that another application owns.
LONG AtModemProvider::OpenLine(DWORD line) {
  if (line >= ports_.size()) return LINEERR_BADDEVICEID;
  Port& p = *ports_[line];
  p.wanted = true;
  p.releaseTimer.stop();
  if (p.Held()) return 0;
  if (Take(p)) {
    Probe(p);
    return 0;
  }
  if (p.lock.Owner()) {
    qCInfo(lcAtModem, "%s: held by process %d", p.cfg.port.c_str(), int(p.lock.Owner()));
    p.wanted = false;
    return LINEERR_ALLOCATED;
  }
  Retry(p, 500);  // not there yet: calls fail until it is
  return 0;
}

// The last close gives the modem back once what it does has ended (the
// hang-up of a call the close dropped), and a moment later, so that an
// application that opens the line briefly (to ask its capabilities) and
// then for good does not set the modem up twice.
void AtModemProvider::CloseLine(DWORD line) {
  if (line >= ports_.size()) return;
  Port& p = *ports_[line];
  p.wanted = false;
  if (p.Held()) p.releaseTimer.start(kReleaseDelayMs);
}

LONG AtModemProvider::GetID(DWORD line, DWORD call, const std::string& deviceClass, std::vector<BYTE>& data,
                            DWORD& stringFormat) {
  if (line >= ports_.size()) return LINEERR_BADDEVICEID;
  Port& p = *ports_[line];
  if (deviceClass == "wave/out" || deviceClass == "wave/in") {
    const bool out = deviceClass == "wave/out";
    if (!p.waveOut) return p.Ready() ? LINEERR_INVALDEVICECLASS : LINEERR_RESOURCEUNAVAIL;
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
    if (!p.Ready()) return LINEERR_RESOURCEUNAVAIL;
    HANDLE h = comm::DuplicateCommHandle(p.handle);
    if (h == core::INVALID_HANDLE_VALUE) return LINEERR_RESOURCEUNAVAIL;
    data.resize(sizeof h);
    std::memcpy(data.data(), &h, sizeof h);
    stringFormat = STRINGFORMAT_BINARY;
    const Call* c = call ? FindCall(call) : nullptr;
    if (c && c->state != LINECALLSTATE_IDLE) HandOut(p);  // the call's data stream belongs to the holder now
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

namespace {
const bool g_embedded = detail::AddEmbeddedProvider(1, []() -> TapiProvider& { return AtModems(); });
}  // namespace

}  // namespace corvane::platform::tapi
