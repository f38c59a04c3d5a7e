#include "TapiNames.h"

Q_LOGGING_CATEGORY(lcExchange, "corvane.tapi.exchange", QtWarningMsg)

namespace corvane::platform::tapi {

const char* LineCallStateName(DWORD state) {
  switch (state) {
    case 0: return "0";
    case LINECALLSTATE_IDLE: return "IDLE";
    case LINECALLSTATE_OFFERING: return "OFFERING";
    case LINECALLSTATE_ACCEPTED: return "ACCEPTED";
    case LINECALLSTATE_DIALTONE: return "DIALTONE";
    case LINECALLSTATE_DIALING: return "DIALING";
    case LINECALLSTATE_RINGBACK: return "RINGBACK";
    case LINECALLSTATE_BUSY: return "BUSY";
    case LINECALLSTATE_SPECIALINFO: return "SPECIALINFO";
    case LINECALLSTATE_CONNECTED: return "CONNECTED";
    case LINECALLSTATE_PROCEEDING: return "PROCEEDING";
    case LINECALLSTATE_ONHOLD: return "ONHOLD";
    case LINECALLSTATE_CONFERENCED: return "CONFERENCED";
    case LINECALLSTATE_DISCONNECTED: return "DISCONNECTED";
    default: return "UNKNOWN";
  }
}

}  // namespace corvane::platform::tapi
