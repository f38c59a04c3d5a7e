// Shared by the fault and load tests.
#pragma once

#include <sys/resource.h>

#include <cstdint>
#include <string>

namespace corvane::test {

// While alive, no file of this process (and of children started meanwhile)
// grows beyond Bytes: writes past it fail with EFBIG as on a full disk
// (SIGXFSZ is ignored meanwhile).
class FileSizeLimit {
 public:
  explicit FileSizeLimit(uint64_t Bytes);
  ~FileSizeLimit();
  FileSizeLimit(const FileSizeLimit&) = delete;
  FileSizeLimit& operator=(const FileSizeLimit&) = delete;

 private:
  rlimit old_{};
  void (*oldHandler_)(int) = nullptr;
};

// True when Part is the first bytes of Whole.
bool IsPrefix(const std::string& Part, const std::string& Whole);

}  // namespace corvane::test
