#include "UucpLock.h"

#include <corvane/platform/core/Registry.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace corvane::platform::tapi {

namespace {
// The process id in a lock file, or 0 when it holds none.
pid_t ReadOwner(const std::string& file) {
  int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) return 0;
  char buf[64] = {};
  const ssize_t n = ::read(fd, buf, sizeof buf - 1);
  ::close(fd);
  if (n == 4) {
    // Old binary form: the id as a 4-byte integer.
    int32_t id = 0;
    std::memcpy(&id, buf, 4);
    if (id > 0) return pid_t(id);
  }
  if (n <= 0) return 0;
  char* end = nullptr;
  const long id = std::strtol(buf, &end, 10);
  return id > 0 && id < INT_MAX ? pid_t(id) : 0;
}

bool Alive(pid_t pid) { return pid > 0 && (::kill(pid, 0) == 0 || errno == EPERM); }
}  // namespace

std::string UucpLock::Folder() {
  if (const char* env = std::getenv("CORVANE_LOCK_DIR"); env && *env) return env;
  if (auto reg = core::RegReadString(core::HKEY_LOCAL_MACHINE, "SOFTWARE\\Corvane\\Modems", "LockDir");
      reg && !reg->empty())
    return *reg;
  return "/var/lock";
}

std::string UucpLock::FileFor(const std::string& devicePath) {
  std::string device = devicePath;
  if (char* real = ::realpath(devicePath.c_str(), nullptr)) {
    device = real;
    std::free(real);
  }
  const size_t slash = device.rfind('/');
  return Folder() + "/LCK.." + (slash == std::string::npos ? device : device.substr(slash + 1));
}

UucpLock::TResult UucpLock::Take(const std::string& devicePath) {
  Release();
  owner_ = 0;
  const std::string file = FileFor(devicePath);
  for (int attempt = 0; attempt < 2; ++attempt) {
    int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0644);
    if (fd >= 0) {
      char text[16];
      const int n = std::snprintf(text, sizeof text, "%10d\n", int(::getpid()));
      const bool ok = ::write(fd, text, size_t(n)) == n;
      ::close(fd);
      if (!ok) {
        ::unlink(file.c_str());
        return lrError;
      }
      file_ = file;
      return lrLocked;
    }
    if (errno != EEXIST) return lrError;
    const pid_t owner = ReadOwner(file);
    if (owner == ::getpid()) {
      // Ours already (another port of this process on the same device).
      owner_ = owner;
      return lrHeld;
    }
    if (Alive(owner)) {
      owner_ = owner;
      return lrHeld;
    }
    // Stale: its process is gone (or it holds no id at all).
    ::unlink(file.c_str());
  }
  return lrError;
}

void UucpLock::Release() {
  if (file_.empty()) return;
  // Only a lock that is still ours goes.
  if (ReadOwner(file_) == ::getpid()) ::unlink(file_.c_str());
  file_.clear();
}

}  // namespace corvane::platform::tapi
