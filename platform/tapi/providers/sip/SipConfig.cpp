// The SIP lines of the registry, the secret of a line, and SIP addresses.
#include "SipPrivate.h"

#include <corvane/platform/core/Registry.h>
#include <corvane/platform/tapi/VirtualExchange.h>

#include <netdb.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>

namespace corvane::platform::tapi {

namespace {

constexpr const char* kSipKey = "SOFTWARE\\Corvane\\SIP";

std::optional<DWORD> ReadNumber(const std::string& key, const std::string& name) {
  return core::RegReadNumber(core::HKEY_LOCAL_MACHINE, key, name);
}

std::vector<std::string> SplitList(const std::string& text) {
  std::vector<std::string> out;
  size_t at = 0;
  while (at <= text.size()) {
    size_t comma = text.find_first_of(",; ", at);
    std::string item = text.substr(at, comma == std::string::npos ? std::string::npos : comma - at);
    if (!item.empty()) out.push_back(item);
    if (comma == std::string::npos) break;
    at = comma + 1;
  }
  return out;
}

}  // namespace

std::vector<SipLineConfig> ReadSipRegistry() {
  using namespace core;
  std::vector<SipLineConfig> lines;
  HKEY key = 0;
  if (RegOpenKeyEx(HKEY_LOCAL_MACHINE, kSipKey, 0, KEY_READ, &key) != 0) return lines;
  std::vector<std::string> names;
  RegEnumKeys(key, names);
  RegCloseKey(key);
  for (const std::string& n : names) {
    const std::string sub = std::string(kSipKey) + "\\" + n;
    SipLineConfig c;
    auto str = [&](const char* value, std::string& field) {
      if (auto s = RegReadString(HKEY_LOCAL_MACHINE, sub, value)) field = *s;
    };
    str("User", c.user);
    if (c.user.empty()) continue;
    str("Name", c.name);
    str("DisplayName", c.displayName);
    str("Domain", c.domain);
    str("Registrar", c.registrar);
    str("Proxy", c.proxy);
    str("AuthUser", c.authUser);
    str("Password", c.password);
    str("PasswordFile", c.passwordFile);
    str("Listen", c.listen);
    str("RtpAddress", c.rtpAddress);
    if (auto s = RegReadString(HKEY_LOCAL_MACHINE, sub, "Codecs")) c.codecs = SplitList(*s);
    if (auto d = ReadNumber(sub, "TelephoneEvents")) c.telephoneEvents = *d != 0;
    if (auto d = ReadNumber(sub, "T38")) c.t38 = *d != 0;
    if (auto d = ReadNumber(sub, "MediaModes")) c.mediaModes = *d;
    if (auto d = ReadNumber(sub, "Expires")) c.expires = *d;
    if (auto d = ReadNumber(sub, "NoAnswerTimeout")) c.noAnswerTimeoutMs = *d;
    if (auto d = ReadNumber(sub, "RingInterval")) c.ringIntervalMs = *d;
    if (auto loss = RegReadString(HKEY_LOCAL_MACHINE, sub, "PacketLoss")) {
      try {
        c.packetLoss = std::clamp(std::stof(*loss), 0.0f, 100.0f);
      } catch (...) {
        qCWarning(lcSip, "SIP line %s: PacketLoss \"%s\" is not a number", n.c_str(), loss->c_str());
      }
    }
    lines.push_back(c);
  }
  return lines;
}

bool LoadSipSecret(SipLineConfig& config, std::string* error) {
  if (!config.password.empty() || config.passwordFile.empty()) return true;
  struct stat st {};
  if (::stat(config.passwordFile.c_str(), &st) != 0) {
    *error = "cannot read the password file " + config.passwordFile + ": " + std::strerror(errno);
    return false;
  }
  // As ssh does with its keys: a secret that others can read is no secret.
  if (st.st_mode & (S_IRWXG | S_IRWXO)) {
    *error = "the password file " + config.passwordFile + " may be read by others (chmod 600 it)";
    return false;
  }
  std::ifstream in(config.passwordFile);
  std::string line;
  if (!in || !std::getline(in, line)) {
    *error = "cannot read the password file " + config.passwordFile;
    return false;
  }
  while (!line.empty() && (line.back() == '\r' || line.back() == '\n')) line.pop_back();
  config.password = line;
  return true;
}

bool SplitHostPort(const std::string& text, std::string& host, uint16_t& port, bool* hasPort) {
  port = 0;
  if (hasPort) *hasPort = false;
  host.clear();
  if (text.empty()) return false;
  std::string rest;
  if (text[0] == '[') {  // [v6]:port
    size_t close = text.find(']');
    if (close == std::string::npos) return false;
    host = text.substr(1, close - 1);
    rest = text.substr(close + 1);
  } else {
    size_t colon = text.rfind(':');
    if (colon != std::string::npos && text.find(':') == colon) {
      host = text.substr(0, colon);
      rest = text.substr(colon);
    } else {
      host = text;  // a name, an IPv4 address or a bare IPv6 one
    }
  }
  if (host.empty()) return false;
  for (char ch : host)
    if (!(std::isalnum(static_cast<unsigned char>(ch)) || ch == '.' || ch == '-' || ch == ':')) return false;
  if (!rest.empty()) {
    if (rest[0] != ':' || rest.size() < 2 || rest.size() > 6) return false;
    unsigned long p = 0;
    for (size_t i = 1; i < rest.size(); ++i) {
      if (!std::isdigit(static_cast<unsigned char>(rest[i]))) return false;
      p = p * 10 + unsigned(rest[i] - '0');
    }
    // Port 0 is "any free one", which only a local address can be.
    if ((p == 0 && !hasPort) || p > 65535) return false;
    port = uint16_t(p);
    if (hasPort) *hasPort = true;
  }
  return true;
}

std::string SipDomain(const SipLineConfig& config) {
  if (!config.domain.empty()) return config.domain;
  const std::string& from = config.registrar.empty() ? config.proxy : config.registrar;
  std::string host;
  uint16_t port = 0;
  if (!SplitHostPort(from, host, port)) return "";
  // Without a registrar or a domain of its own, the line's calls name the
  // peer's address itself.
  if (config.domain.empty() && port) return from;
  return host;
}

std::string SipTarget(const SipLineConfig& config, const std::string& dest) {
  if (dest.rfind("sip:", 0) == 0 || dest.rfind("sips:", 0) == 0) {
    // A full address: it goes out as it is, so it must be one header's worth.
    for (char ch : dest)
      if (static_cast<unsigned char>(ch) <= ' ' || ch == '<' || ch == '>' || ch == '"' || ch == 0x7F) return "";
    return dest.size() > 4 && dest.size() < 256 ? dest : "";
  }
  std::string number;
  if (!VirtualExchange::ParseDialString(dest, number) || number.empty()) return "";
  // A number is the user part: only what a dial pad has, and "+".
  for (char ch : number)
    if (!(std::isdigit(static_cast<unsigned char>(ch)) || ch == '*' || ch == '#' || ch == '+')) return "";
  std::string user;
  for (char ch : number) user += ch == '#' ? std::string("%23") : std::string(1, ch);
  const std::string domain = SipDomain(config);
  return domain.empty() ? "" : "sip:" + user + "@" + domain;
}

std::string SipLocalHost(const SipLineConfig& config) {
  std::string host;
  uint16_t port = 0;
  if (SplitHostPort(config.listen, host, port)) return host;
  // The address this host sends from towards the line's next hop.
  std::string next;
  if (!SplitHostPort(config.proxy.empty() ? config.registrar : config.proxy, next, port)) return "127.0.0.1";
  addrinfo hints{}, *res = nullptr;
  hints.ai_socktype = SOCK_DGRAM;
  if (getaddrinfo(next.c_str(), "5060", &hints, &res) != 0 || !res) return "127.0.0.1";
  std::string out = "127.0.0.1";
  int fd = ::socket(res->ai_family, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd >= 0 && ::connect(fd, res->ai_addr, res->ai_addrlen) == 0) {
    sockaddr_storage ss{};
    socklen_t len = sizeof ss;
    char buf[NI_MAXHOST];
    if (::getsockname(fd, reinterpret_cast<sockaddr*>(&ss), &len) == 0 &&
        getnameinfo(reinterpret_cast<sockaddr*>(&ss), len, buf, sizeof buf, nullptr, 0, NI_NUMERICHOST) == 0)
      out = buf;
  }
  if (fd >= 0) ::close(fd);
  freeaddrinfo(res);
  return out;
}

}  // namespace corvane::platform::tapi
