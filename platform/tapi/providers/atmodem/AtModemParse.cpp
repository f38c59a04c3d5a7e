#include "AtModemParse.h"

#include <cctype>
#include <charconv>
#include <cstring>

namespace corvane::platform::tapi::atparse {

namespace {
constexpr char DLE = 0x10, ETX = 0x03;

bool StartsWith(std::string_view s, std::string_view p) { return s.substr(0, p.size()) == p; }

// Splits at commas outside parentheses and quotes.
std::vector<std::string> Fields(std::string_view s) {
  std::vector<std::string> out;
  std::string cur;
  int depth = 0;
  bool quoted = false;
  for (char c : s) {
    if (c == '"') quoted = !quoted;
    if (!quoted && c == '(') ++depth;
    if (!quoted && c == ')' && depth > 0) --depth;
    if (c == ',' && depth == 0 && !quoted) {
      out.push_back(Trim(cur));
      cur.clear();
    } else {
      cur += c;
    }
  }
  out.push_back(Trim(cur));
  return out;
}

std::optional<uint32_t> Number(std::string_view s) {
  uint32_t v = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (ec != std::errc() || end != s.data() + s.size() || s.empty()) return std::nullopt;
  return v;
}

// A list of numbers "(7200,8000,11025)", "8000" or a range "(0-2)".
bool ListHas(std::string_view list, uint32_t wanted) {
  std::string s;
  for (char c : list)
    if (c != '(' && c != ')') s += c;
  for (const std::string& f : Fields(s)) {
    const size_t dash = f.find('-');
    if (dash == std::string::npos) {
      if (Number(f) == wanted) return true;
      continue;
    }
    auto lo = Number(Trim(std::string_view(f).substr(0, dash)));
    auto hi = Number(Trim(std::string_view(f).substr(dash + 1)));
    if (lo && hi && *lo <= wanted && wanted <= *hi) return true;
  }
  return false;
}
}  // namespace

std::string Trim(std::string_view s) {
  size_t b = 0, e = s.size();
  while (b < e && std::isspace(static_cast<unsigned char>(s[b]))) ++b;
  while (e > b && std::isspace(static_cast<unsigned char>(s[e - 1]))) --e;
  return std::string(s.substr(b, e - b));
}

std::string Upper(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = char(std::toupper(static_cast<unsigned char>(c)));
  return out;
}

std::optional<TResult> ParseResultCode(std::string_view line) {
  const std::string u = Upper(Trim(line));
  static constexpr std::pair<const char*, TResultCode> kCodes[] = {
      {"OK", rcOk},           {"ERROR", rcError},          {"VCON", rcVcon},
      {"BUSY", rcBusy},       {"NO CARRIER", rcNoCarrier}, {"NO DIALTONE", rcNoDialtone},
      {"NO DIAL TONE", rcNoDialtone}, {"NO ANSWER", rcNoAnswer},
  };
  for (auto& [text, code] : kCodes)
    if (u == text) return TResult{code, 0};
  if (!StartsWith(u, "CONNECT")) return std::nullopt;
  std::string_view rest = std::string_view(u).substr(7);
  if (!rest.empty() && rest[0] != ' ' && rest[0] != '/') return std::nullopt;  // "CONNECTED" is not one
  TResult r{rcConnect, 0};
  size_t at = rest.find_first_not_of(' ');
  if (at != std::string_view::npos) {
    size_t end = at;
    while (end < rest.size() && std::isdigit(static_cast<unsigned char>(rest[end]))) ++end;
    if (auto v = Number(rest.substr(at, end - at))) r.rate = *v;
  }
  return r;
}

const char* ResultCodeName(TResultCode code) {
  switch (code) {
    case rcOk: return "OK";
    case rcConnect: return "CONNECT";
    case rcVcon: return "VCON";
    case rcError: return "ERROR";
    case rcNoCarrier: return "NO CARRIER";
    case rcBusy: return "BUSY";
    case rcNoDialtone: return "NO DIALTONE";
    case rcNoAnswer: return "NO ANSWER";
  }
  return "?";
}

DWORD DisconnectModeOf(TResultCode code) {
  switch (code) {
    case rcBusy: return LINEDISCONNECTMODE_BUSY;
    case rcNoDialtone: return LINEDISCONNECTMODE_NODIALTONE;
    case rcNoAnswer: return LINEDISCONNECTMODE_NOANSWER;
    case rcNoCarrier: return LINEDISCONNECTMODE_NORMAL;
    default: return LINEDISCONNECTMODE_UNAVAIL;
  }
}

bool IsRing(std::string_view line) { return Upper(Trim(line)) == "RING"; }

TClasses ParseFclassList(const std::vector<std::string>& lines) {
  TClasses c;
  for (const std::string& raw : lines) {
    std::string l = Upper(Trim(raw));
    if (StartsWith(l, "+FCLASS:")) l = Trim(std::string_view(l).substr(8));
    std::string list;
    for (char ch : l)
      if (ch != '(' && ch != ')') list += ch;
    for (const std::string& f : Fields(list)) {
      const size_t dash = f.find('-');
      if (dash != std::string::npos) {
        // A range of whole classes, "0-2".
        auto lo = Number(Trim(std::string_view(f).substr(0, dash)));
        auto hi = Number(Trim(std::string_view(f).substr(dash + 1)));
        if (!lo || !hi || *lo > *hi || *hi > 255) continue;
        for (uint32_t k = *lo; k <= *hi; ++k) {
          c.any = true;
          c.data |= k == 0;
          c.fax1 |= k == 1;
          c.fax2 |= k == 2;
          c.voice |= k == 8;
        }
        continue;
      }
      if (f == "0") c.data = c.any = true;
      else if (f == "1" || f == "1.0") c.fax1 = c.any = true;
      else if (f == "2" || f == "2.0" || f == "2.1") c.fax2 = c.any = true;
      else if (f == "8") c.voice = c.any = true;
      else if (Number(f) || (f.size() > 2 && f.find_first_not_of("0123456789.") == std::string::npos))
        c.any = true;  // a class we have no use for (e.g. 80 for voice-view)
    }
  }
  return c;
}

// V.253 lists <cml>,"<name>",<bits>,<tm>,(<rates>),(<sds>),(<sel>); older
// modems leave out the bits and the timing marks ("128,\"8-BIT
// LINEAR\",(7200,8000,11025)"), so the bits then come from the name.
std::optional<TVoiceFormat> ParseVsmList(const std::vector<std::string>& lines) {
  std::optional<TVoiceFormat> best;
  int bestScore = 0;
  for (const std::string& raw : lines) {
    std::string l = Trim(raw);
    if (StartsWith(Upper(l), "+VSM:")) l = Trim(std::string_view(l).substr(5));
    const std::vector<std::string> f = Fields(l);
    if (f.size() < 3) continue;
    const auto id = Number(f[0]);
    if (!id || f[1].size() < 2 || f[1].front() != '"' || f[1].back() != '"') continue;
    const std::string name = Upper(std::string_view(f[1]).substr(1, f[1].size() - 2));
    int bits = 0;
    std::optional<bool> rate;
    for (size_t i = 2; i < f.size() && !rate; ++i)
      if (!f[i].empty() && f[i].front() == '(') rate = ListHas(f[i], 8000);  // the first list: the sample rates
    if (auto b = Number(f[2])) {
      bits = int(*b);
      if (!rate && f.size() >= 5) rate = ListHas(f[4], 8000);  // a single rate, unbracketed
    }
    if (!rate.value_or(false)) continue;
    if (!bits) bits = name.find("16-BIT") != std::string::npos ? 16 : name.find("8-BIT") != std::string::npos ? 8 : 0;
    auto is = [&](const char* word) { return name.find(word) != std::string::npos; };
    int score = 0;
    const char* coding = "u8";
    if (is("ULAW") || is("U-LAW") || is("MU-LAW")) {
      if (bits == 8 || bits == 0) score = 3, coding = "ulaw";
    } else if (is("ALAW") || is("A-LAW")) {
      if (bits == 8 || bits == 0) score = 3, coding = "alaw";
    } else if (is("ADPCM") || is("GSM") || is("CELP")) {
      continue;  // compressed: not ours to decode
    } else if (is("LINEAR") && bits == 16 && !is("UNSIGNED")) {
      score = 4, coding = "s16";
    } else if ((is("UNSIGNED") || is("LINEAR")) && bits == 8 && !(is("SIGNED") && !is("UNSIGNED"))) {
      score = 2, coding = "u8";  // 8-bit linear is offset binary: 128 is silence
    }
    if (score > bestScore) {
      bestScore = score;
      best = TVoiceFormat{"AT+VSM=" + std::to_string(*id) + ",8000", coding};
    }
  }
  return best;
}

std::optional<std::pair<std::string, std::string>> ParseCallerIdLine(std::string_view line) {
  const size_t eq = line.find('=');
  if (eq == std::string_view::npos) return std::nullopt;
  const std::string name = Upper(Trim(line.substr(0, eq)));
  static constexpr const char* kFields[] = {"DATE", "TIME", "NMBR", "NAME", "MESG", "DDN_NMBR"};
  for (const char* f : kFields)
    if (name == f) return std::make_pair(name, Trim(line.substr(eq + 1)));
  return std::nullopt;
}

TCallerId CallerIdOf(const std::vector<std::pair<std::string, std::string>>& fields) {
  TCallerId id;
  bool withheld = false, outOfArea = false;
  for (auto& [field, value] : fields) {
    const bool number = field == "NMBR" || field == "DDN_NMBR";
    if (!number && field != "NAME") continue;
    if (value == "P") withheld = true;
    else if (value == "O") outOfArea = true;
    else if (number) id.number = value;
    else id.name = value;
  }
  if (!id.number.empty()) id.flags |= LINECALLPARTYID_ADDRESS;
  if (!id.name.empty()) id.flags |= LINECALLPARTYID_NAME;
  if (!id.flags) id.flags = withheld ? DWORD(LINECALLPARTYID_BLOCKED) : outOfArea ? DWORD(LINECALLPARTYID_OUTOFAREA) : 0;
  return id;
}

void TStreamReader::SetRecording(bool on) {
  recording_ = on;
  skipLf_ = on;
  dle_ = false;
  line_.clear();
}

void TStreamReader::Reset() {
  line_.clear();
  dle_ = recording_ = skipLf_ = false;
}

void TStreamReader::Feed(const char* data, size_t n, Sink& sink) {
  for (size_t i = 0; i < n; ++i) {
    const char c = data[i];
    if (recording_) {
      if (skipLf_) {
        skipLf_ = false;
        if (c == '\n') continue;
      }
      if (dle_) {
        dle_ = false;
        if (c == ETX) {
          recording_ = false;
          sink.RecordingEnded();
        } else if (c == DLE) {
          sink.Sample(uint8_t(DLE));
        } else {
          sink.Report(c);
        }
      } else if (c == DLE) {
        dle_ = true;
      } else {
        sink.Sample(uint8_t(c));
      }
      continue;
    }
    if (dle_) {
      dle_ = false;
      sink.Report(c);
    } else if (c == DLE) {
      dle_ = true;
    } else if (c == '\r' || c == '\n') {
      std::string l = Trim(line_);
      line_.clear();
      if (!l.empty()) sink.Line(l);
    } else if (line_.size() < kMaxLine) {
      line_ += c;
    }
  }
}

}  // namespace corvane::platform::tapi::atparse
