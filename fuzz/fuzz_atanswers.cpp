// The readers of a modem's answers: any bytes, split into lines, as the
// answer to AT+FCLASS=? and AT+VSM=?, as result codes and as caller ID
// reports.
#include <corvane/platform/tapi/providers/atmodem/AtModemParse.h>

#include <cstdint>
#include <string>
#include <vector>

using namespace corvane::platform::tapi::atparse;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::vector<std::string> lines(1);
  for (size_t i = 0; i < size; ++i) {
    if (data[i] == '\n') lines.emplace_back();
    else lines.back() += char(data[i]);
  }
  std::vector<std::pair<std::string, std::string>> fields;
  for (const std::string& l : lines) {
    if (auto r = ParseResultCode(l)) (void)DisconnectModeOf(r->code), (void)ResultCodeName(r->code);
    (void)IsRing(l);
    if (auto f = ParseCallerIdLine(l)) fields.push_back(*f);
  }
  (void)CallerIdOf(fields);
  (void)ParseFclassList(lines);
  if (auto f = ParseVsmList(lines))
    if (f->command.compare(0, 7, "AT+VSM=") != 0) __builtin_trap();
  return 0;
}
