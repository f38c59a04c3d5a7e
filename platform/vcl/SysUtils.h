// Date-time values of the framework: TDateTime counts days since 1899-12-30
// in local time, the fraction being the time of day.
#pragma once

#include <cstdint>
#include <ctime>
#include <string>

namespace corvane::platform::vcl {

using TDateTime = double;

constexpr TDateTime UnixDateDelta = 25569.0;  // 1970-01-01 as a TDateTime

TDateTime Now();
// Local-time conversions to and from seconds since the Unix epoch (UTC).
TDateTime UnixToDateTime(int64_t unixSeconds);
int64_t DateTimeToUnix(TDateTime value);
// Modification time of a file, or -1 when it cannot be read.
TDateTime FileDateTime(const std::string& fileName);
// Sets the modification time of a file; false on failure.
bool FileSetDateTime(const std::string& fileName, TDateTime value);
// Cuts a name that came from outside to its last component after any "/", "\" or ":".
std::string ExtractFileNameAny(const std::string& name);

}  // namespace corvane::platform::vcl
