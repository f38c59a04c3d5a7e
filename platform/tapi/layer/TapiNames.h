// Names of the telephony layer's values for traces, and the providers'
// logging categories (off by default; QT_LOGGING_RULES turns them on).
#pragma once

#include <corvane/platform/tapi/TapiConstants.h>

#include <QLoggingCategory>

Q_DECLARE_LOGGING_CATEGORY(lcExchange)

namespace corvane::platform::tapi {

// "CONNECTED" for LINECALLSTATE_CONNECTED, "0" for no state yet.
const char* LineCallStateName(DWORD state);

}  // namespace corvane::platform::tapi
