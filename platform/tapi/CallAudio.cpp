// The media thread of the exchange and the per-line signal processing.
#include "CallAudio.h"

#include <corvane/platform/core/Handles.h>

extern "C" {
#include <spandsp.h>
}

#include <fcntl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <chrono>
#include <cmath>
#include <cstring>
#include <deque>
#include <map>
#include <mutex>
#include <thread>

namespace corvane::platform::tapi {

namespace {

constexpr int kFrame = 160;  // 20 ms at 8 kHz

// The handle that lineGetID gives: an open descriptor of the modem's slave.
class ModemHandle : public core::KernelObject {
 public:
  explicit ModemHandle(int fd) : fd_(fd) {}
  ~ModemHandle() override {
    if (fd_ >= 0) ::close(fd_);
  }
  int Fd() const override { return fd_; }
  bool Close() override {
    bool ok = fd_ < 0 || ::close(fd_) == 0;
    fd_ = -1;
    return ok;
  }

 private:
  int fd_;
};

bool MakeRaw(int fd) {
  termios t;
  if (tcgetattr(fd, &t) != 0) return false;
  cfmakeraw(&t);
  return tcsetattr(fd, TCSANOW, &t) == 0;
}

}  // namespace

struct Channel {
  DWORD line = 0;
  int master = -1;
  int keepSlave = -1;  // held open so that the master never sees EIO
  std::string slavePath;
  std::string port;      // link path of an external modem port, or ""
  int pendingEvent = 0;  // AT_CALL_EVENT_* due when the port's call connects
  t31_state_t* t31 = nullptr;
  dtmf_tx_state_t* dtmfTx = nullptr;
  dtmf_rx_state_t* dtmfRx = nullptr;
  modem_connect_tones_rx_state_t* cng = nullptr;
  modem_connect_tones_rx_state_t* ced = nullptr;
  awgn_state_t* noise = nullptr;
  float gain = 1.0f;  // of what the line receives
  int peer = -1;
  bool connected = false;
  std::deque<int16_t> inbound;  // audio from the far end, delay included
  std::string toProgram;        // AT side bytes not yet written to the pty
  bool cts = true;
  std::vector<std::pair<int, std::string>> controls;  // modem control requests, run by the loop
  bool generating = false;
  bool monitorDtmf = false, monitorFax = false;
  bool faxReported = false;
  CallAudio::Engine* engine = nullptr;
};

struct CallAudio::Engine {
  VirtualExchange* exchange = nullptr;
  std::mutex mutex;
  std::map<DWORD, std::unique_ptr<Channel>> channels;
  std::map<std::string, int> noise;  // by number
  int delayFrames = 2;
  std::atomic<bool> running{false};
  std::thread thread;

  void Run();
  void Tick();
  void RunControls(Channel& c);
  void ReadProgram(Channel& c);
  void FlushProgram(Channel& c);
  std::unique_ptr<Channel> Open(DWORD line, int noiseLevel, const std::string& port);
  void PortControl(Channel& c, int op, const std::string& num);
  static void Close(Channel& c);
};

namespace {

int AtTx(at_state_t*, void* user, const uint8_t* buf, size_t len) {
  auto* c = static_cast<Channel*>(user);
  c->toProgram.append(reinterpret_cast<const char*>(buf), len);
  return int(len);
}

int ModemControl(t31_state_t*, void* user, int op, const char* num) {
  auto* c = static_cast<Channel*>(user);
  if (op == AT_MODEM_CONTROL_CTS) {
    c->cts = num != nullptr;
    return 0;
  }
  // Answered from the media loop, never from inside the interpreter.
  std::string arg = op == AT_MODEM_CONTROL_CALL && num ? std::string(num) : std::string();
  if (op == AT_MODEM_CONTROL_DTR) arg = num ? "1" : "0";
  c->controls.emplace_back(op, arg);
  return 0;
}

void DigitsDetected(void* user, const char* digits, int len) {
  auto* c = static_cast<Channel*>(user);
  if (!c->monitorDtmf || !c->engine->exchange) return;
  for (int i = 0; i < len; ++i) c->engine->exchange->ReportDigit(c->line, digits[i], LINEDIGITMODE_DTMF);
}

void FaxTone(void* user, int code, int, int) {
  auto* c = static_cast<Channel*>(user);
  if (code == MODEM_CONNECT_TONES_NONE || !c->monitorFax || c->faxReported || !c->engine->exchange) return;
  c->faxReported = true;
  c->engine->exchange->ReportMedia(c->line, LINEMEDIAMODE_G3FAX);
}

}  // namespace

std::unique_ptr<Channel> CallAudio::Engine::Open(DWORD line, int noiseLevel, const std::string& port) {
  auto c = std::make_unique<Channel>();
  c->line = line;
  c->engine = this;
  c->master = posix_openpt(O_RDWR | O_NOCTTY);
  if (c->master < 0 || grantpt(c->master) != 0 || unlockpt(c->master) != 0) {
    Close(*c);
    return nullptr;
  }
  c->slavePath = ptsname(c->master);
  c->keepSlave = ::open(c->slavePath.c_str(), O_RDWR | O_NOCTTY);
  // A pseudo-terminal starts cooked, with echo: raw at once.
  if (c->keepSlave < 0 || !MakeRaw(c->keepSlave)) {
    Close(*c);
    return nullptr;
  }
  fcntl(c->master, F_SETFL, fcntl(c->master, F_GETFL) | O_NONBLOCK);
  if (!port.empty()) {
    // The link is ours to replace; anything else at that path is left alone.
    struct stat st;
    if (lstat(port.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) ::unlink(port.c_str());
    if (::symlink(c->slavePath.c_str(), port.c_str()) != 0) {
      std::fprintf(stderr, "corvane exchange: cannot make the port %s: %s\n", port.c_str(), std::strerror(errno));
      Close(*c);
      return nullptr;
    }
    c->port = port;
  }
  c->t31 = t31_init(nullptr, AtTx, c.get(), ModemControl, c.get(), nullptr, nullptr);
  t31_set_transmit_on_idle(c->t31, 1);
  c->dtmfTx = dtmf_tx_init(nullptr);
  c->dtmfRx = dtmf_rx_init(nullptr, DigitsDetected, c.get());
  c->cng = modem_connect_tones_rx_init(nullptr, MODEM_CONNECT_TONES_FAX_CNG, FaxTone, c.get());
  c->ced = modem_connect_tones_rx_init(nullptr, MODEM_CONNECT_TONES_FAX_CED_OR_PREAMBLE, FaxTone, c.get());
  if (noiseLevel != 0) c->noise = awgn_init_dbm0(nullptr, 1234567 + int(line), float(noiseLevel));
  return c;
}

void CallAudio::Engine::Close(Channel& c) {
  if (c.t31) t31_free(c.t31);
  if (c.dtmfTx) dtmf_tx_free(c.dtmfTx);
  if (c.dtmfRx) dtmf_rx_free(c.dtmfRx);
  if (c.cng) modem_connect_tones_rx_free(c.cng);
  if (c.ced) modem_connect_tones_rx_free(c.ced);
  if (c.noise) awgn_free(c.noise);
  if (!c.port.empty()) ::unlink(c.port.c_str());
  if (c.keepSlave >= 0) ::close(c.keepSlave);
  if (c.master >= 0) ::close(c.master);
  c = Channel{};
}

// Real time is the rule: the fax programs at both ends keep wall-clock
// timers, so the loop runs one frame every 20 ms on an absolute schedule.
void CallAudio::Engine::Run() {
  using clock = std::chrono::steady_clock;
  auto next = clock::now();
  while (running) {
    {
      std::lock_guard lock(mutex);
      Tick();
    }
    next += std::chrono::milliseconds(20);
    auto now = clock::now();
    if (now - next > std::chrono::milliseconds(200)) next = now;  // after a stall, no burst of catch-up frames
    std::this_thread::sleep_until(next);
  }
}

void CallAudio::Engine::Tick() {
  std::map<DWORD, std::vector<int16_t>> sent;
  for (auto& [line, c] : channels) {
    ReadProgram(*c);
    RunControls(*c);
    int16_t tx[kFrame] = {};
    int n = t31_tx(c->t31, tx, kFrame);
    std::fill(tx + std::max(n, 0), tx + kFrame, int16_t(0));
    int16_t tones[kFrame] = {};
    int t = dtmf_tx(c->dtmfTx, tones, kFrame);
    for (int i = 0; i < t; ++i) tx[i] = saturate(int32_t(tx[i]) + tones[i]);
    if (c->generating && t < kFrame) {
      c->generating = false;
      if (exchange) exchange->ReportDigitsDone(line);
    }
    if (c->connected && c->peer >= 0) sent[DWORD(c->peer)].assign(tx, tx + kFrame);
  }
  for (auto& [line, c] : channels) {
    auto it = sent.find(line);
    if (it != sent.end() && c->connected) c->inbound.insert(c->inbound.end(), it->second.begin(), it->second.end());
    int16_t rx[kFrame] = {};
    for (int i = 0; i < kFrame && !c->inbound.empty(); ++i) {
      rx[i] = c->inbound.front();
      c->inbound.pop_front();
    }
    if (c->gain != 1.0f)
      for (int16_t& s : rx) s = int16_t(std::lround(s * c->gain));
    if (c->noise)
      for (int16_t& s : rx) s = saturate(int32_t(s) + awgn(c->noise));
    t31_rx(c->t31, rx, kFrame);
    if (c->monitorDtmf) dtmf_rx(c->dtmfRx, rx, kFrame);
    if (c->monitorFax) {
      modem_connect_tones_rx(c->cng, rx, kFrame);
      modem_connect_tones_rx(c->ced, rx, kFrame);
    }
    FlushProgram(*c);
  }
}

// What the program wrote, as far as the modem's flow control lets in.
void CallAudio::Engine::ReadProgram(Channel& c) {
  char buf[1024];
  while (c.cts) {
    ssize_t n = ::read(c.master, buf, sizeof(buf));
    if (n <= 0) break;
    t31_at_rx(c.t31, buf, int(n));
  }
}

void CallAudio::Engine::FlushProgram(Channel& c) {
  while (!c.toProgram.empty()) {
    ssize_t n = ::write(c.master, c.toProgram.data(), c.toProgram.size());
    if (n <= 0) break;
    c.toProgram.erase(0, size_t(n));
  }
}

// ATD and ATA go online on the line's connected call; without one the
// modem reports NO CARRIER.
void CallAudio::Engine::RunControls(Channel& c) {
  auto controls = std::move(c.controls);
  c.controls.clear();
  for (auto& [op, num] : controls) {
    if (!c.port.empty()) {
      PortControl(c, op, num);
      continue;
    }
    switch (op) {
      case AT_MODEM_CONTROL_CALL:
        t31_call_event(c.t31, c.connected ? AT_CALL_EVENT_CONNECTED : AT_CALL_EVENT_HANGUP);
        break;
      case AT_MODEM_CONTROL_ANSWER:
        t31_call_event(c.t31, c.connected ? AT_CALL_EVENT_ANSWERED : AT_CALL_EVENT_HANGUP);
        break;
      case AT_MODEM_CONTROL_HANGUP: t31_call_event(c.t31, AT_CALL_EVENT_HANGUP); break;
      default: break;
    }
  }
}

void CallAudio::SetAttenuation(const std::string& number, int db) {
  std::lock_guard lock(engine_->mutex);
  int line = engine_->exchange ? engine_->exchange->FindLine(number) : -1;
  auto it = engine_->channels.find(DWORD(line));
  if (line >= 0 && it != engine_->channels.end()) it->second->gain = std::pow(10.0f, -float(db) / 20.0f);
}

// An external port's modem acts on the exchange itself; the exchange's
// answer comes back through Connected, Ringing and Disconnected.
void CallAudio::Engine::PortControl(Channel& c, int op, const std::string& num) {
  VirtualExchange* ex = exchange;
  DWORD line = c.line;
  Engine* self = this;
  switch (op) {
    case AT_MODEM_CONTROL_CALL:
      c.pendingEvent = AT_CALL_EVENT_CONNECTED;
      PostToGuiThread([ex, line, num, self] {
        LONG r = ex->PartyDial(line, num);
        if (r == 0) return;
        std::lock_guard lock(self->mutex);
        auto it = self->channels.find(line);
        if (it == self->channels.end()) return;
        it->second->pendingEvent = 0;
        t31_call_event(it->second->t31, r == LONG(LINEERR_CALLUNAVAIL) ? AT_CALL_EVENT_BUSY : AT_CALL_EVENT_NO_ANSWER);
      });
      break;
    case AT_MODEM_CONTROL_ANSWER:
      c.pendingEvent = AT_CALL_EVENT_ANSWERED;
      PostToGuiThread([ex, line, self] {
        if (ex->PartyAnswer(line)) return;
        std::lock_guard lock(self->mutex);
        auto it = self->channels.find(line);
        if (it == self->channels.end()) return;
        it->second->pendingEvent = 0;
        t31_call_event(it->second->t31, AT_CALL_EVENT_HANGUP);
      });
      break;
    case AT_MODEM_CONTROL_DTR:
      if (num != "0") break;
      [[fallthrough]];  // DTR dropped: the program hangs up
    case AT_MODEM_CONTROL_HANGUP:
      c.pendingEvent = 0;
      PostToGuiThread([ex, line] { ex->PartyHangUp(line); });
      break;
    default: break;
  }
}

CallAudio::CallAudio() : engine_(std::make_unique<Engine>()) {}
CallAudio::~CallAudio() { Stop(); }

void CallAudio::SetLineDelay(int ms) {
  std::lock_guard lock(engine_->mutex);
  engine_->delayFrames = std::max(0, ms / 20);
}

void CallAudio::SetNoise(const std::string& number, int levelDbm0) {
  std::lock_guard lock(engine_->mutex);
  engine_->noise[number] = levelDbm0;
  if (!engine_->exchange) return;
  int line = engine_->exchange->FindLine(number);
  auto it = engine_->channels.find(DWORD(line));
  if (line < 0 || it == engine_->channels.end()) return;
  Channel& c = *it->second;
  if (c.noise) awgn_free(c.noise);
  c.noise = levelDbm0 ? awgn_init_dbm0(nullptr, 1234567 + line, float(levelDbm0)) : nullptr;
}

void CallAudio::Start(VirtualExchange& exchange) {
  Stop();
  engine_->exchange = &exchange;
  auto lines = exchange.Lines();
  {
    std::lock_guard lock(engine_->mutex);
    for (DWORD i = 0; i < lines.size(); ++i) {
      auto n = engine_->noise.find(lines[i].number);
      if (auto c = engine_->Open(i, n == engine_->noise.end() ? 0 : n->second, lines[i].port))
        engine_->channels[i] = std::move(c);
    }
  }
  engine_->running = true;
  engine_->thread = std::thread([e = engine_.get()] { e->Run(); });
}

void CallAudio::Stop() {
  if (engine_->thread.joinable()) {
    engine_->running = false;
    engine_->thread.join();
  }
  std::lock_guard lock(engine_->mutex);
  for (auto& [line, c] : engine_->channels) Engine::Close(*c);
  engine_->channels.clear();
  engine_->exchange = nullptr;
}

void CallAudio::Connected(DWORD line, DWORD peerLine) {
  std::lock_guard lock(engine_->mutex);
  auto it = engine_->channels.find(line);
  if (it == engine_->channels.end()) return;
  Channel& c = *it->second;
  c.peer = int(peerLine);
  c.connected = true;
  c.faxReported = false;
  c.inbound.assign(size_t(engine_->delayFrames) * kFrame, 0);
  if (c.pendingEvent) t31_call_event(c.t31, c.pendingEvent);
  c.pendingEvent = 0;
}

void CallAudio::Ringing(DWORD line, DWORD) {
  std::lock_guard lock(engine_->mutex);
  auto it = engine_->channels.find(line);
  if (it == engine_->channels.end() || it->second->port.empty()) return;
  t31_call_event(it->second->t31, AT_CALL_EVENT_ALERTING);
  engine_->FlushProgram(*it->second);
}

void CallAudio::Disconnected(DWORD line) {
  std::lock_guard lock(engine_->mutex);
  auto it = engine_->channels.find(line);
  if (it == engine_->channels.end()) return;
  Channel& c = *it->second;
  bool was = c.connected;
  c.connected = false;
  c.peer = -1;
  c.inbound.clear();
  if (was) t31_call_event(c.t31, AT_CALL_EVENT_HANGUP);
  engine_->FlushProgram(c);
}

void CallAudio::MonitoringChanged(DWORD line, DWORD digitModes, DWORD mediaModes) {
  std::lock_guard lock(engine_->mutex);
  auto it = engine_->channels.find(line);
  if (it == engine_->channels.end()) return;
  it->second->monitorDtmf = digitModes & LINEDIGITMODE_DTMF;
  it->second->monitorFax = mediaModes & (LINEMEDIAMODE_G3FAX | LINEMEDIAMODE_G4FAX);
}

bool CallAudio::GenerateDigits(DWORD line, const std::string& digits, DWORD) {
  std::lock_guard lock(engine_->mutex);
  auto it = engine_->channels.find(line);
  if (it == engine_->channels.end()) return false;
  std::string tones;
  for (char ch : digits)
    if (ch != ',' && ch != '!') tones += char(std::toupper(static_cast<unsigned char>(ch)));
  dtmf_tx_put(it->second->dtmfTx, tones.c_str(), int(tones.size()));
  it->second->generating = true;
  return true;
}

std::vector<std::string> CallAudio::DeviceClasses(DWORD) const { return {"comm/datamodem"}; }

LONG CallAudio::GetID(DWORD line, const std::string& deviceClass, std::vector<BYTE>& data, DWORD& stringFormat) {
  if (deviceClass != "comm/datamodem") return LINEERR_INVALDEVICECLASS;
  std::string path = ModemPath(line);
  if (path.empty()) return LINEERR_NODEVICE;
  int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY);
  if (fd < 0) return LINEERR_RESOURCEUNAVAIL;
  core::HANDLE h = core::RegisterHandle(std::make_unique<ModemHandle>(fd));
  DWORD handle = DWORD(h);
  data.assign(sizeof(handle) + path.size() + 1, 0);
  std::memcpy(data.data(), &handle, sizeof(handle));
  std::memcpy(data.data() + sizeof(handle), path.c_str(), path.size());
  stringFormat = STRINGFORMAT_BINARY;
  return 0;
}

std::string CallAudio::ModemPath(DWORD line) const {
  std::lock_guard lock(engine_->mutex);
  auto it = engine_->channels.find(line);
  return it == engine_->channels.end() ? std::string() : it->second->slavePath;
}

}  // namespace corvane::platform::tapi
