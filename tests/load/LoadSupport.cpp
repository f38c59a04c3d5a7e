#include "LoadSupport.h"

#include <csignal>

namespace corvane::test {

FileSizeLimit::FileSizeLimit(uint64_t Bytes) {
  ::getrlimit(RLIMIT_FSIZE, &old_);
  oldHandler_ = std::signal(SIGXFSZ, SIG_IGN);
  rlimit r = old_;
  r.rlim_cur = Bytes;
  ::setrlimit(RLIMIT_FSIZE, &r);
}

FileSizeLimit::~FileSizeLimit() {
  ::setrlimit(RLIMIT_FSIZE, &old_);
  std::signal(SIGXFSZ, oldHandler_);
}

bool IsPrefix(const std::string& Part, const std::string& Whole) {
  return Part.size() <= Whole.size() && Whole.compare(0, Part.size(), Part) == 0;
}

}  // namespace corvane::test
