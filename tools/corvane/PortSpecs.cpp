/*
 * Splits NUMBER=PATH options into pairs, builds exchange line configurations from the numbers, and
 * reports a line that failed to open.
 */
#include "PortSpecs.h"

#include "Command.h"

#include <corvane/common/ErrorNumbers.h>

#include <cstdio>

namespace corvane::tool {

bool ParsePortSpecs(const std::vector<std::string>& Specs, std::vector<PortSpec>& Out, std::string* Bad) {
  Out.clear();
  for (const std::string& spec : Specs) {
    // The first '=' splits, so a path may hold more of them: "12=/dev/a=b" gives number "12" and
    // path "/dev/a=b".
    const auto eq = spec.find('=');
    if (eq == std::string::npos || eq == 0 || eq + 1 == spec.size()) {
      *Bad = spec;
      return false;
    }
    Out.push_back({spec.substr(0, eq), spec.substr(eq + 1)});
  }
  return true;
}

std::vector<platform::tapi::ExchangeLineConfig> PortLines(const std::vector<PortSpec>& Specs) {
  std::vector<platform::tapi::ExchangeLineConfig> lines;
  for (const PortSpec& s : Specs) {
    platform::tapi::ExchangeLineConfig c;
    c.number = s.number;
    c.name = "External port " + c.number;
    lines.push_back(c);
  }
  return lines;
}

int ReportLineFailure(const std::string& Command, const std::string& Number, long Status) {
  char code[64];
  // The mask keeps 32 bits; without it a negative status in a 64-bit long would print sixteen
  // digits.
  std::snprintf(code, sizeof code, "the telephony layer's code 0x%08lX", static_cast<unsigned long>(Status) & 0xFFFFFFFFul);
  return ReportError(Command, "line " + Number, errLineOpen, code);
}

}  // namespace corvane::tool
