#include "SysUtils.h"

#include <sys/stat.h>
#include <sys/time.h>

#include <cmath>

namespace corvane::platform::vcl {

namespace {
// Offset of local time from UTC at the given instant, in seconds.
long LocalOffset(time_t t) {
  struct tm lt {};
  localtime_r(&t, &lt);
  return lt.tm_gmtoff;
}
}  // namespace

TDateTime Now() {
  struct timeval tv {};
  gettimeofday(&tv, nullptr);
  double secs = static_cast<double>(tv.tv_sec) + tv.tv_usec / 1e6 + LocalOffset(tv.tv_sec);
  return UnixDateDelta + secs / 86400.0;
}

TDateTime UnixToDateTime(int64_t unixSeconds) {
  return UnixDateDelta + static_cast<double>(unixSeconds + LocalOffset(static_cast<time_t>(unixSeconds))) / 86400.0;
}

int64_t DateTimeToUnix(TDateTime value) {
  int64_t local = static_cast<int64_t>(std::llround((value - UnixDateDelta) * 86400.0));
  // The offset depends on the instant; one correction step settles DST edges.
  int64_t guess = local - LocalOffset(static_cast<time_t>(local));
  return local - LocalOffset(static_cast<time_t>(guess));
}

TDateTime FileDateTime(const std::string& fileName) {
  struct stat st {};
  if (::stat(fileName.c_str(), &st) != 0) return -1;
  return UnixToDateTime(st.st_mtime);
}

bool FileSetDateTime(const std::string& fileName, TDateTime value) {
  struct timeval tv[2] {};
  tv[0].tv_sec = tv[1].tv_sec = static_cast<time_t>(DateTimeToUnix(value));
  return ::utimes(fileName.c_str(), tv) == 0;
}

std::string ExtractFileNameAny(const std::string& name) {
  size_t cut = name.find_last_of("/\\:");
  return cut == std::string::npos ? name : name.substr(cut + 1);
}

}  // namespace corvane::platform::vcl
