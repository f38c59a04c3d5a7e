// RIFF file functions over the platform's files.
//
// An HMMIO is the file's kernel handle. Chunks follow the RIFF layout: a
// four-character id, a 32-bit little-endian size, the data padded to an
// even length; RIFF and LIST chunks begin their data with a form type.
#include "MMSystem.h"

#include <corvane/platform/core/Files.h>

#include <sys/stat.h>

#include <cctype>
#include <cstdio>
#include <cstring>
#include <string>

namespace corvane::platform::wave {

namespace {

using core::HANDLE;

// Opens, reads, writes and seeks files through the core file layer and walks or builds RIFF chunks
// on top of it. The only state between calls is the file position and the caller's MMCKINFO:
// mmioDescend and mmioCreateChunk fill in the record, and mmioAscend uses it to leave the chunk.
// When writing, inner chunks must be ascended before the chunk around them, because each size is
// measured from the file position at that moment. Failures come back as MMIOERR or MMSYSERR codes,
// or as 0 or -1 where the result is a handle or a count.
UINT MmioErrorFromWindows(DWORD err) {
  switch (err) {
    case core::ERROR_FILE_NOT_FOUND: return MMIOERR_FILENOTFOUND;
    case core::ERROR_PATH_NOT_FOUND:
    case core::ERROR_INVALID_DRIVE: return MMIOERR_PATHNOTFOUND;
    case core::ERROR_ACCESS_DENIED:
    case core::ERROR_WRITE_PROTECT: return MMIOERR_ACCESSDENIED;
    case core::ERROR_SHARING_VIOLATION:
    case core::ERROR_LOCK_VIOLATION: return MMIOERR_SHARINGVIOLATION;
    case core::ERROR_TOO_MANY_OPEN_FILES: return MMIOERR_TOOMANYOPENFILES;
    case core::ERROR_INVALID_NAME:
    case core::ERROR_BAD_PATHNAME:
    case core::ERROR_FILENAME_EXCED_RANGE: return MMIOERR_INVALIDFILE;
    case core::ERROR_BAD_NETPATH:
    case core::ERROR_NETWORK_BUSY:
    case core::ERROR_BAD_NET_RESP:
    case core::ERROR_UNEXP_NET_ERR:
    case core::ERROR_NETNAME_DELETED:
    case core::ERROR_NETWORK_ACCESS_DENIED:
    case core::ERROR_BAD_NET_NAME: return MMIOERR_NETWORKERROR;
    case core::ERROR_NOT_ENOUGH_MEMORY:
    case core::ERROR_OUTOFMEMORY: return MMIOERR_OUTOFMEMORY;
    default: return MMIOERR_CANNOTOPEN;
  }
}

// Turns zero, or a handle that does not name an open file object, into INVALID_HANDLE_VALUE, so
// that callers have one value to test before they touch the file.
HANDLE FileOf(HMMIO h) {
  return h && core::LookupHandleAs<core::FileObject>(static_cast<HANDLE>(h)) ? static_cast<HANDLE>(h)
                                                                              : core::INVALID_HANDLE_VALUE;
}

int64_t Tell(HANDLE f) {
  int64_t pos = -1;
  return core::SetFilePointerEx(f, 0, &pos, core::FILE_CURRENT) ? pos : -1;
}

bool SeekTo(HANDLE f, int64_t pos) { return core::SetFilePointerEx(f, pos, nullptr, core::FILE_BEGIN); }

// A short read counts as failure, so a chunk header cut off by the end of the file is not taken
// for a chunk.
bool ReadExact(HANDLE f, void* buf, DWORD n) {
  DWORD got = 0;
  return core::ReadFile(f, buf, n, &got) && got == n;
}

bool WriteExact(HANDLE f, const void* buf, DWORD n) {
  DWORD done = 0;
  return core::WriteFile(f, buf, n, &done) && done == n;
}

// The top byte is widened to unsigned before the shift, since 0x80 or more shifted by 24 would not
// fit a signed int. The bytes 26 00 00 00 (hex) give 38.
uint32_t Le32(const uint8_t* p) { return p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<uint32_t>(p[3]) << 24); }

}  // namespace

HMMIO mmioOpen(const char* fileName, MMIOINFO* info, DWORD flags) {
  auto fail = [info](UINT code) -> HMMIO {
    if (info) info->wErrorRet = code;
    return 0;
  };
  if (!fileName || !*fileName) return fail(MMIOERR_INVALIDFILE);
  DWORD access = 0;
  // The low two bits choose the access, the 0x70 bits the sharing, and MMIO_CREATE the
  // disposition. For example 0x1021 opens for writing, lets others only read, and creates the file
  // or empties an existing one.
  switch (flags & 0x3) {
    case MMIO_WRITE: access = core::GENERIC_WRITE; break;
    case MMIO_READWRITE: access = core::GENERIC_READ | core::GENERIC_WRITE; break;
    default: access = core::GENERIC_READ;
  }
  DWORD share = core::FILE_SHARE_READ | core::FILE_SHARE_WRITE;
  switch (flags & 0x70) {
    case MMIO_EXCLUSIVE: share = 0; break;
    case MMIO_DENYWRITE: share = core::FILE_SHARE_READ; break;
    case MMIO_DENYREAD: share = core::FILE_SHARE_WRITE; break;
    default: break;
  }
  DWORD disposition = (flags & MMIO_CREATE) ? core::CREATE_ALWAYS : core::OPEN_EXISTING;
  HANDLE f = core::CreateFile(fileName, access, share, disposition);
  if (f == core::INVALID_HANDLE_VALUE) {
    // The error is fetched first, before the stat below or another call can replace it.
    DWORD err = core::GetLastError();
    // A name whose folder is missing is a missing path, not a missing file.
    std::string name = fileName;
    auto slash = name.find_last_of('/');
    struct stat st {};
    // Only a name with a folder part is checked. A slash at index 0 means the root folder, which
    // exists, so "/x.wav" remains a missing file.
    if (err == core::ERROR_FILE_NOT_FOUND && slash != std::string::npos && slash > 0 &&
        ::stat(name.substr(0, slash).c_str(), &st) != 0)
      err = core::ERROR_PATH_NOT_FOUND;
    return fail(MmioErrorFromWindows(err));
  }
  if (info) info->wErrorRet = 0;
  return static_cast<HMMIO>(f);
}

MMRESULT mmioClose(HMMIO h, UINT) {
  HANDLE f = FileOf(h);
  if (f == core::INVALID_HANDLE_VALUE) return MMSYSERR_INVALHANDLE;
  return core::CloseHandle(f) ? MMRESULT{MMSYSERR_NOERROR} : MMRESULT{MMIOERR_CANNOTCLOSE};
}

LONG mmioRead(HMMIO h, char* buffer, LONG count) {
  HANDLE f = FileOf(h);
  DWORD got = 0;
  // A negative count is refused here because the cast to DWORD would turn it into a huge length.
  if (f == core::INVALID_HANDLE_VALUE || count < 0 || !core::ReadFile(f, buffer, static_cast<DWORD>(count), &got))
    return -1;
  return static_cast<LONG>(got);
}

LONG mmioWrite(HMMIO h, const char* buffer, LONG count) {
  HANDLE f = FileOf(h);
  DWORD done = 0;
  if (f == core::INVALID_HANDLE_VALUE || count < 0 || !core::WriteFile(f, buffer, static_cast<DWORD>(count), &done))
    return -1;
  return static_cast<LONG>(done);
}

LONG mmioSeek(HMMIO h, LONG offset, int origin) {
  HANDLE f = FileOf(h);
  if (f == core::INVALID_HANDLE_VALUE) return -1;
  DWORD method = origin == SEEK_CUR ? core::FILE_CURRENT : origin == SEEK_END ? core::FILE_END : core::FILE_BEGIN;
  int64_t pos = -1;
  // A position above 0x7FFFFFFF does not fit the LONG result and is reported as -1.
  if (!core::SetFilePointerEx(f, offset, &pos, method) || pos > 0x7FFFFFFF) return -1;
  return static_cast<LONG>(pos);
}

// Scans forward from the current file position, chunk by chunk, until one matches; with no find
// flag the first chunk is taken. The wanted id or form type is read from the caller's record,
// which is overwritten only on a match. The file is then left at the chunk's data, or just behind
// the form type for RIFF and LIST.
MMRESULT mmioDescend(HMMIO h, MMCKINFO* chunk, const MMCKINFO* parent, UINT flags) {
  HANDLE f = FileOf(h);
  if (f == core::INVALID_HANDLE_VALUE) return MMSYSERR_INVALHANDLE;
  if (!chunk) return MMSYSERR_INVALPARAM;
  const FOURCC wantId = chunk->ckid, wantType = chunk->fccType;
  // A parent's data starts at its form type, so a RIFF chunk at offset 0 with size 38 ends at 8 +
  // 38 = 46. Without a parent only the end of the file stops the search.
  const int64_t end = parent ? static_cast<int64_t>(parent->dwDataOffset) + parent->cksize : INT64_MAX;
  for (;;) {
    int64_t pos = Tell(f);
    if (pos < 0 || pos + 8 > end) return MMIOERR_CHUNKNOTFOUND;
    uint8_t head[8];
    if (!ReadExact(f, head, 8)) return MMIOERR_CHUNKNOTFOUND;
    MMCKINFO found{Le32(head), Le32(head + 4), 0, static_cast<DWORD>(pos + 8), 0};
    bool hasType = found.ckid == FOURCC_RIFF || found.ckid == FOURCC_LIST;
    if (hasType) {
      uint8_t type[4];
      if (!ReadExact(f, type, 4)) return MMIOERR_CHUNKNOTFOUND;
      found.fccType = Le32(type);
    }
    bool match = true;
    if (flags & MMIO_FINDRIFF)
      match = found.ckid == FOURCC_RIFF && found.fccType == wantType;
    else if (flags & MMIO_FINDLIST)
      match = found.ckid == FOURCC_LIST && found.fccType == wantType;
    else if (flags & MMIO_FINDCHUNK)
      match = found.ckid == wantId;
    if (match) {
      *chunk = found;
      return MMSYSERR_NOERROR;
    }
    // Counted from the data offset, not from the current position, because for RIFF and LIST the
    // form type has already been read and is part of the size. An odd size is followed by one
    // padding byte.
    int64_t next = static_cast<int64_t>(found.dwDataOffset) + found.cksize + (found.cksize & 1);
    if (!SeekTo(f, next)) return MMIOERR_CHUNKNOTFOUND;
  }
}

// For a chunk just written, stores the real size in its header first; in both cases the file ends
// up behind the chunk and its padding. With data at 46 and writing stopped at 51, the size 5 goes
// to offset 42, a padding byte to 51, and the next chunk starts at 52.
MMRESULT mmioAscend(HMMIO h, MMCKINFO* chunk, UINT) {
  HANDLE f = FileOf(h);
  if (f == core::INVALID_HANDLE_VALUE) return MMSYSERR_INVALHANDLE;
  if (!chunk) return MMSYSERR_INVALPARAM;
  if (chunk->dwFlags & MMIO_DIRTY) {
    // A chunk being written ends where the writing stopped: record its size.
    int64_t pos = Tell(f);
    // Also catches the -1 that Tell returns on failure.
    if (pos < chunk->dwDataOffset) return MMIOERR_CANNOTSEEK;
    auto size = static_cast<DWORD>(pos - chunk->dwDataOffset);
    uint8_t le[4] = {static_cast<uint8_t>(size), static_cast<uint8_t>(size >> 8), static_cast<uint8_t>(size >> 16),
                     static_cast<uint8_t>(size >> 24)};
    if (!SeekTo(f, static_cast<int64_t>(chunk->dwDataOffset) - 4)) return MMIOERR_CANNOTSEEK;
    if (!WriteExact(f, le, 4)) return MMIOERR_CANNOTWRITE;
    // Back to the end of the data, since the padding byte has to follow it and not the size field.
    if (!SeekTo(f, pos)) return MMIOERR_CANNOTSEEK;
    if ((size & 1) && !WriteExact(f, "", 1)) return MMIOERR_CANNOTWRITE;
    chunk->cksize = size;
    // With the flag cleared, a second ascend only seeks and does not measure the size again.
    chunk->dwFlags &= ~MMIO_DIRTY;
  }
  int64_t next = static_cast<int64_t>(chunk->dwDataOffset) + chunk->cksize + (chunk->cksize & 1);
  return SeekTo(f, next) ? MMRESULT{MMSYSERR_NOERROR} : MMRESULT{MMIOERR_CANNOTSEEK};
}

// Writes the header at the current position with the caller's cksize as a provisional size; the
// dirty flag makes mmioAscend replace it with the length actually written.
MMRESULT mmioCreateChunk(HMMIO h, MMCKINFO* chunk, UINT flags) {
  HANDLE f = FileOf(h);
  if (f == core::INVALID_HANDLE_VALUE) return MMSYSERR_INVALHANDLE;
  if (!chunk) return MMSYSERR_INVALPARAM;
  if (flags & MMIO_CREATERIFF) chunk->ckid = FOURCC_RIFF;
  if (flags & MMIO_CREATELIST) chunk->ckid = FOURCC_LIST;
  bool hasType = flags & (MMIO_CREATERIFF | MMIO_CREATELIST);
  int64_t pos = Tell(f);
  if (pos < 0 || pos > 0x7FFFFFF0) return MMIOERR_CANNOTSEEK;
  uint8_t head[12];
  auto put = [&head](int at, DWORD v) {
    for (int i = 0; i < 4; ++i) head[at + i] = static_cast<uint8_t>(v >> (8 * i));
  };
  put(0, chunk->ckid);
  put(4, chunk->cksize);
  put(8, chunk->fccType);
  if (!WriteExact(f, head, hasType ? 12 : 8)) return MMIOERR_CANNOTWRITE;
  // The data begins right after id and size even when a form type follows, so the measured size of
  // a RIFF or LIST chunk includes those four bytes.
  chunk->dwDataOffset = static_cast<DWORD>(pos + 8);
  chunk->dwFlags = MMIO_DIRTY;
  return MMSYSERR_NOERROR;
}

// Null or empty text gives four blanks, and characters after the fourth are ignored. The unsigned
// char cast is needed because toupper is undefined for negative values.
FOURCC mmioStringToFOURCC(const char* text, UINT flags) {
  char c[4] = {' ', ' ', ' ', ' '};
  for (int i = 0; i < 4 && text && text[i]; ++i)
    c[i] = (flags & MMIO_TOUPPER) ? static_cast<char>(std::toupper(static_cast<unsigned char>(text[i]))) : text[i];
  return mmioFOURCC(c[0], c[1], c[2], c[3]);
}

}  // namespace corvane::platform::wave
