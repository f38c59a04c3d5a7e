// Which telephony provider a line belongs to, for the tool's fax calls:
// on an AT modem line a fax is dialled as a voice call (a data call there
// is the modem's own V.22bis connection, which leaves no room for the
// fax's ATD); on the exchange's lines it is a data call.
#pragma once

#include <corvane/platform/tapi/Tapi.h>

#include <cstdint>
#include <string>

namespace corvane::tool {

// Asks with a TAPI application of its own. The application stays until the
// object goes, so that a phone opened meanwhile finds the telephony
// functions running (they stop with their last application, and a start
// looks at every modem again).
class LineProvider {
 public:
  explicit LineProvider(uint32_t line);
  ~LineProvider();
  LineProvider(const LineProvider&) = delete;
  LineProvider& operator=(const LineProvider&) = delete;
  bool AtModem() const { return name_.rfind("Corvane AT modem provider", 0) == 0; }

 private:
  platform::tapi::HLINEAPP app_ = 0;
  std::string name_;
};

}  // namespace corvane::tool
