// The virtual exchange: its lines (from the registry, the C++ API or the
// defaults), their capabilities, phone devices and modem configuration.
// Call control is in ExchangeCalls.cpp.
#include "ExchangePrivate.h"

#include <corvane/platform/core/Registry.h>

#include <QObject>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <set>

namespace corvane::platform::tapi {

namespace {

constexpr const char* kExchangeKey = "SOFTWARE\\Corvane\\Exchange";
constexpr DWORD kAllHookModes =
    PHONEHOOKSWITCHMODE_ONHOOK | PHONEHOOKSWITCHMODE_MIC | PHONEHOOKSWITCHMODE_SPEAKER | PHONEHOOKSWITCHMODE_MICSPEAKER;

bool ValidNumber(const std::string& n) {
  return !n.empty() && n.find_first_not_of("0123456789*#ABCD") == std::string::npos;
}

TCallerIDPresentation PresentationFrom(const std::string& text, bool& ok) {
  ok = true;
  if (text == "allowed") return cpAllowed;
  if (text == "withheld") return cpWithheld;
  if (text == "outofarea") return cpOutOfArea;
  if (text == "unavailable") return cpUnavailable;
  ok = false;
  return cpAllowed;
}

}  // namespace

VirtualExchange::VirtualExchange() = default;
VirtualExchange::~VirtualExchange() { delete timerHost_; }

VirtualExchange& Exchange() {
  static VirtualExchange* exchange = new VirtualExchange;  // lives with the telephony layer
  return *exchange;
}

namespace {
const bool g_embedded = detail::AddEmbeddedProvider(0, []() -> TapiProvider& { return Exchange(); });
}  // namespace

bool VirtualExchange::Configure(const std::vector<ExchangeLineConfig>& lines) {
  if (TapiRunning()) return false;
  std::set<std::string> numbers;
  for (const auto& l : lines)
    if (!ValidNumber(l.number) || !numbers.insert(l.number).second) return false;
  lines_ = lines;
  configured_ = !lines.empty();
  devConfig_.clear();  // new lines start with the modem's defaults
  return true;
}

bool VirtualExchange::ConfigureNoLines() {
  if (TapiRunning()) return false;
  lines_.clear();
  configured_ = true;
  devConfig_.clear();
  return true;
}

bool VirtualExchange::AddLines(const std::vector<ExchangeLineConfig>& lines) {
  if (TapiRunning()) return false;
  for (const auto& l : lines)
    if (!ValidNumber(l.number)) return false;
  added_.insert(added_.end(), lines.begin(), lines.end());
  return true;
}

int VirtualExchange::FindLine(const std::string& number) const {
  for (size_t i = 0; i < lines_.size(); ++i)
    if (lines_[i].number == number) return int(i);
  return -1;
}

int VirtualExchange::NumbersStartingWith(const std::string& digits) const {
  int n = 0;
  for (const auto& l : lines_)
    if (l.number.compare(0, digits.size(), digits) == 0) ++n;
  return n;
}

// Reads the registry configuration; a line with a bad value is left out
// with a warning so that one typing error does not take the exchange down.
void VirtualExchange::LoadLines() {
  using namespace core;
  if (auto ring = RegReadDword(HKEY_LOCAL_MACHINE, kExchangeKey, "RingInterval")) ringIntervalMs_ = int(*ring);
  if (auto wait = RegReadDword(HKEY_LOCAL_MACHINE, kExchangeKey, "DigitTimeout")) digitTimeoutMs_ = int(*wait);
  ReadLevel("Noise", "a level in dBm0 (such as -40)", -100, 0, noiseDbm0_);
  ReadLevel("Loss", "a loss in dB (such as 20)", 0, 100, lossDb_);
  if (!configured_) ReadRegistryLines();
  for (const auto& l : added_)
    if (FindLine(l.number) < 0) lines_.push_back(l);
  for (auto& l : lines_)
    if (l.name.empty()) l.name = "Exchange line " + l.number;
}

// A number from a string value of the exchange key; a malformed one is
// left out with a warning.
void VirtualExchange::ReadLevel(const char* name, const char* what, float low, float high, float& level) {
  const auto text = core::RegReadString(core::HKEY_LOCAL_MACHINE, kExchangeKey, name);
  if (!text) return;
  char* end = nullptr;
  const float value = std::strtof(text->c_str(), &end);
  if (end != text->c_str() && *end == '\0' && value >= low && value <= high)
    level = value;
  else
    std::fprintf(stderr, "corvane exchange: %s \"%s\" is not %s; left out\n", name, text->c_str(), what);
}

void VirtualExchange::ReadRegistryLines() {
  using namespace core;
  lines_.clear();
  HKEY key = 0;
  std::vector<std::string> subkeys;
  if (RegOpenKeyEx(HKEY_LOCAL_MACHINE, kExchangeKey, 0, KEY_READ, &key) == ERROR_SUCCESS) {
    RegEnumKeys(key, subkeys);
    RegCloseKey(key);
  }
  for (const auto& sub : subkeys) {
    const std::string path = std::string(kExchangeKey) + "\\" + sub;
    ExchangeLineConfig c;
    c.number = RegReadString(HKEY_LOCAL_MACHINE, path, "Number").value_or(sub);
    c.name = RegReadString(HKEY_LOCAL_MACHINE, path, "Name").value_or("");
    c.mediaModes = RegReadDword(HKEY_LOCAL_MACHINE, path, "MediaModes").value_or(c.mediaModes);
    c.digitModes = RegReadDword(HKEY_LOCAL_MACHINE, path, "DigitModes").value_or(c.digitModes);
    c.callerId = RegReadDword(HKEY_LOCAL_MACHINE, path, "CallerID").value_or(1) != 0;
    c.handset = RegReadDword(HKEY_LOCAL_MACHINE, path, "Handset").value_or(1) != 0;
    c.speaker = RegReadDword(HKEY_LOCAL_MACHINE, path, "Speaker").value_or(1) != 0;
    c.gain = RegReadDword(HKEY_LOCAL_MACHINE, path, "Gain").value_or(1) != 0;
    c.volume = RegReadDword(HKEY_LOCAL_MACHINE, path, "Volume").value_or(1) != 0;
    c.unicodeName = RegReadDword(HKEY_LOCAL_MACHINE, path, "UnicodeName").value_or(0) != 0;
    bool ok = true;
    if (auto p = RegReadString(HKEY_LOCAL_MACHINE, path, "Presentation")) c.presentation = PresentationFrom(*p, ok);
    c.mediaModes |= LINEMEDIAMODE_UNKNOWN;
    if (!ok || !ValidNumber(c.number) || FindLine(c.number) >= 0) {
      std::fprintf(stderr, "corvane exchange: line %s left out (bad Number or Presentation, or a number twice)\n",
                   sub.c_str());
      continue;
    }
    lines_.push_back(c);
  }
  if (lines_.empty()) {
    ExchangeLineConfig a, b;
    a.number = "100";
    b.number = "200";
    lines_ = {a, b};
  }
}

std::string VirtualExchange::ProviderName() const { return "Corvane virtual exchange"; }

void VirtualExchange::Start(ProviderEvents& events) {
  events_ = &events;
  if (!timerHost_) timerHost_ = new QObject;
  LoadLines();
  state_.clear();
  phoneLine_.clear();
  for (size_t i = 0; i < lines_.size(); ++i) {
    state_.push_back(std::make_unique<LineState>());
    if (lines_[i].handset || lines_[i].speaker) phoneLine_.push_back(DWORD(i));
  }
  if (media_) media_->Start(*this);
}

void VirtualExchange::Stop() {
  if (media_) media_->Stop();
  legs_.clear();
  state_.clear();
  phoneLine_.clear();
  events_ = nullptr;
}

DWORD VirtualExchange::LineCount() const { return DWORD(state_.size()); }

LineDeviceInfo VirtualExchange::LineInfo(DWORD line) const {
  const ExchangeLineConfig& c = lines_[line];
  LineDeviceInfo info;
  info.name = c.name;
  info.stringFormat = c.unicodeName ? DWORD(STRINGFORMAT_UNICODE) : DWORD(STRINGFORMAT_ASCII);
  info.address = c.number;
  info.switchInfo = "Corvane virtual exchange";
  info.permanentId = line + 1;
  info.mediaModes = c.mediaModes | LINEMEDIAMODE_UNKNOWN;
  info.monitorDigitModes = c.digitModes;
  info.generateDigitModes = c.digitModes;
  info.callerIdFlags = c.callerId ? LINECALLPARTYID_ADDRESS | LINECALLPARTYID_NAME | LINECALLPARTYID_BLOCKED |
                                        LINECALLPARTYID_OUTOFAREA | LINECALLPARTYID_UNKNOWN | LINECALLPARTYID_UNAVAIL
                                  : 0;
  info.callFeatures = LINECALLFEATURE_ANSWER | LINECALLFEATURE_BLINDTRANSFER | LINECALLFEATURE_DIAL |
                      LINECALLFEATURE_DROP | LINECALLFEATURE_GENERATEDIGITS | LINECALLFEATURE_MONITORDIGITS |
                      LINECALLFEATURE_MONITORMEDIA | LINECALLFEATURE_SETCALLPARAMS;
  info.deviceClasses = {"tapi/line"};
  if (LinePhone(line) >= 0) info.deviceClasses.push_back("tapi/phone");
  info.deviceClasses.push_back("comm/datamodem");  // its device configuration
  if (media_)
    for (auto& cls : media_->DeviceClasses(line))
      if (cls != "comm/datamodem") info.deviceClasses.push_back(cls);
  return info;
}

LONG VirtualExchange::LinePhone(DWORD line) const {
  for (size_t i = 0; i < phoneLine_.size(); ++i)
    if (phoneLine_[i] == line) return LONG(i);
  return -1;
}

DWORD VirtualExchange::PhoneCount() const { return DWORD(phoneLine_.size()); }

PhoneDeviceInfo VirtualExchange::PhoneInfo(DWORD phone) const {
  const ExchangeLineConfig& c = lines_[phoneLine_[phone]];
  PhoneDeviceInfo info;
  info.name = "Exchange phone " + c.number;
  info.permanentId = phoneLine_[phone] + 1;
  DWORD devs = (c.handset ? DWORD(PHONEHOOKSWITCHDEV_HANDSET) : 0) | (c.speaker ? DWORD(PHONEHOOKSWITCHDEV_SPEAKER) : 0);
  info.hookSwitchDevs = devs;
  info.handsetModes = c.handset ? kAllHookModes : 0;
  info.speakerModes = c.speaker ? kAllHookModes : 0;
  info.volumeFlags = c.volume ? devs : 0;
  info.gainFlags = c.gain ? devs : 0;
  return info;
}

PhoneStatusData VirtualExchange::PhoneStatus(DWORD phone) const { return state_[phoneLine_[phone]]->phone; }

void VirtualExchange::PhoneChanged(DWORD line, DWORD state, DWORD param2) {
  LONG phone = LinePhone(line);
  if (phone >= 0 && events_) events_->PhoneState(DWORD(phone), state, param2);
}

namespace {

// Sets one field and tells whether it changed.
bool Change(DWORD& field, DWORD value) {
  if (field == value) return false;
  field = value;
  return true;
}

}  // namespace

LONG VirtualExchange::SetHookSwitch(DWORD requestId, DWORD phone, DWORD devs, DWORD mode) {
  DWORD line = phoneLine_[phone];
  PhoneStatusData& s = state_[line]->phone;
  Complete(requestId, 0);
  if ((devs & PHONEHOOKSWITCHDEV_HANDSET) && Change(s.handsetMode, mode))
    PhoneChanged(line, PHONESTATE_HANDSETHOOKSWITCH, mode);
  if ((devs & PHONEHOOKSWITCHDEV_SPEAKER) && Change(s.speakerMode, mode))
    PhoneChanged(line, PHONESTATE_SPEAKERHOOKSWITCH, mode);
  return 0;
}

// Volume and gain of the handset or speaker: one level each.
LONG VirtualExchange::SetLevel(DWORD requestId, DWORD phone, DWORD dev, DWORD level, bool volume) {
  DWORD line = phoneLine_[phone];
  PhoneStatusData& s = state_[line]->phone;
  bool handset = dev == PHONEHOOKSWITCHDEV_HANDSET;
  DWORD& field = volume ? (handset ? s.handsetVolume : s.speakerVolume) : (handset ? s.handsetGain : s.speakerGain);
  DWORD state = volume ? (handset ? PHONESTATE_HANDSETVOLUME : PHONESTATE_SPEAKERVOLUME)
                       : (handset ? PHONESTATE_HANDSETGAIN : PHONESTATE_SPEAKERGAIN);
  Complete(requestId, 0);
  if (Change(field, level)) PhoneChanged(line, state, level);
  return 0;
}

LONG VirtualExchange::SetVolume(DWORD requestId, DWORD phone, DWORD dev, DWORD volume) {
  return SetLevel(requestId, phone, dev, volume, true);
}

LONG VirtualExchange::SetGain(DWORD requestId, DWORD phone, DWORD dev, DWORD gain) {
  return SetLevel(requestId, phone, dev, gain, false);
}

bool VirtualExchange::SetHookSwitch(const std::string& number, DWORD hookSwitchDev, DWORD mode) {
  int line = FindLine(number);
  if (line < 0 || size_t(line) >= state_.size() || LinePhone(DWORD(line)) < 0) return false;
  PhoneDeviceInfo info = PhoneInfo(DWORD(LinePhone(DWORD(line))));
  if ((hookSwitchDev != PHONEHOOKSWITCHDEV_HANDSET && hookSwitchDev != PHONEHOOKSWITCHDEV_SPEAKER) ||
      !(hookSwitchDev & info.hookSwitchDevs) || !(mode & kAllHookModes) || (mode & (mode - 1)))
    return false;
  SetHookSwitch(0, DWORD(LinePhone(DWORD(line))), hookSwitchDev, mode);
  return true;
}

LONG VirtualExchange::GetDevConfig(DWORD line, const std::string& deviceClass, std::vector<BYTE>& config) const {
  if (deviceClass != "comm/datamodem") return LINEERR_INVALDEVICECLASS;
  auto it = devConfig_.find(lines_[line].number);
  config = it == devConfig_.end() ? DefaultModemConfig(57600) : it->second;
  return 0;
}

// Accepts a modem configuration as lineGetDevConfig gives it, with the
// speaker settings changed, and keeps it whole (a driver's own data may
// follow the settings, up to 4096 bytes in all); anything that does
// not hold together is refused before it can reach the modem.
LONG VirtualExchange::SetDevConfig(DWORD line, const std::string& deviceClass, const std::vector<BYTE>& config) {
  if (deviceClass != "comm/datamodem") return LINEERR_INVALDEVICECLASS;
  const DWORD size = ModemConfigSize(config);
  if (!size) return LINEERR_INVALPARAM;
  devConfig_[lines_[line].number].assign(config.begin(), config.begin() + size);
  return 0;
}

}  // namespace corvane::platform::tapi
