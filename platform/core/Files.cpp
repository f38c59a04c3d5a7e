#include "Files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace corvane::platform::core {

namespace {

// Reserved lock slots, far beyond any real file size.
constexpr off_t kLockBase = 0x7FFFFFFF00000000LL;
enum Slot : off_t { slotAccessRead = 0, slotAccessWrite = 1, slotDenyRead = 2, slotDenyWrite = 3 };

// True when a handle other than ours holds a lock on the slot.
bool SlotTaken(int fd, Slot slot) {
  struct flock fl {};
  fl.l_type = F_WRLCK;
  fl.l_whence = SEEK_SET;
  fl.l_start = kLockBase + slot;
  fl.l_len = 1;
  if (fcntl(fd, F_OFD_GETLK, &fl) != 0) return false;
  return fl.l_type != F_UNLCK;
}

bool HoldSlot(int fd, Slot slot) {
  struct flock fl {};
  fl.l_type = F_RDLCK;
  fl.l_whence = SEEK_SET;
  fl.l_start = kLockBase + slot;
  fl.l_len = 1;
  return fcntl(fd, F_OFD_SETLK, &fl) == 0;
}

// Applies the Windows sharing rules; false with ERROR_SHARING_VIOLATION.
bool ApplySharing(int lockFd, DWORD access, DWORD share) {
  const bool wantRead = access & GENERIC_READ;
  const bool wantWrite = access & GENERIC_WRITE;
  const bool denyRead = !(share & FILE_SHARE_READ);
  const bool denyWrite = !(share & FILE_SHARE_WRITE);
  if ((wantRead && SlotTaken(lockFd, slotDenyRead)) || (wantWrite && SlotTaken(lockFd, slotDenyWrite)) ||
      (denyRead && SlotTaken(lockFd, slotAccessRead)) || (denyWrite && SlotTaken(lockFd, slotAccessWrite))) {
    SetLastError(ERROR_SHARING_VIOLATION);
    return false;
  }
  bool ok = true;
  if (wantRead) ok &= HoldSlot(lockFd, slotAccessRead);
  if (wantWrite) ok &= HoldSlot(lockFd, slotAccessWrite);
  if (denyRead) ok &= HoldSlot(lockFd, slotDenyRead);
  if (denyWrite) ok &= HoldSlot(lockFd, slotDenyWrite);
  if (!ok) {
    SetLastError(ERROR_SHARING_VIOLATION);
    return false;
  }
  return true;
}

FileObject* FileOf(HANDLE h) {
  auto* f = LookupHandleAs<FileObject>(h);
  if (!f) SetLastError(ERROR_INVALID_HANDLE);
  return f;
}

}  // namespace

BOOL KernelObject::Read(void* buffer, DWORD count, DWORD* done, OVERLAPPED*) {
  if (done) *done = 0;
  if (Fd() < 0) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  ssize_t n;
  do n = ::read(Fd(), buffer, count);
  while (n < 0 && errno == EINTR);
  if (n < 0) {
    SetLastErrorFromErrno(errno);
    return FALSE;
  }
  if (done) *done = static_cast<DWORD>(n);
  return TRUE;
}

BOOL KernelObject::Write(const void* buffer, DWORD count, DWORD* done, OVERLAPPED*) {
  if (done) *done = 0;
  if (Fd() < 0) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  const char* p = static_cast<const char*>(buffer);
  DWORD total = 0;
  while (total < count) {
    ssize_t n = ::write(Fd(), p + total, count - total);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      if (done) *done = total;
      SetLastErrorFromErrno(errno);
      return FALSE;
    }
    total += static_cast<DWORD>(n);
  }
  if (done) *done = total;
  return TRUE;
}

FileObject::FileObject(int fd, int lockFd, std::string path) : fd_(fd), lockFd_(lockFd), path_(std::move(path)) {}

FileObject::~FileObject() { Close(); }

bool FileObject::Close() {
  bool ok = true;
  if (fd_ >= 0) ok = ::close(fd_) == 0;
  if (lockFd_ >= 0) ::close(lockFd_);
  fd_ = lockFd_ = -1;
  return ok;
}

HANDLE CreateFile(const std::string& fileName, DWORD access, DWORD share, DWORD disposition, DWORD) {
  if (fileName.empty()) {
    SetLastError(ERROR_PATH_NOT_FOUND);
    return INVALID_HANDLE_VALUE;
  }
  const bool wantRead = access & GENERIC_READ;
  const bool wantWrite = access & GENERIC_WRITE;
  int flags = O_CLOEXEC | O_NOCTTY;
  flags |= wantRead && wantWrite ? O_RDWR : wantWrite ? O_WRONLY : O_RDONLY;
  switch (disposition) {
    case CREATE_NEW: flags |= O_CREAT | O_EXCL; break;
    case CREATE_ALWAYS:
    case OPEN_ALWAYS: flags |= O_CREAT; break;
    case OPEN_EXISTING:
    case TRUNCATE_EXISTING: break;
    default: SetLastError(ERROR_INVALID_PARAMETER); return INVALID_HANDLE_VALUE;
  }
  struct stat st {};
  const bool existed = ::stat(fileName.c_str(), &st) == 0;
  if (existed && S_ISDIR(st.st_mode)) {
    SetLastError(ERROR_ACCESS_DENIED);
    return INVALID_HANDLE_VALUE;
  }
  // The read-only attribute: no write permission bit at all.
  if (existed && wantWrite && (st.st_mode & 0222) == 0) {
    SetLastError(ERROR_ACCESS_DENIED);
    return INVALID_HANDLE_VALUE;
  }
  int fd = ::open(fileName.c_str(), flags, 0666);
  if (fd < 0) {
    SetLastErrorFromErrno(errno);
    return INVALID_HANDLE_VALUE;
  }
  // Share locks need a descriptor open for reading.
  int lockFd = -1;
  if (!wantRead) lockFd = ::open(fileName.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY);
  const int lockOn = wantRead ? fd : lockFd;
  if (lockOn >= 0 && !ApplySharing(lockOn, access, share)) {
    ::close(fd);
    if (lockFd >= 0) ::close(lockFd);
    if (!existed && (flags & O_CREAT)) ::unlink(fileName.c_str());
    SetLastError(ERROR_SHARING_VIOLATION);
    return INVALID_HANDLE_VALUE;
  }
  // Truncation only after the sharing check, so a refused open destroys nothing.
  if ((disposition == CREATE_ALWAYS || disposition == TRUNCATE_EXISTING) && ::ftruncate(fd, 0) != 0) {
    int e = errno;
    ::close(fd);
    if (lockFd >= 0) ::close(lockFd);
    SetLastErrorFromErrno(e);
    return INVALID_HANDLE_VALUE;
  }
  SetLastError(disposition == CREATE_ALWAYS && existed ? ERROR_ALREADY_EXISTS : ERROR_SUCCESS);
  return RegisterHandle(std::make_unique<FileObject>(fd, lockFd, fileName));
}

BOOL ReadFile(HANDLE file, void* buffer, DWORD toRead, DWORD* read, OVERLAPPED* overlapped) {
  KernelObject* o = LookupHandle(file);
  if (!o) {
    if (read) *read = 0;
    return FALSE;
  }
  return o->Read(buffer, toRead, read, overlapped);
}

BOOL WriteFile(HANDLE file, const void* buffer, DWORD toWrite, DWORD* written, OVERLAPPED* overlapped) {
  KernelObject* o = LookupHandle(file);
  if (!o) {
    if (written) *written = 0;
    return FALSE;
  }
  return o->Write(buffer, toWrite, written, overlapped);
}

BOOL SetFilePointerEx(HANDLE file, int64_t distance, int64_t* newPosition, DWORD moveMethod) {
  FileObject* f = FileOf(file);
  if (!f) return FALSE;
  int whence = moveMethod == FILE_BEGIN ? SEEK_SET : moveMethod == FILE_CURRENT ? SEEK_CUR : SEEK_END;
  off_t r = ::lseek(f->Fd(), static_cast<off_t>(distance), whence);
  if (r < 0) {
    SetLastError(errno == EINVAL ? ERROR_NEGATIVE_SEEK : WinErrorFromErrno(errno));
    return FALSE;
  }
  if (newPosition) *newPosition = r;
  return TRUE;
}

BOOL GetFileSizeEx(HANDLE file, int64_t* size) {
  FileObject* f = FileOf(file);
  if (!f) return FALSE;
  struct stat st {};
  if (::fstat(f->Fd(), &st) != 0) {
    SetLastErrorFromErrno(errno);
    return FALSE;
  }
  *size = st.st_size;
  return TRUE;
}

BOOL SetEndOfFile(HANDLE file) {
  FileObject* f = FileOf(file);
  if (!f) return FALSE;
  off_t pos = ::lseek(f->Fd(), 0, SEEK_CUR);
  if (pos < 0 || ::ftruncate(f->Fd(), pos) != 0) {
    SetLastErrorFromErrno(errno);
    return FALSE;
  }
  return TRUE;
}

BOOL FlushFileBuffers(HANDLE file) {
  FileObject* f = FileOf(file);
  if (!f) return FALSE;
  if (::fsync(f->Fd()) != 0) {
    SetLastErrorFromErrno(errno);
    return FALSE;
  }
  return TRUE;
}

BOOL DeleteFile(const std::string& fileName) {
  if (::unlink(fileName.c_str()) != 0) {
    SetLastErrorFromErrno(errno);
    return FALSE;
  }
  return TRUE;
}

BOOL MoveFile(const std::string& existingName, const std::string& newName) {
  struct stat st {};
  if (::stat(newName.c_str(), &st) == 0) {
    SetLastError(ERROR_ALREADY_EXISTS);
    return FALSE;
  }
  if (::rename(existingName.c_str(), newName.c_str()) != 0) {
    SetLastErrorFromErrno(errno);
    return FALSE;
  }
  return TRUE;
}

HANDLE FileOpen(const std::string& fileName, WORD mode) {
  static const DWORD kAccess[3] = {GENERIC_READ, GENERIC_WRITE, GENERIC_READ | GENERIC_WRITE};
  static const DWORD kShare[5] = {0, 0, FILE_SHARE_READ, FILE_SHARE_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE};
  const unsigned a = mode & 3;
  const unsigned s = (mode & 0xF0) >> 4;
  if (a > 2 || s > 4) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return INVALID_HANDLE_VALUE;
  }
  return CreateFile(fileName, kAccess[a], kShare[s], OPEN_EXISTING);
}

HANDLE FileCreate(const std::string& fileName) {
  return CreateFile(fileName, GENERIC_READ | GENERIC_WRITE, 0, CREATE_ALWAYS);
}

}  // namespace corvane::platform::core
