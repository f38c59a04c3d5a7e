#include "FileReplacement.h"

#include "Files.h"

#include <fcntl.h>
#include <limits.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <random>
#include <vector>

namespace corvane::platform::core {

namespace {

namespace fs = std::filesystem;

// Follows symbolic links to the file they name (which may not exist yet).
std::string Resolve(const std::string& name) {
  fs::path target = name;
  std::error_code ec;
  for (int hops = 0; hops < 40 && fs::is_symlink(fs::symlink_status(target, ec)); ++hops) {
    const fs::path link = fs::read_symlink(target, ec);
    if (ec) break;
    target = link.is_absolute() ? link : target.parent_path() / link;
  }
  return target.string();
}

std::string FolderOf(const std::string& path) {
  const std::string folder = fs::path(path).parent_path().string();
  return folder.empty() ? std::string(".") : folder;
}

// A hidden name beside the target that no file has yet (most likely). It
// keeps as much of the target's name as fits a file name's 255 bytes.
std::string CandidateName(const std::string& folder, const std::string& target) {
  static std::random_device random;
  char suffix[16];
  std::snprintf(suffix, sizeof suffix, ".new-%08x", static_cast<unsigned>(random()));
  const std::string base = fs::path(target).filename().string();
  return folder + "/." + base.substr(0, 255 - 1 - std::strlen(suffix)) + suffix;
}

// Gives the unnamed file fd a hidden name beside the target: the name, or ""
// with errno set.
std::string NameUnnamed(int fd, const std::string& folder, const std::string& target) {
  const std::string self = "/proc/self/fd/" + std::to_string(fd);
  for (int tries = 0; tries < 100; ++tries) {
    const std::string name = CandidateName(folder, target);
    if (::linkat(AT_FDCWD, self.c_str(), AT_FDCWD, name.c_str(), AT_SYMLINK_FOLLOW) == 0) return name;
    if (errno != EEXIST) return std::string();
  }
  return std::string();
}

// Creates the file for the new content: unnamed where the file system can,
// else under a hidden name (returned in name). -1 with errno on failure.
int CreateNewContent(const std::string& folder, const std::string& target, mode_t mode, std::string& name) {
  name.clear();
  // An unnamed file is named at the end through /proc; without /proc it
  // could not be.
  if (::access("/proc/self/fd", X_OK) == 0) {
    const int fd = ::open(folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, mode);
    if (fd >= 0 || (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL)) return fd;
  }
  for (int tries = 0; tries < 100; ++tries) {
    name = CandidateName(folder, target);
    const int fd = ::open(name.c_str(), O_CREAT | O_EXCL | O_RDWR | O_CLOEXEC | O_NOCTTY, mode);
    if (fd >= 0 || errno != EEXIST) {
      if (fd < 0) name.clear();
      return fd;
    }
  }
  name.clear();
  errno = EEXIST;
  return -1;
}

// fsync of a folder, so that a rename in it survives a crash.
void SyncFolder(const std::string& folder) {
  const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  ::fsync(fd);
  ::close(fd);
}

// Writes all of Buffer at Offset; false with errno set.
bool WriteAt(int fd, const char* buffer, size_t count, off_t offset) {
  while (count > 0) {
    const ssize_t n = ::pwrite(fd, buffer, count, offset);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      if (n == 0) errno = EIO;
      return false;
    }
    buffer += n;
    count -= size_t(n);
    offset += n;
  }
  return true;
}

int FdOf(HANDLE h) {
  KernelObject* o = LookupHandle(h);
  return o ? o->Fd() : -1;
}

}  // namespace

FileReplacement::FileReplacement(std::string fileName) : fileName_(std::move(fileName)) {}

FileReplacement::~FileReplacement() { Abandon(); }

HANDLE FileReplacement::Open() {
  Abandon();
  if (fileName_.empty()) {
    SetLastError(ERROR_PATH_NOT_FOUND);
    return INVALID_HANDLE_VALUE;
  }
  target_ = Resolve(fileName_);
  folder_ = FolderOf(target_);
  const bool existed = ::stat(target_.c_str(), &old_) == 0;
  if (existed && !S_ISREG(old_.st_mode)) {
    SetLastError(ERROR_ACCESS_DENIED);
    return INVALID_HANDLE_VALUE;
  }
  if (existed) {
    // Permission, the read-only attribute and sharing, as creating it checks.
    guard_ = CreateFile(target_, GENERIC_WRITE, 0, OPEN_EXISTING);
    if (guard_ == INVALID_HANDLE_VALUE) return INVALID_HANDLE_VALUE;
    ::fstat(FdOf(guard_), &old_);
  }
  // The old file's permissions from the start, so its content is never
  // readable by more users than before; a new file as creating it makes it.
  const mode_t mode = existed ? (old_.st_mode & 0777) : 0666;
  const int fd = CreateNewContent(folder_, target_, mode, tempName_);
  if (fd < 0) {
    const int err = errno;
    Abandon();
    SetLastErrorFromErrno(err);
    return INVALID_HANDLE_VALUE;
  }
  handle_ = RegisterHandle(std::make_unique<FileObject>(fd, -1, tempName_));
  return handle_;
}

BOOL FileReplacement::Fail(int err) {
  Abandon();
  SetLastErrorFromErrno(err);
  return FALSE;
}

BOOL FileReplacement::Commit() {
  const int fd = FdOf(handle_);
  if (fd < 0) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  if (::fsync(fd) != 0) return Fail(errno);
  struct stat now {};
  if (::fstat(fd, &now) != 0) return Fail(errno);
  if (guard_ == INVALID_HANDLE_VALUE) return RenameOver(fd);
  // Owner first: a change of owner clears the set-id bits that the mode
  // then restores.
  bool keepInode = old_.st_nlink > 1;
  if ((now.st_uid != old_.st_uid || now.st_gid != old_.st_gid) && ::fchown(fd, old_.st_uid, old_.st_gid) != 0)
    keepInode = true;
  if (!keepInode && ::fchmod(fd, old_.st_mode & 07777) != 0) keepInode = true;
  return keepInode ? CopyOver(fd, now.st_size) : RenameOver(fd);
}

BOOL FileReplacement::RenameOver(int fd) {
  if (tempName_.empty()) {
    tempName_ = NameUnnamed(fd, folder_, target_);
    if (tempName_.empty()) return Fail(errno);
  }
  if (::rename(tempName_.c_str(), target_.c_str()) != 0) return Fail(errno);
  tempName_.clear();
  Abandon();
  SyncFolder(folder_);
  return TRUE;
}

BOOL FileReplacement::CopyOver(int fd, off_t size) {
  const int out = FdOf(guard_);
  // Room first: a disk without it fails here, before the old content changes.
  if (size > old_.st_size && ::fallocate(out, FALLOC_FL_KEEP_SIZE, 0, size) != 0 &&
      (errno == ENOSPC || errno == EDQUOT))
    return Fail(errno);
  // The complete new content keeps a name until it is in place.
  if (tempName_.empty()) {
    tempName_ = NameUnnamed(fd, folder_, target_);
    if (tempName_.empty()) return Fail(errno);
  }
  std::vector<char> buffer(1 << 18);
  for (off_t at = 0; at < size;) {
    const ssize_t n = ::pread(fd, buffer.data(), std::min<off_t>(size - at, off_t(buffer.size())), at);
    if (n <= 0 || !WriteAt(out, buffer.data(), size_t(n), at)) {
      const int err = n == 0 ? EIO : errno;
      tempName_.clear();  // kept: the old file is no longer whole
      return Fail(err);
    }
    at += n;
  }
  if (::ftruncate(out, size) != 0 || ::fsync(out) != 0) {
    const int err = errno;
    tempName_.clear();
    return Fail(err);
  }
  Abandon();
  return TRUE;
}

void FileReplacement::Abandon() {
  if (handle_ != INVALID_HANDLE_VALUE) CloseHandle(handle_);
  if (guard_ != INVALID_HANDLE_VALUE) CloseHandle(guard_);
  handle_ = guard_ = INVALID_HANDLE_VALUE;
  if (!tempName_.empty()) ::unlink(tempName_.c_str());
  tempName_.clear();
}

}  // namespace corvane::platform::core
