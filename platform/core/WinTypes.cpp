#include "WinTypes.h"

#include <cerrno>
#include <cstring>

namespace corvane::platform::core {

namespace {
thread_local DWORD t_lastError = 0;
thread_local int t_lastErrno = 0;
}  // namespace

DWORD GetLastError() { return t_lastError; }

void SetLastError(DWORD code) { SetLastError(code, 0); }

void SetLastError(DWORD code, int err) {
  t_lastError = code;
  t_lastErrno = err;
}

DWORD WinErrorFromErrno(int err) {
  switch (err) {
    case 0: return ERROR_SUCCESS;
    case ENOENT: return ERROR_FILE_NOT_FOUND;
    case ENOTDIR: return ERROR_PATH_NOT_FOUND;
    case EACCES:
    case EPERM: return ERROR_ACCESS_DENIED;
    case EROFS: return ERROR_WRITE_PROTECT;
    case EMFILE:
    case ENFILE: return ERROR_TOO_MANY_OPEN_FILES;
    case ENOMEM: return ERROR_NOT_ENOUGH_MEMORY;
    case ENOSPC:
    case EDQUOT:
    case EFBIG: return ERROR_DISK_FULL;
    case ENAMETOOLONG: return ERROR_FILENAME_EXCED_RANGE;
    case EINVAL: return ERROR_INVALID_PARAMETER;
    case EBUSY:
    case ETXTBSY:
    case EWOULDBLOCK: return ERROR_SHARING_VIOLATION;
    case EIO: return ERROR_IO_DEVICE;
    case EEXIST: return ERROR_FILE_EXISTS;
    case EISDIR: return ERROR_ACCESS_DENIED;
    case EBADF: return ERROR_INVALID_HANDLE;
    case ENXIO:
    case ENODEV: return ERROR_DEV_NOT_EXIST;
    case EPIPE: return ERROR_BROKEN_PIPE;
    case ELOOP: return ERROR_BAD_PATHNAME;
    case ENOTEMPTY: return ERROR_DIR_NOT_EMPTY;
    case ETIMEDOUT: return ERROR_TIMEOUT;
    case ENOTSUP: return ERROR_NOT_SUPPORTED;
    default: return ERROR_GEN_FAILURE;
  }
}

void SetLastErrorFromErrno(int err) { SetLastError(WinErrorFromErrno(err), err); }

int LastErrno() { return t_lastErrno; }

std::string LastErrnoText() { return t_lastErrno ? std::strerror(t_lastErrno) : std::string(); }

}  // namespace corvane::platform::core
