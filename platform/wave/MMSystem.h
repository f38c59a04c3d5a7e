// Wave devices and RIFF files with the multimedia interface's names.
//
// waveOut*/waveIn* drive the devices of WaveDevices.h (ALSA cards first,
// then the virtual ones) on a worker thread per open device; the only
// notification mode is the window: MM_WOM_*/MM_WIM_* are posted to the
// window given to the open, WParam = the device handle, LParam = the header
// key (WaveHdrFromParam turns it back into the header). mmio* read and write
// RIFF files over the platform's files with share modes. Values are those of
// the published multimedia interface.
#pragma once

#include <corvane/platform/core/WinTypes.h>

#include <cstdint>

namespace corvane::platform::wave {

using core::BYTE;
using core::DWORD;
using core::HWND;
using core::LONG;
using core::LPARAM;
using core::UINT;
using core::WORD;
using MMRESULT = UINT;
using DWORD_PTR = uintptr_t;
using UINT_PTR = uintptr_t;
using HWAVEOUT = uintptr_t;
using HWAVEIN = uintptr_t;
using FOURCC = DWORD;

enum : MMRESULT {
  MMSYSERR_NOERROR = 0,
  MMSYSERR_ERROR = 1,
  MMSYSERR_BADDEVICEID = 2,
  MMSYSERR_NOTENABLED = 3,
  MMSYSERR_ALLOCATED = 4,
  MMSYSERR_INVALHANDLE = 5,
  MMSYSERR_NODRIVER = 6,
  MMSYSERR_NOMEM = 7,
  MMSYSERR_NOTSUPPORTED = 8,
  MMSYSERR_BADERRNUM = 9,
  MMSYSERR_INVALFLAG = 10,
  MMSYSERR_INVALPARAM = 11,
  WAVERR_BADFORMAT = 32,
  WAVERR_STILLPLAYING = 33,
  WAVERR_UNPREPARED = 34,
  WAVERR_SYNC = 35,
};

// Window messages of the devices.
enum : UINT {
  MM_WOM_OPEN = 0x3BB,
  MM_WOM_CLOSE = 0x3BC,
  MM_WOM_DONE = 0x3BD,
  MM_WIM_OPEN = 0x3BE,
  MM_WIM_CLOSE = 0x3BF,
  MM_WIM_DATA = 0x3C0,
};

constexpr UINT WAVE_MAPPER = 0xFFFFFFFFu;

enum : DWORD {
  CALLBACK_NULL = 0x00000,
  CALLBACK_WINDOW = 0x10000,
  CALLBACK_THREAD = 0x20000,
  CALLBACK_FUNCTION = 0x30000,
  CALLBACK_EVENT = 0x50000,
  WAVE_FORMAT_QUERY = 0x0001,
};

constexpr WORD WAVE_FORMAT_PCM = 1;

// Header flags.
enum : DWORD {
  WHDR_DONE = 0x01,
  WHDR_PREPARED = 0x02,
  WHDR_BEGINLOOP = 0x04,
  WHDR_ENDLOOP = 0x08,
  WHDR_INQUEUE = 0x10,
};

enum : UINT { TIME_MS = 0x1, TIME_SAMPLES = 0x2, TIME_BYTES = 0x4 };

#pragma pack(push, 1)
// The format record as stored in a WAV file's "fmt " chunk (18 bytes).
struct WAVEFORMATEX {
  WORD wFormatTag = 0;
  WORD nChannels = 0;
  DWORD nSamplesPerSec = 0;
  DWORD nAvgBytesPerSec = 0;
  WORD nBlockAlign = 0;
  WORD wBitsPerSample = 0;
  WORD cbSize = 0;
};
#pragma pack(pop)
static_assert(sizeof(WAVEFORMATEX) == 18);

struct WAVEHDR {
  char* lpData = nullptr;
  DWORD dwBufferLength = 0;
  DWORD dwBytesRecorded = 0;
  DWORD_PTR dwUser = 0;
  DWORD dwFlags = 0;
  DWORD dwLoops = 0;
  WAVEHDR* lpNext = nullptr;
  DWORD_PTR reserved = 0;  // the header's key while it is prepared
};
using LPWAVEHDR = WAVEHDR*;

struct MMTIME {
  UINT wType = TIME_BYTES;
  union {
    DWORD ms;
    DWORD sample;
    DWORD cb;
  } u{};
};

struct WAVEOUTCAPS {
  WORD wMid = 0;
  WORD wPid = 0;
  UINT vDriverVersion = 0;
  char szPname[32] = {};
  DWORD dwFormats = 0;
  WORD wChannels = 0;
  WORD wReserved1 = 0;
  DWORD dwSupport = 0;
};

struct WAVEINCAPS {
  WORD wMid = 0;
  WORD wPid = 0;
  UINT vDriverVersion = 0;
  char szPname[32] = {};
  DWORD dwFormats = 0;
  WORD wChannels = 0;
  WORD wReserved1 = 0;
};

// Every device reports all the standard PCM formats in dwFormats (0xFFF);
// whether it takes a format is answered by an open with WAVE_FORMAT_QUERY.

UINT waveOutGetNumDevs();
MMRESULT waveOutGetDevCaps(UINT_PTR deviceId, WAVEOUTCAPS* caps, UINT size);
MMRESULT waveOutOpen(HWAVEOUT* handle, UINT deviceId, const WAVEFORMATEX* format, DWORD_PTR callback,
                     DWORD_PTR instance, DWORD flags);
MMRESULT waveOutClose(HWAVEOUT handle);
MMRESULT waveOutPrepareHeader(HWAVEOUT handle, WAVEHDR* header, UINT size);
MMRESULT waveOutUnprepareHeader(HWAVEOUT handle, WAVEHDR* header, UINT size);
MMRESULT waveOutWrite(HWAVEOUT handle, WAVEHDR* header, UINT size);
MMRESULT waveOutPause(HWAVEOUT handle);
MMRESULT waveOutRestart(HWAVEOUT handle);
MMRESULT waveOutReset(HWAVEOUT handle);
MMRESULT waveOutGetPosition(HWAVEOUT handle, MMTIME* time, UINT size);

UINT waveInGetNumDevs();
MMRESULT waveInGetDevCaps(UINT_PTR deviceId, WAVEINCAPS* caps, UINT size);
MMRESULT waveInOpen(HWAVEIN* handle, UINT deviceId, const WAVEFORMATEX* format, DWORD_PTR callback,
                    DWORD_PTR instance, DWORD flags);
MMRESULT waveInClose(HWAVEIN handle);
MMRESULT waveInPrepareHeader(HWAVEIN handle, WAVEHDR* header, UINT size);
MMRESULT waveInUnprepareHeader(HWAVEIN handle, WAVEHDR* header, UINT size);
MMRESULT waveInAddBuffer(HWAVEIN handle, WAVEHDR* header, UINT size);
MMRESULT waveInStart(HWAVEIN handle);
MMRESULT waveInStop(HWAVEIN handle);
MMRESULT waveInReset(HWAVEIN handle);
MMRESULT waveInGetPosition(HWAVEIN handle, MMTIME* time, UINT size);

// The header that a device message's LParam names, or nullptr once the
// header has been unprepared.
WAVEHDR* WaveHdrFromParam(LPARAM lParam);

// ---- RIFF files ----

using HMMIO = uintptr_t;

enum : UINT {
  MMIOERR_BASE = 256,
  MMIOERR_FILENOTFOUND = 257,
  MMIOERR_OUTOFMEMORY = 258,
  MMIOERR_CANNOTOPEN = 259,
  MMIOERR_CANNOTCLOSE = 260,
  MMIOERR_CANNOTREAD = 261,
  MMIOERR_CANNOTWRITE = 262,
  MMIOERR_CANNOTSEEK = 263,
  MMIOERR_CANNOTEXPAND = 264,
  MMIOERR_CHUNKNOTFOUND = 265,
  MMIOERR_UNBUFFERED = 266,
  MMIOERR_PATHNOTFOUND = 267,
  MMIOERR_ACCESSDENIED = 268,
  MMIOERR_SHARINGVIOLATION = 269,
  MMIOERR_NETWORKERROR = 270,
  MMIOERR_TOOMANYOPENFILES = 271,
  MMIOERR_INVALIDFILE = 272,
};

enum : DWORD {
  MMIO_READ = 0x0,
  MMIO_WRITE = 0x1,
  MMIO_READWRITE = 0x2,
  MMIO_COMPAT = 0x0,
  MMIO_EXCLUSIVE = 0x10,
  MMIO_DENYWRITE = 0x20,
  MMIO_DENYREAD = 0x30,
  MMIO_DENYNONE = 0x40,
  MMIO_CREATE = 0x1000,
  MMIO_ALLOCBUF = 0x10000,
  MMIO_TOUPPER = 0x10,
  // mmioDescend
  MMIO_FINDCHUNK = 0x10,
  MMIO_FINDRIFF = 0x20,
  MMIO_FINDLIST = 0x40,
  // mmioCreateChunk
  MMIO_CREATERIFF = 0x20,
  MMIO_CREATELIST = 0x40,
  // MMCKINFO.dwFlags: the size must be written on ascending
  MMIO_DIRTY = 0x10000000,
};

// Only wErrorRet is used: mmioOpen puts its error there.
struct MMIOINFO {
  DWORD dwFlags = 0;
  UINT wErrorRet = 0;
};

struct MMCKINFO {
  FOURCC ckid = 0;
  DWORD cksize = 0;
  FOURCC fccType = 0;
  DWORD dwDataOffset = 0;
  DWORD dwFlags = 0;
};

constexpr FOURCC mmioFOURCC(char a, char b, char c, char d) {
  return static_cast<FOURCC>(static_cast<BYTE>(a)) | (static_cast<FOURCC>(static_cast<BYTE>(b)) << 8) |
         (static_cast<FOURCC>(static_cast<BYTE>(c)) << 16) | (static_cast<FOURCC>(static_cast<BYTE>(d)) << 24);
}
constexpr FOURCC FOURCC_RIFF = mmioFOURCC('R', 'I', 'F', 'F');
constexpr FOURCC FOURCC_LIST = mmioFOURCC('L', 'I', 'S', 'T');

// Opens a file; 0 on failure with the MMIOERR code in info->wErrorRet.
HMMIO mmioOpen(const char* fileName, MMIOINFO* info, DWORD flags);
MMRESULT mmioClose(HMMIO h, UINT flags);
// Bytes read or written, or -1.
LONG mmioRead(HMMIO h, char* buffer, LONG count);
LONG mmioWrite(HMMIO h, const char* buffer, LONG count);
// The new position, or -1; origin is SEEK_SET, SEEK_CUR or SEEK_END (<cstdio>).
LONG mmioSeek(HMMIO h, LONG offset, int origin);
MMRESULT mmioDescend(HMMIO h, MMCKINFO* chunk, const MMCKINFO* parent, UINT flags);
MMRESULT mmioAscend(HMMIO h, MMCKINFO* chunk, UINT flags);
MMRESULT mmioCreateChunk(HMMIO h, MMCKINFO* chunk, UINT flags);
// Four characters, blank-padded (upper-cased with MMIO_TOUPPER).
FOURCC mmioStringToFOURCC(const char* text, UINT flags);

}  // namespace corvane::platform::wave
