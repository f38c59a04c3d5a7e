// Windows base types, error codes and the thread-local last error.
//
// The components were designed against the Windows API; the stand-ins of
// platform/ keep its names and numbers so that error translation and
// message handling read the same here. Everything is declared by us from
// the published interface values.
#pragma once

#include <cstdint>
#include <string>

namespace corvane::platform::core {

using BYTE = uint8_t;
using WORD = uint16_t;
using DWORD = uint32_t;
using UINT = uint32_t;
using LONG = int32_t;
using BOOL = int32_t;
using WPARAM = uint32_t;
using LPARAM = int32_t;
using LRESULT = int32_t;
using UINT_PTR = uintptr_t;
using HANDLE = intptr_t;
using HWND = uintptr_t;

constexpr BOOL TRUE = 1;
constexpr BOOL FALSE = 0;
constexpr HANDLE INVALID_HANDLE_VALUE = -1;

// Windows error codes (winerror.h values).
enum : DWORD {
  ERROR_SUCCESS = 0,
  ERROR_INVALID_FUNCTION = 1,
  ERROR_FILE_NOT_FOUND = 2,
  ERROR_PATH_NOT_FOUND = 3,
  ERROR_TOO_MANY_OPEN_FILES = 4,
  ERROR_ACCESS_DENIED = 5,
  ERROR_INVALID_HANDLE = 6,
  ERROR_NOT_ENOUGH_MEMORY = 8,
  ERROR_OUTOFMEMORY = 14,
  ERROR_INVALID_DRIVE = 15,
  ERROR_WRITE_PROTECT = 19,
  ERROR_BAD_UNIT = 20,
  ERROR_NOT_READY = 21,
  ERROR_BAD_COMMAND = 22,
  ERROR_CRC = 23,
  ERROR_NOT_DOS_DISK = 26,
  ERROR_SECTOR_NOT_FOUND = 27,
  ERROR_WRITE_FAULT = 29,
  ERROR_READ_FAULT = 30,
  ERROR_GEN_FAILURE = 31,
  ERROR_SHARING_VIOLATION = 32,
  ERROR_LOCK_VIOLATION = 33,
  ERROR_WRONG_DISK = 34,
  ERROR_SHARING_BUFFER_EXCEEDED = 36,
  ERROR_HANDLE_EOF = 38,
  ERROR_HANDLE_DISK_FULL = 39,
  ERROR_NOT_SUPPORTED = 50,
  ERROR_REM_NOT_LIST = 51,
  ERROR_BAD_NETPATH = 53,
  ERROR_NETWORK_BUSY = 54,
  ERROR_DEV_NOT_EXIST = 55,
  ERROR_ADAP_HDW_ERR = 57,
  ERROR_BAD_NET_RESP = 58,
  ERROR_UNEXP_NET_ERR = 59,
  ERROR_NO_SPOOL_SPACE = 62,
  ERROR_NETNAME_DELETED = 64,
  ERROR_NETWORK_ACCESS_DENIED = 65,
  ERROR_BAD_DEV_TYPE = 66,
  ERROR_BAD_NET_NAME = 67,
  ERROR_TOO_MANY_SESS = 69,
  ERROR_SHARING_PAUSED = 70,
  ERROR_REQ_NOT_ACCEP = 71,
  ERROR_FILE_EXISTS = 80,
  ERROR_CANNOT_MAKE = 82,
  ERROR_INVALID_PASSWORD = 86,
  ERROR_INVALID_PARAMETER = 87,
  ERROR_NET_WRITE_FAULT = 88,
  ERROR_BROKEN_PIPE = 109,
  ERROR_OPEN_FAILED = 110,
  ERROR_BUFFER_OVERFLOW = 111,
  ERROR_DISK_FULL = 112,
  ERROR_CALL_NOT_IMPLEMENTED = 120,
  ERROR_INSUFFICIENT_BUFFER = 122,
  ERROR_INVALID_NAME = 123,
  ERROR_NEGATIVE_SEEK = 131,
  ERROR_DIR_NOT_EMPTY = 145,
  ERROR_BUSY = 170,
  ERROR_BAD_PATHNAME = 161,
  ERROR_ALREADY_EXISTS = 183,
  ERROR_FILENAME_EXCED_RANGE = 206,
  ERROR_MORE_DATA = 234,
  ERROR_NO_MORE_ITEMS = 259,
  ERROR_DIRECTORY = 267,
  ERROR_OPERATION_ABORTED = 995,
  ERROR_IO_INCOMPLETE = 996,
  ERROR_IO_PENDING = 997,
  ERROR_NOACCESS = 998,
  ERROR_COUNTER_TIMEOUT = 1121,
  ERROR_IO_DEVICE = 1117,
  ERROR_DEVICE_REMOVED = 1617,
  ERROR_BAD_COMMAND_STATE = 1000,
  ERROR_TIMEOUT = 1460,
  ERROR_DEVICE_NOT_CONNECTED = 1167,
};

DWORD GetLastError();
void SetLastError(DWORD code);
// Sets the last error to a Windows code the caller chose for errno err (a
// backend with a mapping of its own) and keeps err beside it.
void SetLastError(DWORD code, int err);

// The Windows error code that stands for an errno value.
DWORD WinErrorFromErrno(int err);
// Sets the last error from errno and keeps errno and its text beside it.
void SetLastErrorFromErrno(int err);
// errno and strerror text of the last failure that came from the system, or
// 0 and "" when the last error was set without one. A message can give the
// text as the reason behind the library's error number.
int LastErrno();
std::string LastErrnoText();

}  // namespace corvane::platform::core
