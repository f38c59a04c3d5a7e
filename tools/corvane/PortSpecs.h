// Options of the form NUMBER=PATH (fax --external, fax serve --external,
// phone --port): a modem port at PATH on line NUMBER of the exchange, a
// line that is added when the exchange has none of that number.
#pragma once

#include <corvane/platform/tapi/VirtualExchange.h>

#include <string>
#include <vector>

namespace corvane::tool {

struct PortSpec {
  std::string number, path;
};

// The specs in their order; false, with *Bad the first that is not
// NUMBER=PATH.
bool ParsePortSpecs(const std::vector<std::string>& Specs, std::vector<PortSpec>& Out, std::string* Bad);

// The exchange lines the ports want, named "External port NUMBER".
std::vector<platform::tapi::ExchangeLineConfig> PortLines(const std::vector<PortSpec>& Specs);

// A port or terminal line that did not open, in the tool's error form:
// "corvane COMMAND: line NUMBER: error 100: ... (the telephony layer's
// code 0x80000048)"; returns 1.
int ReportLineFailure(const std::string& Command, const std::string& Number, long Status);

}  // namespace corvane::tool
