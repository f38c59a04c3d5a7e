// Small helpers shared by the ZtPhone sources.
#pragma once

#include "UnitZtTapi.h"

#include <cstdint>

namespace corvane::telephony {

// A TAPI result as the unsigned code it is compared with.
inline DWORD Code(LONG Result) { return static_cast<DWORD>(Result); }

inline int32_t MapNegotiateError(LONG Result) {
  switch (Code(Result)) {
    case LINEERR_BADDEVICEID: return errLineBadDeviceId;
    case LINEERR_NOMEM: return errNoMemory;
    case LINEERR_RESOURCEUNAVAIL: return errLineAllocated;
    default: return errLineVersion;
  }
}

}  // namespace corvane::telephony
