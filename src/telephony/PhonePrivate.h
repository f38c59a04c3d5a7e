// Small helpers shared by the ZtPhone sources.
#pragma once

#include "UnitZtTapi.h"

#include <cstdint>

namespace corvane::telephony {

// A TAPI result as the unsigned code it is compared with.
inline DWORD Code(LONG Result) { return static_cast<DWORD>(Result); }

inline int32_t MapNegotiateError(LONG Result) {
  switch (Code(Result)) {
    case LINEERR_BADDEVICEID: return 102;
    case LINEERR_NOMEM: return -50;
    case LINEERR_RESOURCEUNAVAIL: return 106;
    default: return 103;
  }
}

}  // namespace corvane::telephony
