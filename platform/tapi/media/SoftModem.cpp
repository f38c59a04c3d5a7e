#include "SoftModem.h"

// The AT interpreter's mode and echo setting decide which command lines
// the voice side may take.
#define SPANDSP_EXPOSE_INTERNAL_STRUCTURES
#include <spandsp.h>

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

namespace corvane::platform::tapi::media {

namespace {
// AT&D2: the modem hangs up when DTR drops (ITU-T V.250 6.2.9; the
// recommended default).
constexpr int kDtrHangUp = 2;

void MakeRaw(int fd) {
  termios t{};
  if (tcgetattr(fd, &t) != 0) return;
  cfmakeraw(&t);
  tcsetattr(fd, TCSANOW, &t);
}
}  // namespace

SoftModem::SoftModem(const std::string& linkPath) : linkPath_(linkPath) {
  OpenPty();
  if (!linkPath_.empty()) {
    ::unlink(linkPath_.c_str());
    if (::symlink(slavePath_.c_str(), linkPath_.c_str()) != 0) linkPath_.clear();
  }
  t31_ = t31_init(nullptr, &SoftModem::AtTx, this, &SoftModem::ModemControl, this, &SoftModem::T38Tx, this);
  if (!t31_) throw std::runtime_error("cannot start the T.31 modem");
  t31_set_transmit_on_idle(t31_, 1);
  t31_->at_state.dtr_behaviour = kDtrHangUp;
  dtmfTx_ = dtmf_tx_init(nullptr);
  dtmfRx_ = dtmf_rx_init(nullptr, &SoftModem::OnDigits, this);
}

SoftModem::~SoftModem() {
  if (t31_) {
    // The fax modem (0.0.6) does not free the queue of what it received.
    queue_free(t31_->rx_queue);
    t31_->rx_queue = nullptr;
    t31_free(t31_);
  }
  if (dtmfTx_) dtmf_tx_free(dtmfTx_);
  if (dtmfRx_) dtmf_rx_free(dtmfRx_);
  if (!linkPath_.empty()) ::unlink(linkPath_.c_str());
  if (masterFd_ >= 0) ::close(masterFd_);
}

void SoftModem::OpenPty() {
  int master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) {
    const int err = errno;
    if (master >= 0) ::close(master);
    throw std::runtime_error(std::string("cannot create a pseudo-terminal: ") + std::strerror(err));
  }
  char name[128];
  if (ptsname_r(master, name, sizeof name) != 0) {
    ::close(master);
    throw std::runtime_error("ptsname failed");
  }
  const int slave = ::open(name, O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (slave < 0) {
    ::close(master);
    throw std::runtime_error(std::string("cannot open ") + name);
  }
  // A pty starts cooked with echo: raw before anyone talks to it. The
  // settings stay with the pty while the master is open, whoever opens
  // and closes the slave. The modem keeps no slave open itself, so the
  // master sees a hang-up whenever no program has the port open.
  MakeRaw(slave);
  MakeRaw(master);
  ::close(slave);
  fcntl(master, F_SETFL, fcntl(master, F_GETFL) | O_NONBLOCK);
  masterFd_ = master;
  slavePath_ = name;
  portOpen_ = false;
  callUp_ = true;
  PresentCall(false);
}

void SoftModem::PresentCall(bool up) {
  if (callUp_ == up) return;
  callUp_ = up;
  winsize ws{};
  ws.ws_xpixel = kCallTag;
  ws.ws_ypixel = up ? 1 : 0;
  if (masterFd_ >= 0) ::ioctl(masterFd_, TIOCSWINSZ, &ws);
}

int SoftModem::CallUp(int fd) {
  winsize ws{};
  if (fd < 0 || ::ioctl(fd, TIOCGWINSZ, &ws) != 0 || ws.ws_xpixel != kCallTag) return -1;
  return ws.ws_ypixel ? 1 : 0;
}

bool SoftModem::Unplug() {
  if (masterFd_ < 0) return false;
  if (!linkPath_.empty()) ::unlink(linkPath_.c_str());
  ::close(masterFd_);
  masterFd_ = -1;
  // Without power the modem forgets its call and its settings; what it
  // says meanwhile goes nowhere.
  Reset();
  return true;
}

// The modem on hook, as after a hang-up: no call, no voice or data under
// way, the fax modem in command state; its settings stay.
void SoftModem::HangUp() {
  PresentCall(false);
  voiceCall_ = vcNone;
  faxEngaged_ = false;
  vtsPending_ = false;
  voiceData_ = vdNone;
  dataDle_ = false;
  playEnding_ = false;
  play_.clear();
  if (dataCall_ != dcNone) EndDataCall("", true);
  ringing_ = false;
  heldDle_ = false;
  commandLine_.clear();
  t31_call_event(t31_, AT_CALL_EVENT_HANGUP);
  at_set_at_rx_mode(&t31_->at_state, AT_MODE_ONHOOK_COMMAND);  // out of any data mode
  toProgram_.clear();
  waiting_.clear();
  cts_ = true;
}

// The modem as it is switched on: on hook, with its settings reset.
void SoftModem::Reset() {
  HangUp();
  voiceMode_ = false;
  vsm_ = 1;
  static const char reset[] = "ATZ\r";
  t31_at_rx(t31_, reset, int(sizeof reset - 1));
  toProgram_.clear();
  t31_->at_state.dtr_behaviour = kDtrHangUp;
}

// Whether a program has the port open. When the last one closes it (or
// dies) the modem does what AT&D says a modem does when DTR drops (ITU-T
// V.250 6.2.9), if it is to hang up on it (HangUpOnClose): &D0 and &D1
// keep the call for the next program, &D2 (the default) hangs up. False
// when what is still in the port must not reach the modem: what a program
// wrote before it closed the port of a modem that hung up goes with it.
bool SoftModem::WatchPort() {
  if (masterFd_ < 0) return false;
  pollfd p{masterFd_, 0, 0};  // a hang-up is reported whatever is asked for
  if (::poll(&p, 1, 0) < 0) return true;
  if (!(p.revents & POLLHUP)) {
    portOpen_ = true;
    return true;
  }
  const bool closedNow = portOpen_;
  portOpen_ = false;
  const int dtr = t31_->at_state.dtr_behaviour;
  if (!hangUpOnClose_ || dtr < kDtrHangUp) return true;
  char sink[1024];
  while (::read(masterFd_, sink, sizeof sink) > 0) {
  }
  if (closedNow) HangUpForClosedPort();
  return false;
}

void SoftModem::HangUpForClosedPort() {
  // What the modem says meanwhile, and what it said for the program that
  // went, stays unheard: the next program finds nothing from before.
  const int master = masterFd_;
  masterFd_ = -1;
  // The fax modem's own on-hook and hang-up requests are what
  // opPortClosed says.
  const size_t asked = controls_.size();
  HangUp();
  controls_.resize(asked);
  masterFd_ = master;
  const int slave = ::open(slavePath_.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (slave >= 0) {
    tcflush(slave, TCIFLUSH);
    ::close(slave);
  }
  controls_.push_back({opPortClosed, {}});
}

bool SoftModem::Replug() {
  if (masterFd_ >= 0) return false;
  try {
    OpenPty();
  } catch (const std::exception&) {
    return false;
  }
  toProgram_.clear();
  if (!linkPath_.empty()) {
    ::unlink(linkPath_.c_str());
    if (::symlink(slavePath_.c_str(), linkPath_.c_str()) != 0) linkPath_.clear();
  }
  return true;
}

void SoftModem::SetControlHandler(std::function<void(const Control&)> handler) {
  std::lock_guard lock(mutex_);
  handler_ = std::move(handler);
}

void SoftModem::CallEvent(CallEventKind event) {
  std::lock_guard lock(mutex_);
  events_.push_back(event);
}

void SoftModem::SetCallerId(std::vector<std::pair<std::string, std::string>> fields) {
  std::lock_guard lock(mutex_);
  callerId_ = std::move(fields);
  callerIdChanged_ = true;
}

int SoftModem::AtTx(at_state_s*, void* user, const uint8_t* buf, size_t len) {
  auto* m = static_cast<SoftModem*>(user);
  m->toProgram_.append(reinterpret_cast<const char*>(buf), len);
  m->FlushToProgram();
  return static_cast<int>(len);
}

int SoftModem::ModemControl(t31_state_s*, void* user, int op, const char* num) {
  auto* m = static_cast<SoftModem*>(user);
  switch (op) {
    case AT_MODEM_CONTROL_CALL:
      m->controls_.push_back({opCall, num ? num : "", false, m->t31_->at_state.fclass_mode != 0});
      m->faxEngaged_ = true;  // a voice call, if any, is the fax's now
      m->voiceCall_ = vcNone;
      break;
    case AT_MODEM_CONTROL_ANSWER:
      m->controls_.push_back({opAnswer, {}, false, m->t31_->at_state.fclass_mode != 0});
      m->faxEngaged_ = true;
      m->voiceCall_ = vcNone;
      break;
    case AT_MODEM_CONTROL_HANGUP:
      m->controls_.push_back({opHangup, {}});
      m->faxEngaged_ = false;
      break;
    case AT_MODEM_CONTROL_OFFHOOK: m->controls_.push_back({opOffHook, {}}); break;
    case AT_MODEM_CONTROL_ONHOOK:
      m->controls_.push_back({opOnHook, {}});
      m->faxEngaged_ = false;
      break;
    case AT_MODEM_CONTROL_CTS: m->cts_ = reinterpret_cast<intptr_t>(num) != 0; break;
    default: break;
  }
  return 0;
}

int SoftModem::T38Tx(t38_core_state_s*, void* user, const uint8_t* buf, int len, int count) {
  auto* m = static_cast<SoftModem*>(user);
  if (m->t38_ && m->t38Send_ && buf && len > 0) m->t38Send_(buf, len, count);
  return 0;
}

void SoftModem::StartT38(const T38Settings& settings, T38Sender send) {
  t38Send_ = std::move(send);
  t38_core_state_t* core = t31_get_t38_core_state(t31_);
  // A new stream numbers its packets afresh; what the core knows of the
  // last call's (sequence, indicators) would make it drop them as old.
  t38_core_restart(core);
  t38_set_t38_version(core, std::clamp(settings.version, 0, 3));
  t38_set_data_rate_management_method(core, settings.transferredTcf ? 2 : 1);
  t38_set_fastest_image_data_rate(core, settings.maxBitRate > 0 ? std::min(settings.maxBitRate, 14400) : 14400);
  t38_set_max_datagram_size(core, std::max(settings.maxDatagram, 32));
  // Paced by the modem: the far end's jitter buffer, if any, is small.
  t31_set_t38_config(t31_, 0);
  t31_set_mode(t31_, 1);
  t38_ = true;
}

void SoftModem::StopT38() {
  if (!t38_) return;
  t31_set_mode(t31_, 0);
  t38_ = false;
  t38Send_ = nullptr;
}

void SoftModem::T38Packet(const uint8_t* ifp, int len, uint16_t seq) {
  if (!t38_ || !ifp || len <= 0) return;
  // The fax modem (0.0.6) ends a V.21 reception over T.38 (its OK after
  // the final frame) only when it knows it receives V.21, which it never
  // notes for itself: it is told here.
  const int modem = t31_->modem;
  t31_->t38_fe.current_rx_type =
      modem == FAX_MODEM_V21_RX ? T30_MODEM_V21 : modem == FAX_MODEM_CNG_TONE ? T30_MODEM_CNG : T30_MODEM_NONE;
  t38_core_state_t* core = t31_get_t38_core_state(t31_);
  // Its user data is the fax modem's, shared with the indicator handler.
  if (core->rx_data_handler != &SoftModem::T38Data) {
    t38DataHandler_ = core->rx_data_handler;
    core->rx_data_handler = &SoftModem::T38Data;
  }
  t38_core_rx_ifp_packet(core, ifp, len, seq);
}

// A data field of the far end's IFP packets, on its way to the fax modem.
// Two faults of the modem (0.0.6) are mended here. Page data (non-ECM)
// comes over T.38 first bit first in each octet, and the modem hands it to
// the program without turning it round as it means to: it is turned here,
// so the modem passes on what the program expects. And an HDLC frame
// reaches the program DLE-shielded through the same fixed buffer as on
// the audio (see GuardedFrame): a frame whose shielded form would not fit
// is cut, and a good frame check after it is reported as a bad one.
int SoftModem::T38Data(t38_core_state_s* s, void* user, int dataType, int fieldType, const uint8_t* buf, int len) {
  auto* modem = static_cast<t31_state_t*>(user);
  auto* m = static_cast<SoftModem*>(modem->at_state.at_tx_user_data);
  if (!m || !m->t38DataHandler_) return 0;
  std::vector<uint8_t> data(buf, buf + std::max(len, 0));
  switch (fieldType) {
    case T38_FIELD_T4_NON_ECM_DATA:
    case T38_FIELD_T4_NON_ECM_SIG_END:
      if (!data.empty()) bit_reverse(data.data(), data.data(), int(data.size()));
      break;
    case T38_FIELD_HDLC_DATA:
    case T38_FIELD_HDLC_FCS_OK:
    case T38_FIELD_HDLC_FCS_BAD:
    case T38_FIELD_HDLC_FCS_OK_SIG_END:
    case T38_FIELD_HDLC_FCS_BAD_SIG_END: {
      // The frame so far, as the modem holds it (bits already turned).
      const auto& rx = m->t31_->t38_fe.hdlc_rx;
      if (rx.len == 0) m->t38FrameCut_ = false;
      int shielded = 4;  // its frame check, each octet perhaps a DLE
      for (int i = 0; i < rx.len; ++i) shielded += rx.buf[i] == 0x10 ? 2 : 1;
      size_t keep = 0;
      for (; keep < data.size(); ++keep) {
        // 0x08 arrives as the DLE it becomes once turned.
        const int grows = data[keep] == 0x08 ? 2 : 1;
        // Its frame check is written after the frame in the modem's buffer.
        if (shielded + grows > kShieldedFrameFits || rx.len + int(keep) + 2 >= T31_T38_MAX_HDLC_LEN) break;
        shielded += grows;
      }
      if (keep < data.size()) {
        data.resize(keep);
        m->t38FrameCut_ = true;
      }
      if (m->t38FrameCut_ && fieldType == T38_FIELD_HDLC_FCS_OK) fieldType = T38_FIELD_HDLC_FCS_BAD;
      if (m->t38FrameCut_ && fieldType == T38_FIELD_HDLC_FCS_OK_SIG_END) fieldType = T38_FIELD_HDLC_FCS_BAD_SIG_END;
      break;
    }
    default: break;
  }
  return m->t38DataHandler_(s, user, dataType, fieldType, data.data(), int(data.size()));
}

void SoftModem::FlushToProgram() {
  if (masterFd_ < 0) {
    toProgram_.clear();  // unplugged: nobody hears it
    return;
  }
  while (!toProgram_.empty()) {
    ssize_t n = ::write(masterFd_, toProgram_.data(), toProgram_.size());
    if (n <= 0) return;  // the pty is full: the rest goes next frame
    toProgram_.erase(0, static_cast<size_t>(n));
  }
}

void SoftModem::Reply(const std::string& text) {
  toProgram_ += "\r\n" + text + "\r\n";
  FlushToProgram();
}

bool SoftModem::CommandMode() const {
  const int mode = t31_->at_state.at_rx_mode;
  return mode == AT_MODE_ONHOOK_COMMAND || mode == AT_MODE_OFFHOOK_COMMAND;
}

// Command lines are looked at whole while the modem is in command state;
// everything else goes to the fax modem as it comes.
void SoftModem::FromProgram(const char* buf, int n) {
  for (int i = 0; i < n; ++i) {
    if (voiceData_ != vdNone) {
      if (!commandLine_.empty()) commandLine_.clear();
      VoiceDataFromProgram(buf + i, n - i);
      return;
    }
    if (dataCall_ == dcOnline) {
      DataFromProgram(buf + i, n - i);
      return;
    }
    if (dataCall_ == dcDialing || dataCall_ == dcAnswering || dataCall_ == dcTraining) {
      // A key pressed while the modem dials or trains abandons the call.
      EndDataCall("NO CARRIER", true);
      commandLine_.clear();
      continue;
    }
    if (!CommandMode()) {
      if (!commandLine_.empty()) t31_at_rx(t31_, commandLine_.data(), static_cast<int>(commandLine_.size()));
      commandLine_.clear();
      if (t31_->at_state.at_rx_mode == AT_MODE_HDLC) {
        HdlcFromProgram(buf + i, n - i);
      } else if (t31_->at_state.at_rx_mode == AT_MODE_STUFFED) {
        heldDle_ = false;
        StuffedFromProgram(buf + i, n - i);
      } else {
        heldDle_ = false;
        t31_at_rx(t31_, buf + i, n - i);
      }
      return;
    }
    heldDle_ = false;
    // A modem reads seven bits a byte in command state ("\xC1" is an "A").
    const char c = char(buf[i] & 0x7F);
    // Only what may be a command line waits for its end; any other byte
    // (an abort, a stray CR) reaches the fax modem at once.
    if (commandLine_.empty() && c != 'A' && c != 'a') {
      ToInterpreter(&c, 1);
      continue;
    }
    if (c != '\r') {
      // Past the longest line only its end is looked for.
      if (commandLine_.size() <= kLongestLine) commandLine_ += c;
      continue;
    }
    std::string line;
    line.swap(commandLine_);
    line += c;
    if (line.size() > kLongestLine + 1) {
      Echo(line);
      Reply("ERROR");
    } else if (!VoiceCommand(line)) {
      LineToInterpreter(line);
    }
  }
}

// spandsp's AT interpreter (0.0.6) cannot take every command line: one
// that holds +VAC loops for ever, and with it the media thread that
// carries every call's sound; a dial string of about 130 characters
// overflows a buffer on its stack. Such a line is refused as a modem
// refuses a command it does not know, and so is any line longer than a
// modem's command buffer (kInterpreterLine). +VAC is looked for in the
// line as the interpreter reads it: without spaces, in capitals, with the
// program's backspaces (S5) applied.
void SoftModem::LineToInterpreter(const std::string& line) {
  const char backspace = char(t31_->at_state.p.s_regs[5]);
  std::string read;
  for (char c : line) {
    if (c == backspace) {
      if (!read.empty()) read.pop_back();
    } else if (c > ' ' && c < 0x7F) {
      read += char(std::toupper(static_cast<unsigned char>(c)));
    }
  }
  if (line.size() > kInterpreterLine + 1 || read.find("+VAC") != std::string::npos) {
    Echo(line);
    Reply("ERROR");
    return;
  }
  ToInterpreter(line.data(), static_cast<int>(line.size()));
}

// Command state: each piece goes to the interpreter as a line of its own.
// What it still holds of an earlier one (left when S3 is not CR) is
// dropped first, so that it never joins bytes into a line that was not
// looked at whole: a single byte cannot finish a refused line.
void SoftModem::ToInterpreter(const char* buf, int n) {
  t31_->at_state.line_ptr = 0;
  t31_at_rx(t31_, buf, n);
}

void SoftModem::Echo(const std::string& line) {
  if (!t31_->at_state.p.echo) return;
  toProgram_ += line;
  FlushToProgram();
}

namespace {
struct VoiceMethod {
  int id;
  const char* name;
  int bits;
  VoiceCoding coding;
};
constexpr VoiceMethod kVoiceMethods[] = {
    {1, "UNSIGNED PCM", 8, VoiceCoding::Unsigned8},
    {131, "ULAW", 8, VoiceCoding::Ulaw},
    {132, "ALAW", 8, VoiceCoding::Alaw},
    {133, "LINEAR", 16, VoiceCoding::Linear16},
};
}  // namespace

VoiceCoding SoftModem::Coding() const {
  for (const VoiceMethod& m : kVoiceMethods)
    if (m.id == vsm_) return m.coding;
  return VoiceCoding::Unsigned8;
}

// The program's bytes during AT+VTX (samples and orders) or AT+VRX (the
// end of the reception).
void SoftModem::VoiceDataFromProgram(const char* buf, int n) {
  constexpr uint8_t dle = 0x10, etx = 0x03, can = 0x18;
  for (int i = 0; i < n; ++i) {
    const uint8_t c = static_cast<uint8_t>(buf[i]);
    if (voiceData_ == vdRx) {
      // Any byte ends a reception; a DLE ends it with its partner.
      if (c == dle && !dataDle_) {
        dataDle_ = true;
        continue;
      }
      dataDle_ = false;
      voiceData_ = vdNone;
      toProgram_ += "\x10\x03";
      Reply("OK");
      if (i + 1 < n) FromProgram(buf + i + 1, n - i - 1);
      return;
    }
    if (dataDle_) {
      dataDle_ = false;
      if (c == etx) {
        voiceData_ = vdNone;
        playEnding_ = true;
        if (i + 1 < n) FromProgram(buf + i + 1, n - i - 1);
        return;
      }
      if (c == can) play_.clear();
      if (c != dle) continue;  // other orders mean nothing here
    } else if (c == dle) {
      dataDle_ = true;
      continue;
    }
    int16_t sample;
    if (decoder_.Byte(c, sample)) play_.push_back(sample);
  }
}

// Bytes for the far end during a data call; "+++" after a second of
// silence may be the start of an escape.
void SoftModem::DataFromProgram(const char* buf, int n) {
  const auto now = std::chrono::steady_clock::now();
  for (int i = 0; i < n; ++i) {
    if (buf[i] == '+' && (plus_ > 0 ? plus_ < 3 : now - lastData_ >= std::chrono::seconds(1))) {
      ++plus_;
      plusAt_ = now;
    } else {
      plus_ = 0;
    }
  }
  lastData_ = now;
  data_->Send(buf, static_cast<size_t>(n));
}

void SoftModem::EndDataCall(const std::string& result, bool hangUp) {
  data_.reset();
  dataCall_ = dcNone;
  plus_ = 0;
  if (hangUp) controls_.push_back({opHangup, {}});
  if (!result.empty()) Reply(result);
}

// Network events of a data call; false when there is none.
bool SoftModem::DataEvent(CallEventKind event) {
  if (dataCall_ == dcNone) return false;
  switch (event) {
    case ceAlerting: return true;
    case ceConnected:
      if (dataCall_ == dcDialing) {
        data_ = std::make_unique<DataPump>(true);
        dataCall_ = dcTraining;
      }
      return true;
    case ceAnswered:
      if (dataCall_ == dcAnswering) {
        data_ = std::make_unique<DataPump>(false);
        dataCall_ = dcTraining;
      }
      return true;
    case ceBusy: EndDataCall("BUSY", false); return true;
    case ceNoDialtone: EndDataCall("NO DIALTONE", false); return true;
    case ceNoAnswer: EndDataCall("NO ANSWER", false); return true;
    case ceHangup: EndDataCall("NO CARRIER", false); return true;
  }
  return true;
}

// Once a frame: training, what arrived, lost carrier, the escape's guard time.
void SoftModem::ServiceDataCall() {
  if (!data_) return;
  if (dataCall_ == dcTraining) {
    if (data_->Trained()) {
      dataCall_ = dcOnline;
      lastData_ = std::chrono::steady_clock::now();
      plus_ = 0;
      Reply("CONNECT " + std::to_string(data_->BitRate()));
    } else if (data_->Seconds() > 15) {
      EndDataCall("NO CARRIER", true);
    }
    return;
  }
  const std::string got = data_->TakeReceived();
  if (dataCall_ == dcOnline && !got.empty() && toProgram_.size() < 65536) {
    toProgram_ += got;
    FlushToProgram();
  }
  if (data_->CarrierLost()) {
    EndDataCall("NO CARRIER", true);
    return;
  }
  if (dataCall_ == dcOnline && plus_ == 3 && std::chrono::steady_clock::now() - plusAt_ >= std::chrono::seconds(1)) {
    dataCall_ = dcEscaped;
    plus_ = 0;
    Reply("OK");
  }
}

// The bytes of an HDLC frame the program sends. The fax modem collects a
// frame in a buffer of fixed size and does not check its end, so a frame
// longer than the buffer would write over the modem's own state. Bytes
// beyond that size are dropped here; DLE ETX still ends the frame, which
// goes out cut short. A DLE is held back until its partner arrives, so a
// pair is passed on or dropped whole.
void SoftModem::HdlcFromProgram(const char* buf, int n) {
  constexpr char dle = 0x10, etx = 0x03, sub = 0x1A;
  if (t31_->dled) {
    // A DLE passed on earlier (in another mode) still waits for its partner.
    t31_->dled = 0;
    heldDle_ = true;
  }
  std::string pass;
  int grown = 0;  // what pass adds to the frame
  auto flush = [&] {
    if (!pass.empty()) t31_at_rx(t31_, pass.data(), static_cast<int>(pass.size()));
    pass.clear();
    grown = 0;
  };
  for (int i = 0; i < n; ++i) {
    const char c = buf[i];
    const bool afterDle = heldDle_;
    heldDle_ = false;
    if (!afterDle && c == dle) {
      heldDle_ = true;
      continue;
    }
    if (afterDle && c == etx) {
      // The end of a frame: the fax modem sends it and may leave the mode.
      pass += dle;
      pass += etx;
      flush();
      if (i + 1 < n) FromProgram(buf + i + 1, n - i - 1);
      return;
    }
    // The bytes the fax modem would add to the frame for this one.
    const int grows = afterDle && c == sub ? 2 : 1;
    if (t31_->hdlc_tx.len + grown + grows > T31_MAX_HDLC_LEN) continue;
    if (afterDle) pass += dle;
    pass += c;
    grown += grows;
  }
  flush();
}

// Page data (and training data) the program sends. The fax modem keeps it
// in a buffer of fixed size until the line takes it; once that is full it
// drops what comes, and on later calls writes beyond the buffer's end over
// its own state, without telling the program to stop (it raises its flow
// control only when a call leaves the buffer above its high tide, and that
// check is skipped on the call that fills it). A program on a pty has no
// CTS line to heed anyway. So the modem gets no more than its buffer has
// room for; the rest waits here, in order, for the next frames, and the
// pty is not read meanwhile.
void SoftModem::StuffedFromProgram(const char* buf, int n) {
  // Each byte the program sends adds at most one to the buffer (a DLE pair
  // or DLE SUB adds as many as it takes); two stay free, as versions of
  // the modem call the buffer full one or two bytes before its end.
  const int queued = t31_->tx.in_bytes - t31_->tx.out_bytes;
  const int room = std::max(0, T31_TX_BUF_LEN - 2 - queued);
  const int take = std::min(n, room);
  if (take > 0) t31_at_rx(t31_, buf, take);
  if (take < n) waiting_.assign(buf + take, static_cast<size_t>(n - take));
}

// The voice commands; false leaves the line to the fax modem.
bool SoftModem::VoiceCommand(const std::string& line) {
  std::string cmd;
  for (char c : line)
    if (c != ' ' && c != '\r' && c != '\n') cmd += char(std::toupper(static_cast<unsigned char>(c)));
  if (cmd.size() < 3 || cmd.compare(0, 2, "AT") != 0) return false;
  cmd.erase(0, 2);
  auto echo = [&] { Echo(line); };
  if (cmd == "+FCLASS=8") {
    echo();
    voiceMode_ = true;
    Reply("OK");
    return true;
  }
  if (cmd == "+FCLASS=?") {
    echo();
    Reply("0,1,1.0,8");
    Reply("OK");
    return true;
  }
  if (cmd == "+FCLASS?" && voiceMode_) {
    echo();
    Reply("8");
    Reply("OK");
    return true;
  }
  if (cmd.compare(0, 8, "+FCLASS=") == 0 || cmd == "Z" || cmd == "Z0" || cmd == "&F") {
    voiceMode_ = false;  // and the fax modem takes the command
    // The fax modem keeps its AT&D setting through a reset; a modem's
    // profile has the default.
    if (cmd[0] != '+') t31_->at_state.dtr_behaviour = kDtrHangUp;
    return false;
  }
  const bool dataClass = !voiceMode_ && t31_->at_state.fclass_mode == 0;
  if (dataClass && cmd.size() > 1 && cmd[0] == 'D' && cmd.back() != ';') {
    echo();
    if (voiceCall_ != vcNone || faxEngaged_ || dataCall_ != dcNone) {
      Reply("ERROR");
      return true;
    }
    controls_.push_back({opCall, cmd.substr(1)});
    dataCall_ = dcDialing;
    return true;
  }
  if (dataClass && cmd == "A" && ringing_ && voiceCall_ == vcNone && !faxEngaged_ && dataCall_ == dcNone) {
    echo();
    controls_.push_back({opAnswer, {}});
    dataCall_ = dcAnswering;
    ringing_ = false;
    return true;
  }
  if ((cmd == "O" || cmd == "O0") && dataCall_ == dcEscaped) {
    echo();
    dataCall_ = dcOnline;
    lastData_ = std::chrono::steady_clock::now();
    Reply("CONNECT " + std::to_string(data_->BitRate()));
    return true;
  }
  if (cmd.size() > 1 && cmd[0] == 'D' && cmd.back() == ';') {
    echo();
    if (voiceCall_ == vcDialing && !faxEngaged_) {
      // More of the number: the network knows when it is complete.
      controls_.push_back({opDialMore, cmd.substr(1, cmd.size() - 2)});
      Reply("OK");
      return true;
    }
    if (voiceCall_ != vcNone || faxEngaged_) {
      Reply("ERROR");
      return true;
    }
    controls_.push_back({opCall, cmd.substr(1, cmd.size() - 2), true});
    voiceCall_ = vcDialing;
    Reply("OK");
    return true;
  }
  if (cmd == "A" && voiceMode_ && voiceCall_ == vcNone && !faxEngaged_) {
    echo();
    controls_.push_back({opAnswer, {}});
    voiceCall_ = vcAnswering;
    return true;
  }
  if ((cmd == "H" || cmd == "H0") && !faxEngaged_) {
    // The fax modem says OK and asks the network to hang up.
    voiceCall_ = vcNone;
    vtsPending_ = false;
    play_.clear();
    playEnding_ = false;
    if (dataCall_ != dcNone) {
      data_.reset();
      dataCall_ = dcNone;
    }
    return false;
  }
  if (cmd == "+VSM=?" && voiceMode_) {
    echo();
    for (const VoiceMethod& m : kVoiceMethods)
      Reply(std::to_string(m.id) + ",\"" + m.name + "\"," + std::to_string(m.bits) + ",0,8000,0,0");
    Reply("OK");
    return true;
  }
  if (cmd == "+VSM?" && voiceMode_) {
    echo();
    Reply(std::to_string(vsm_) + ",8000,0,0");
    Reply("OK");
    return true;
  }
  if (cmd.compare(0, 5, "+VSM=") == 0 && voiceMode_) {
    echo();
    // <method>[,<rate>[,...]]: the rate, when given, must be 8000.
    const std::string args = cmd.substr(5);
    const size_t comma = args.find(',');
    const std::string method = args.substr(0, comma);
    std::string rate = comma == std::string::npos ? "" : args.substr(comma + 1);
    rate = rate.substr(0, rate.find(','));
    int id = -1;
    if (!method.empty() && method.size() < 5 && method.find_first_not_of("0123456789") == std::string::npos)
      id = std::atoi(method.c_str());
    bool known = false;
    for (const VoiceMethod& m : kVoiceMethods) known = known || m.id == id;
    if (known && (rate.empty() || rate == "8000")) {
      vsm_ = id;
      Reply("OK");
    } else {
      Reply("ERROR");
    }
    return true;
  }
  if ((cmd == "+VTX" || cmd == "+VRX") && voiceMode_) {
    echo();
    if (voiceCall_ != vcConnected || faxEngaged_ || vtsPending_ || playEnding_) {
      Reply("ERROR");
      return true;
    }
    Reply("CONNECT");
    voiceData_ = cmd == "+VTX" ? vdTx : vdRx;
    dataDle_ = false;
    decoder_.Reset(Coding());
    return true;
  }
  if (cmd.compare(0, 5, "+VTS=") == 0 && voiceMode_) {
    echo();
    std::string digits;
    for (char c : cmd.substr(5))
      if (std::strchr("0123456789*#ABCD", c)) digits += c;
    if (voiceCall_ != vcConnected || faxEngaged_ || vtsPending_) {
      Reply("ERROR");
    } else if (digits.empty()) {
      Reply("OK");
    } else {
      dtmf_tx_put(dtmfTx_, digits.c_str(), static_cast<int>(digits.size()));
      vtsPending_ = true;
    }
    return true;
  }
  return false;
}

// Network events of a voice call; false hands the event to the fax modem.
bool SoftModem::VoiceEvent(CallEventKind event) {
  if (faxEngaged_ || voiceCall_ == vcNone) return false;
  switch (event) {
    case ceAlerting: return false;
    case ceConnected:
      if (voiceCall_ != vcDialing) return true;
      voiceCall_ = vcConnected;
      if (voiceMode_) Reply("VCON");
      return true;
    case ceAnswered:
      if (voiceCall_ != vcAnswering) return true;
      voiceCall_ = vcConnected;
      Reply("VCON");
      return true;
    case ceBusy: Reply("BUSY"); break;
    case ceNoDialtone: Reply("NO DIALTONE"); break;
    case ceNoAnswer: Reply("NO ANSWER"); break;
    case ceHangup:
      if (voiceData_ != vdNone) {
        // Mid-transfer the far end's going is only heard, as busy tone.
        toProgram_ += "\x10" "b";
        FlushToProgram();
      } else {
        if (playEnding_) {
          play_.clear();
          playEnding_ = false;
          Reply("OK");
        }
        Reply("NO CARRIER");
      }
      break;
  }
  voiceCall_ = vcNone;
  vtsPending_ = false;
  return true;
}

void SoftModem::OnDigits(void* user, const char* digits, int len) {
  auto* m = static_cast<SoftModem*>(user);
  for (int i = 0; i < len; ++i) {
    m->toProgram_ += '\x10';
    m->toProgram_ += digits[i];
  }
  m->FlushToProgram();
}

void SoftModem::Service() {
  const bool fromPort = WatchPort();
  std::vector<CallEventKind> events;
  std::vector<std::pair<std::string, std::string>> callerId;
  bool newCallerId = false;
  {
    std::lock_guard lock(mutex_);
    events.swap(events_);
    if (callerIdChanged_) {
      callerId.swap(callerId_);
      callerIdChanged_ = false;
      newCallerId = true;
    }
  }
  if (newCallerId) {
    at_reset_call_info(&t31_->at_state);
    for (auto& [name, value] : callerId) at_set_call_info(&t31_->at_state, name.c_str(), value.c_str());
  }
  for (CallEventKind e : events) {
    if (e == ceAlerting && dataCall_ == dcNone) ringing_ = true;
    if (e == ceHangup || e == ceAnswered || e == ceConnected) ringing_ = false;
    if (e == ceAnswered || e == ceConnected || e == ceHangup) PresentCall(e != ceHangup);
    if (!DataEvent(e) && !VoiceEvent(e)) t31_call_event(t31_, e);
  }
  ServiceDataCall();
  FlushToProgram();
  if (!waiting_.empty() && fromPort) {
    // What the fax modem could not take before goes first.
    std::string waiting;
    waiting.swap(waiting_);
    FromProgram(waiting.data(), static_cast<int>(waiting.size()));
  }
  // What the program wrote, as fast as the modem takes it (its CTS rule).
  char buf[1024];
  // During AT+VTX no more than a second ahead of what is played, on a data
  // call no more than the line carries in two seconds.
  for (int rounds = 0; fromPort && cts_ && waiting_.empty() && rounds < 8 && !(voiceData_ == vdTx && play_.size() > 8000) &&
                       !(dataCall_ == dcOnline && data_->Waiting() > 600);
       ++rounds) {
    ssize_t n = ::read(masterFd_, buf, sizeof buf);
    if (n <= 0) break;
    FromProgram(buf, static_cast<int>(n));
  }
  if (controls_.empty()) return;
  std::vector<Control> asked;
  asked.swap(controls_);
  std::function<void(const Control&)> handler;
  {
    std::lock_guard lock(mutex_);
    handler = handler_;
  }
  if (handler)
    for (const Control& c : asked) handler(c);
}

void SoftModem::Transmit(int16_t* out, int samples) {
  if (t38_) {
    // The modem's clock: what it sends over T.38 is timed by these calls.
    t31_t38_send_timeout(t31_, samples);
    std::memset(out, 0, sizeof(int16_t) * static_cast<size_t>(samples));
    return;
  }
  int n = t31_tx(t31_, out, samples);
  if (n < samples) std::memset(out + n, 0, sizeof(int16_t) * static_cast<size_t>(samples - n));
  if (data_) {
    data_->Transmit(out, samples);
    return;
  }
  if (voiceCall_ != vcConnected || faxEngaged_) {
    // Nobody hears it any more.
    play_.clear();
    if (playEnding_) {
      playEnding_ = false;
      Reply("OK");
    }
    return;
  }
  // A voice call carries the digits of AT+VTS, else silence.
  const int tones = dtmf_tx(dtmfTx_, out, samples);
  if (tones < samples) std::memset(out + tones, 0, sizeof(int16_t) * static_cast<size_t>(samples - tones));
  if (tones < samples && vtsPending_) {
    vtsPending_ = false;
    Reply("OK");
  }
  // Or the samples of AT+VTX.
  if (voiceData_ == vdTx || playEnding_) {
    for (int i = 0; i < samples && !play_.empty(); ++i) {
      out[i] = play_.front();
      play_.pop_front();
    }
    if (playEnding_ && play_.empty()) {
      playEnding_ = false;
      Reply("OK");
    }
  }
}

// A frame heard on the line, on its way to the fax modem. The modem hands
// a frame to the program DLE-shielded through a buffer of fixed size
// without checking its end, so a long frame full of DLE bytes (a broken or
// hostile far end) would write over the modem's state. A frame whose
// shielded form would not fit is cut to what fits and marked bad: the
// program sees ERROR after it, as after any damaged frame.
void SoftModem::GuardedFrame(void* user, const uint8_t* frame, int len, int ok) {
  auto* m = static_cast<SoftModem*>(user);
  // What the buffer takes of a shielded frame with its two FCS bytes
  // (which the HDLC receiver keeps right after the frame) and DLE ETX,
  // without touching the modem's state beyond it.
  constexpr int fits = kShieldedFrameFits;
  if (frame && len > 0) {
    auto size = [](uint8_t b) { return b == 0x10 ? 2 : 1; };
    int shielded = size(frame[len]) + size(frame[len + 1]);
    int cut = 0;
    while (cut < len && shielded + size(frame[cut]) <= fits) shielded += size(frame[cut++]);
    if (cut < len) {
      len = cut;
      ok = 0;
    }
  }
  if (m->frameHandler_) m->frameHandler_(m->frameUser_, frame, len, ok);
}

void SoftModem::Receive(const int16_t* in, int samples) {
  if (t38_) return;  // the far end's fax comes as IFP packets
  // The fax modem sets up its HDLC receiver afresh for each reception.
  hdlc_rx_state_t& hdlc = t31_->audio.modems.hdlc_rx;
  if (hdlc.frame_handler && hdlc.frame_handler != &SoftModem::GuardedFrame) {
    frameHandler_ = hdlc.frame_handler;
    frameUser_ = hdlc.frame_user_data;
    hdlc.frame_handler = &SoftModem::GuardedFrame;
    hdlc.frame_user_data = this;
  }
  t31_rx(t31_, const_cast<int16_t*>(in), samples);
  if (data_) {
    data_->Receive(in, samples);
    return;
  }
  // What AT+VRX records; a program that stops reading loses the newest.
  if (voiceData_ == vdRx && toProgram_.size() < 65536) {
    EncodeVoice(Coding(), in, static_cast<size_t>(samples), toProgram_);
    FlushToProgram();
  }
  if (voiceCall_ == vcConnected && !faxEngaged_) dtmf_rx(dtmfRx_, in, samples);
}

}  // namespace corvane::platform::tapi::media
