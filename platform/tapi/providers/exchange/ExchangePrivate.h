// Private state of the virtual exchange: the sides of calls (legs) and the
// per-line state while the telephony layer runs.
#pragma once

#include <corvane/platform/tapi/VirtualExchange.h>

#include <QTimer>

#include <memory>
#include <string>

namespace corvane::platform::tapi {

// One side of a call: the call as one line sees it.
struct VirtualExchange::Leg {
  DWORD id = 0;
  DWORD line = 0;
  DWORD state = 0;  // 0 until the first state is reported
  DWORD peer = 0;   // the leg of the other party, 0 when none
  bool incoming = false;
  DWORD mediaMode = LINEMEDIAMODE_INTERACTIVEVOICE;
  DWORD bearerMode = LINEBEARERMODE_VOICE;
  DWORD rate = 0;
  DWORD origin = LINECALLORIGIN_OUTBOUND;
  DWORD reason = LINECALLREASON_DIRECT;
  std::string dialed;  // digits dialled so far
  DWORD rings = 0;
  std::unique_ptr<QTimer> ringTimer;
  DWORD monitorDigits = 0, monitorMedia = 0;
  DWORD callerIdFlags = LINECALLPARTYID_UNKNOWN;
  std::string callerId, callerIdName;
  std::string calledId;
  DWORD connectedIdFlags = LINECALLPARTYID_UNKNOWN;
  std::string connectedId, connectedIdName;
};

struct VirtualExchange::LineState {
  PhoneStatusData phone;
};

}  // namespace corvane::platform::tapi
