#include "CallMedia.h"
#include "DeviceIds.h"

#include <corvane/platform/comm/Comm.h>

#include <cstring>
#include <random>

namespace corvane::platform::tapi::media {

CallMedia::CallMedia() = default;

CallMedia::~CallMedia() { Stop(); }

void CallMedia::Start(VirtualExchange& exchange) {
  Stop();
  exchange_ = &exchange;
  engine_ = std::make_unique<MediaEngine>();
  const auto configs = exchange.Lines();
  for (DWORD i = 0; i < configs.size(); ++i) {
    auto line = std::make_unique<Line>();
    line->audio = std::make_shared<LineAudio>();
    if (configs[i].mediaModes & (LINEMEDIAMODE_DATAMODEM | LINEMEDIAMODE_G3FAX)) {
      line->modem = std::make_shared<SoftModem>();
      line->modem->SetControlHandler([this, i](const SoftModem::Control& c) { OnModemControl(i, c); });
      line->audio->SetDevice(line->modem);
    }
    line->audio->SetDigitHandler([this, i](char d) { exchange_->ReportDigit(i, d, LINEDIGITMODE_DTMF); });
    line->audio->SetToneHandler([this, i](LineAudio::Tone) { exchange_->ReportMedia(i, LINEMEDIAMODE_G3FAX); });
    line->audio->SetDigitsDoneHandler([this, i] { exchange_->ReportDigitsDone(i); });
    line->id = engine_->Add(line->audio);
    if (exchange.Noise() < 0 || exchange.Loss() > 0) {
      // A noisy or long network: each line hears noise of its own, other
      // noise at each start.
      Impairment imp;
      imp.noise = exchange.Noise() < 0;
      imp.noiseDbm0 = exchange.Noise();
      imp.attenuationDb = exchange.Loss();
      imp.seed = static_cast<int>(std::random_device{}() & 0x7FFFFFFF) | 1;
      engine_->SetImpairment(line->id, imp);
    }
    line->waveOut = std::make_shared<CallAudioDriver>(wave::WaveDirection::Out, configs[i].number, line->audio);
    line->waveIn = std::make_shared<CallAudioDriver>(wave::WaveDirection::In, configs[i].number, line->audio);
    line->waveOutToken = wave::RegisterWaveDriver(wave::WaveDirection::Out, line->waveOut);
    line->waveInToken = wave::RegisterWaveDriver(wave::WaveDirection::In, line->waveIn);
    lines_.push_back(std::move(line));
  }
}

void CallMedia::Stop() {
  if (!engine_) return;
  for (auto& l : lines_) {
    engine_->Remove(l->id);
    wave::UnregisterWaveDriver(l->waveOutToken);
    wave::UnregisterWaveDriver(l->waveInToken);
  }
  engine_->Flush();
  engine_.reset();  // joins the media thread; nothing calls back after this
  lines_.clear();
  exchange_ = nullptr;
}

// Runs on the media thread: the modem's requests to the network.
void CallMedia::OnModemControl(DWORD line, const SoftModem::Control& c) {
  if (line >= lines_.size()) return;
  Line& l = *lines_[line];
  std::function<void(const SoftModem::Control&)> control;
  {
    std::lock_guard lock(l.mutex);
    control = l.control;
  }
  if (control) {
    control(c);
    return;
  }
  switch (c.op) {
    case SoftModem::opCall:
      // The call is placed by the phone; dialling on it just starts the modem.
      l.modem->CallEvent(l.connected ? SoftModem::ceConnected : SoftModem::ceNoDialtone);
      break;
    case SoftModem::opAnswer:
      l.modem->CallEvent(l.connected ? SoftModem::ceAnswered : SoftModem::ceHangup);
      break;
    default: break;
  }
}

void CallMedia::Connected(DWORD line, DWORD peerLine) {
  if (!engine_ || line >= lines_.size() || peerLine >= lines_.size()) return;
  if (lines_[line]->connected && lines_[peerLine]->connected) return;
  lines_[line]->connected = true;
  lines_[peerLine]->connected = true;
  engine_->Connect(lines_[line]->id, lines_[peerLine]->id, delayMs_);
}

void CallMedia::Disconnected(DWORD line) {
  if (!engine_ || line >= lines_.size()) return;
  Line& l = *lines_[line];
  if (!l.connected) return;
  l.connected = false;
  engine_->Disconnect(l.id);
  l.audio->ClearPlay();
  if (l.modem) l.modem->CallEvent(SoftModem::ceHangup);
}

void CallMedia::MonitoringChanged(DWORD line, DWORD digitModes, DWORD mediaModes) {
  if (line >= lines_.size()) return;
  lines_[line]->audio->MonitorDigits(digitModes & (LINEDIGITMODE_DTMF | LINEDIGITMODE_DTMFEND));
  lines_[line]->audio->MonitorTones(mediaModes & LINEMEDIAMODE_G3FAX);
}

bool CallMedia::GenerateDigits(DWORD line, const std::string& digits, DWORD) {
  if (line >= lines_.size()) return false;
  std::string tones;
  for (char c : digits)
    if (std::strchr("0123456789*#ABCDabcd", c)) tones += c;
  if (tones.empty()) {
    exchange_->ReportDigitsDone(line);
    return true;
  }
  lines_[line]->audio->GenerateDigits(tones);
  return true;
}

std::vector<std::string> CallMedia::DeviceClasses(DWORD line) const {
  if (line >= lines_.size()) return {};
  return CallDeviceClasses(lines_[line]->modem != nullptr);
}

LONG CallMedia::GetID(DWORD line, const std::string& deviceClass, std::vector<BYTE>& data, DWORD& stringFormat) {
  if (line >= lines_.size()) return LINEERR_BADDEVICEID;
  const Line& l = *lines_[line];
  return CallDeviceId(deviceClass, l.modem.get(), l.waveOut.get(), l.waveIn.get(), data, stringFormat);
}

void CallMedia::SetImpairment(DWORD line, const Impairment& impairment) {
  if (!engine_ || line >= lines_.size()) return;
  engine_->SetImpairment(lines_[line]->id, impairment);
}

std::shared_ptr<LineAudio> CallMedia::Audio(DWORD line) const {
  return line < lines_.size() ? lines_[line]->audio : nullptr;
}

std::shared_ptr<SoftModem> CallMedia::Modem(DWORD line) const {
  return line < lines_.size() ? lines_[line]->modem : nullptr;
}

void CallMedia::SetDevice(DWORD line, std::shared_ptr<Endpoint> device) {
  if (line >= lines_.size()) return;
  lines_[line]->audio->SetDevice(device ? device : lines_[line]->modem);
}

void CallMedia::SetModemControl(DWORD line, std::function<void(const SoftModem::Control&)> handler) {
  if (line >= lines_.size()) return;
  std::lock_guard lock(lines_[line]->mutex);
  lines_[line]->control = std::move(handler);
}

CallMedia& ExchangeCallMedia() {
  static CallMedia* media = [] {
    auto* m = new CallMedia;  // lives with the exchange
    Exchange().SetMedia(m);
    return m;
  }();
  return *media;
}

namespace {
// The embedded exchange has its media from the start.
const bool g_installed = (ExchangeCallMedia(), true);
}  // namespace

}  // namespace corvane::platform::tapi::media
