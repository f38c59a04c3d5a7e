// Files with Windows access and share modes.
//
// Sharing is enforced between processes (and between handles of one process)
// with open-file-description locks on reserved byte ranges far beyond any
// real file size: each handle holds a shared lock for every access it has and
// for every access it denies, and an open is refused with
// ERROR_SHARING_VIOLATION when it conflicts with a lock that another handle
// holds. A file without any write permission bit behaves like a file with the
// read-only attribute: opening it for writing gives ERROR_ACCESS_DENIED, even
// for root.
#pragma once

#include "Handles.h"

#include <string>

namespace corvane::platform::core {

enum : DWORD {
  GENERIC_READ = 0x80000000u,
  GENERIC_WRITE = 0x40000000u,
  FILE_SHARE_READ = 0x1,
  FILE_SHARE_WRITE = 0x2,
  FILE_SHARE_DELETE = 0x4,
  CREATE_NEW = 1,
  CREATE_ALWAYS = 2,
  OPEN_EXISTING = 3,
  OPEN_ALWAYS = 4,
  TRUNCATE_EXISTING = 5,
  FILE_ATTRIBUTE_NORMAL = 0x80,
  FILE_FLAG_OVERLAPPED = 0x40000000u,
  FILE_BEGIN = 0,
  FILE_CURRENT = 1,
  FILE_END = 2,
  INVALID_FILE_SIZE = 0xFFFFFFFFu,
};

// Delphi file-mode words (SysUtils): access in the low bits, sharing in bits 4-6.
enum : WORD {
  fmOpenRead = 0x0000,
  fmOpenWrite = 0x0001,
  fmOpenReadWrite = 0x0002,
  fmShareCompat = 0x0000,
  fmShareExclusive = 0x0010,
  fmShareDenyWrite = 0x0020,
  fmShareDenyRead = 0x0030,
  fmShareDenyNone = 0x0040,
  fmCreate = 0xFFFF,
};

struct OVERLAPPED {
  uintptr_t Internal = 0;
  uintptr_t InternalHigh = 0;
  DWORD Offset = 0;
  DWORD OffsetHigh = 0;
  HANDLE hEvent = 0;
};

// An open file: the object behind a file HANDLE.
class FileObject : public KernelObject {
 public:
  FileObject(int fd, int lockFd, std::string path);
  ~FileObject() override;
  int Fd() const override { return fd_; }
  bool Close() override;
  const std::string& Path() const { return path_; }

 private:
  int fd_;
  int lockFd_;  // separate descriptor holding the share locks, or -1 (then fd_ holds them)
  std::string path_;
};

HANDLE CreateFile(const std::string& fileName, DWORD desiredAccess, DWORD shareMode,
                  DWORD creationDisposition, DWORD flagsAndAttributes = FILE_ATTRIBUTE_NORMAL);
BOOL ReadFile(HANDLE file, void* buffer, DWORD toRead, DWORD* read, OVERLAPPED* overlapped = nullptr);
BOOL WriteFile(HANDLE file, const void* buffer, DWORD toWrite, DWORD* written,
               OVERLAPPED* overlapped = nullptr);
// Moves the file pointer; the new position goes to *newPosition when given.
BOOL SetFilePointerEx(HANDLE file, int64_t distance, int64_t* newPosition, DWORD moveMethod);
BOOL GetFileSizeEx(HANDLE file, int64_t* size);
BOOL SetEndOfFile(HANDLE file);
BOOL FlushFileBuffers(HANDLE file);
BOOL DeleteFile(const std::string& fileName);
BOOL MoveFile(const std::string& existingName, const std::string& newName);

// Delphi-style helpers over CreateFile: FileOpen takes a file-mode word
// (fmOpenRead | fmShareDenyNone ...), FileCreate creates or truncates a file
// for reading and writing, not shared. Both give INVALID_HANDLE_VALUE and the
// last error on failure.
HANDLE FileOpen(const std::string& fileName, WORD mode);
HANDLE FileCreate(const std::string& fileName);

}  // namespace corvane::platform::core
