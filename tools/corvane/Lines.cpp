// corvane lines: every telephone line with its id, name, number, provider
// and capabilities, as the telephony functions describe them.
#include "Command.h"

#include <corvane/common/ErrorNumbers.h>
#include <corvane/platform/tapi/AtModem.h>
#include <corvane/platform/tapi/Tapi.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QString>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace corvane::tool {
namespace {

using namespace corvane::platform::tapi;

void Ignore(DWORD, DWORD, DWORD_PTR, DWORD_PTR, DWORD_PTR, DWORD_PTR) {}

// Calls a query until its structure is large enough; the bytes, or empty on failure.
template <class T, class Query>
std::vector<BYTE> Grow(Query query) {
  std::vector<BYTE> buf(sizeof(T) + 512);
  for (int i = 0; i < 4; ++i) {
    auto* s = reinterpret_cast<T*>(buf.data());
    s->dwTotalSize = DWORD(buf.size());
    if (query(s) != 0) return {};
    if (s->dwNeededSize <= s->dwTotalSize) return buf;
    buf.assign(s->dwNeededSize, 0);
  }
  return {};
}

// A text of a structure's variable part in its string format (UTF-16 for
// STRINGFORMAT_UNICODE), as UTF-8.
std::string Text(const std::vector<BYTE>& buf, DWORD offset, DWORD size, DWORD format = STRINGFORMAT_ASCII) {
  if (!size || uint64_t(offset) + size > buf.size()) return "";
  if (format == STRINGFORMAT_UNICODE) {
    std::u16string wide;
    for (DWORD i = 0; i + 1 < size; i += 2) {
      const char16_t ch = char16_t(buf[offset + i] | (buf[offset + i + 1] << 8));
      if (!ch) break;
      wide += ch;
    }
    return QString::fromStdU16String(wide).toStdString();
  }
  std::string s(reinterpret_cast<const char*>(buf.data()) + offset, size);
  return s.substr(0, s.find('\0'));
}

struct Row {
  std::string id, name, number, provider, caps;
};

bool HasClass(HLINE line, const char* cls) {
  return !Grow<VARSTRING>([&](VARSTRING* v) { return lineGetID(line, 0, 0, LINECALLSELECT_LINE, v, cls); }).empty();
}

std::string Capabilities(HLINEAPP app, HPHONEAPP phoneApp, DWORD device, DWORD version, const LINEDEVCAPS& caps,
                         const LINEADDRESSCAPS* address) {
  std::vector<std::string> out;
  if (caps.dwMediaModes & (LINEMEDIAMODE_INTERACTIVEVOICE | LINEMEDIAMODE_AUTOMATEDVOICE)) out.push_back("voice");
  if (caps.dwMediaModes & LINEMEDIAMODE_DATAMODEM) out.push_back("data");
  if (caps.dwMediaModes & (LINEMEDIAMODE_G3FAX | LINEMEDIAMODE_G4FAX)) out.push_back("fax");
  if (caps.dwMonitorDigitModes & LINEDIGITMODE_DTMF) out.push_back("dtmf");
  if (caps.dwMonitorDigitModes & LINEDIGITMODE_PULSE) out.push_back("pulse");
  if (address && (address->dwCallerIDFlags & (LINECALLPARTYID_ADDRESS | LINECALLPARTYID_NAME)))
    out.push_back("callerid");
  HLINE line = 0;
  if (lineOpen(app, device, &line, version, 0, 0, LINECALLPRIVILEGE_MONITOR, 0, nullptr) == 0) {
    if (HasClass(line, "comm/datamodem")) out.push_back("modem");
    if (HasClass(line, "wave/in") && HasClass(line, "wave/out")) out.push_back("wave");
    auto id = Grow<VARSTRING>([&](VARSTRING* v) { return lineGetID(line, 0, 0, LINECALLSELECT_LINE, v, "tapi/phone"); });
    if (!id.empty()) {
      auto* v = reinterpret_cast<VARSTRING*>(id.data());
      DWORD phone;
      std::memcpy(&phone, id.data() + v->dwStringOffset, 4);
      auto pc = Grow<PHONECAPS>([&](PHONECAPS* c) { return phoneGetDevCaps(phoneApp, phone, version, 0, c); });
      if (!pc.empty()) {
        auto* c = reinterpret_cast<PHONECAPS*>(pc.data());
        if (c->dwHookSwitchDevs & PHONEHOOKSWITCHDEV_HANDSET) out.push_back("handset");
        if (c->dwHookSwitchDevs & PHONEHOOKSWITCHDEV_SPEAKER) out.push_back("speaker");
        if (c->dwVolumeFlags) out.push_back("volume");
        if (c->dwGainFlags) out.push_back("gain");
      }
    }
    lineClose(line);
  }
  std::string joined;
  for (auto& s : out) joined += (joined.empty() ? "" : ",") + s;
  return joined.empty() ? "-" : joined;
}

int RunLines(int argc, char** argv) {
  auto application = MakeApplication(argc, argv);
  HLINEAPP app;
  HPHONEAPP phoneApp = 0;
  DWORD count = 0, phones = 0;
  if (LONG r = lineInitialize(&app, 0, Ignore, "corvane", &count)) {
    char code[64];
    std::snprintf(code, sizeof code, "lineInitialize gave 0x%08X", unsigned(r));
    return ReportError("lines", "telephony", errLineInitialize, code);
  }
  const DWORD modemsAtStart = AtModems().LineCount();
  phoneInitialize(&phoneApp, 0, Ignore, "corvane", &phones);
  // The modems are looked at in the background once the layer runs: their
  // names and classes, and the ports of the Probe list that have one (they
  // come as lines after the others), are known a moment later.
  QElapsedTimer waited;
  waited.start();
  while (!AtModems().FirstLooksDone() && waited.elapsed() < 5000)
    QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
  count += AtModems().LineCount() - modemsAtStart;  // lines only come while the layer runs
  std::vector<Row> rows = {{"ID", "NAME", "NUMBER", "PROVIDER", "CAPABILITIES"}};
  for (DWORD d = 0; d < count; ++d) {
    DWORD version = 0;
    LINEEXTENSIONID ext;
    if (lineNegotiateAPIVersion(app, d, TAPI_VERSION1_4, 0x00020009, &version, &ext) != 0) continue;
    auto caps = Grow<LINEDEVCAPS>([&](LINEDEVCAPS* c) { return lineGetDevCaps(app, d, version, 0, c); });
    if (caps.empty()) continue;
    auto* c = reinterpret_cast<LINEDEVCAPS*>(caps.data());
    auto addr = Grow<LINEADDRESSCAPS>([&](LINEADDRESSCAPS* a) { return lineGetAddressCaps(app, d, 0, version, 0, a); });
    auto* a = addr.empty() ? nullptr : reinterpret_cast<LINEADDRESSCAPS*>(addr.data());
    const DWORD format = c->dwStringFormat;
    rows.push_back({std::to_string(d), Text(caps, c->dwLineNameOffset, c->dwLineNameSize, format),
                    a ? Text(addr, a->dwAddressOffset, a->dwAddressSize) : "",
                    Text(caps, c->dwProviderInfoOffset, c->dwProviderInfoSize, format),
                    Capabilities(app, phoneApp, d, version, *c, a)});
  }
  size_t w[4] = {};
  for (const Row& r : rows) {
    w[0] = std::max(w[0], r.id.size());
    w[1] = std::max(w[1], r.name.size());
    w[2] = std::max(w[2], r.number.size());
    w[3] = std::max(w[3], r.provider.size());
  }
  for (const Row& r : rows)
    std::printf("%-*s  %-*s  %-*s  %-*s  %s\n", int(w[0]), r.id.c_str(), int(w[1]), r.name.c_str(), int(w[2]),
                r.number.c_str(), int(w[3]), r.provider.c_str(), r.caps.c_str());
  if (phoneApp) phoneShutdown(phoneApp);
  lineShutdown(app);
  return 0;
}

CommandRegistration reg{{"lines", "lines", "list the telephone lines with their numbers and capabilities", RunLines}};

}  // namespace
}  // namespace corvane::tool
