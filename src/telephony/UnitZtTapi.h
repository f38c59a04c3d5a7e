// The telephony API declarations that ZtPhone works with: the TAPI 2.x
// structures, constants and functions of the platform layer, brought into
// the telephony namespace under their published names.
#pragma once

#include <corvane/platform/tapi/Tapi.h>
#include <corvane/platform/tapi/TapiConstants.h>

namespace corvane::telephony {

using namespace corvane::platform::tapi;  // NOLINT: the TAPI names are the vocabulary of this unit

// The range of API versions the component negotiates (1.4 to 2.9).
inline constexpr DWORD CTapiLowVersion = 0x00010004;
inline constexpr DWORD CTapiHighVersion = 0x00020009;

}  // namespace corvane::telephony
