// Serial devices with the Windows communications functions, over termios.
//
// CreateFile("\\.\COMn") opens the device that COMn stands for: the path in
// the environment variable CORVANE_COMn when it is set, else the registry
// value COMn under HKEY_LOCAL_MACHINE\HARDWARE\DEVICEMAP\SERIALCOMM, else
// /dev/ttyS(n-1). A device is held exclusively (TIOCEXCL and a lock on the
// device node), so a second open, in this process or another, fails with
// ERROR_ACCESS_DENIED as on Windows.
//
// Every open device has a thread of its own that runs its overlapped
// operations (reads with the COMMTIMEOUTS rules, writes that complete when
// all their bytes have been handed to the device, WaitCommEvent) and
// signals their events; see Sync.h for the OVERLAPPED protocol. Line errors
// (frame, overrun, parity) are taken from the driver's error counters where
// it keeps them; pseudo-terminals have none, and no modem status lines, so
// the line settings that need those lines are accepted there and do nothing.
// A device that hangs up (the other side of a pseudo-terminal closed, a
// USB adapter unplugged) fails its operations with ERROR_INVALID_HANDLE.
#pragma once

#include "Sync.h"

#include <string>

namespace corvane::platform::comm {

using core::BYTE;
using core::WORD;

struct DCB {
  DWORD DCBlength = 0;
  DWORD BaudRate = 0;
  DWORD fBinary : 1 = 0;
  DWORD fParity : 1 = 0;
  DWORD fOutxCtsFlow : 1 = 0;
  DWORD fOutxDsrFlow : 1 = 0;
  DWORD fDtrControl : 2 = 0;
  DWORD fDsrSensitivity : 1 = 0;
  DWORD fTXContinueOnXoff : 1 = 0;
  DWORD fOutX : 1 = 0;
  DWORD fInX : 1 = 0;
  DWORD fErrorChar : 1 = 0;
  DWORD fNull : 1 = 0;
  DWORD fRtsControl : 2 = 0;
  DWORD fAbortOnError : 1 = 0;
  DWORD fDummy2 : 17 = 0;
  WORD wReserved = 0;
  WORD XonLim = 0;
  WORD XoffLim = 0;
  BYTE ByteSize = 0;
  BYTE Parity = 0;
  BYTE StopBits = 0;
  char XonChar = 0;
  char XoffChar = 0;
  char ErrorChar = 0;
  char EofChar = 0;
  char EvtChar = 0;
  WORD wReserved1 = 0;
};

struct COMMTIMEOUTS {
  DWORD ReadIntervalTimeout = 0;
  DWORD ReadTotalTimeoutMultiplier = 0;
  DWORD ReadTotalTimeoutConstant = 0;
  DWORD WriteTotalTimeoutMultiplier = 0;
  DWORD WriteTotalTimeoutConstant = 0;
};

struct COMSTAT {
  DWORD Flags = 0;  // fCtsHold ... fTxim bits, not kept here
  DWORD cbInQue = 0;
  DWORD cbOutQue = 0;
};

enum : DWORD {
  CBR_110 = 110, CBR_300 = 300, CBR_600 = 600, CBR_1200 = 1200, CBR_2400 = 2400,
  CBR_4800 = 4800, CBR_9600 = 9600, CBR_14400 = 14400, CBR_19200 = 19200,
  CBR_38400 = 38400, CBR_56000 = 56000, CBR_57600 = 57600, CBR_115200 = 115200,
  CBR_128000 = 128000, CBR_256000 = 256000,
};

enum : BYTE { NOPARITY = 0, ODDPARITY = 1, EVENPARITY = 2, MARKPARITY = 3, SPACEPARITY = 4 };
enum : BYTE { ONESTOPBIT = 0, ONE5STOPBITS = 1, TWOSTOPBITS = 2 };
enum : DWORD { DTR_CONTROL_DISABLE = 0, DTR_CONTROL_ENABLE = 1, DTR_CONTROL_HANDSHAKE = 2 };
enum : DWORD {
  RTS_CONTROL_DISABLE = 0, RTS_CONTROL_ENABLE = 1, RTS_CONTROL_HANDSHAKE = 2, RTS_CONTROL_TOGGLE = 3,
};

// Comm event mask bits.
enum : DWORD {
  EV_RXCHAR = 0x0001, EV_RXFLAG = 0x0002, EV_TXEMPTY = 0x0004, EV_CTS = 0x0008, EV_DSR = 0x0010,
  EV_RLSD = 0x0020, EV_BREAK = 0x0040, EV_ERR = 0x0080, EV_RING = 0x0100,
};
// ClearCommError error bits.
enum : DWORD { CE_RXOVER = 0x0001, CE_OVERRUN = 0x0002, CE_RXPARITY = 0x0004, CE_FRAME = 0x0008, CE_BREAK = 0x0010 };
enum : DWORD { PURGE_TXABORT = 0x0001, PURGE_RXABORT = 0x0002, PURGE_TXCLEAR = 0x0004, PURGE_RXCLEAR = 0x0008 };
enum : DWORD { MAXDWORD = 0xFFFFFFFFu };
// GetCommModemStatus bits and EscapeCommFunction functions.
enum : DWORD { MS_CTS_ON = 0x0010, MS_DSR_ON = 0x0020, MS_RING_ON = 0x0040, MS_RLSD_ON = 0x0080 };
enum : DWORD { SETRTS = 3, CLRRTS = 4, SETDTR = 5, CLRDTR = 6 };

// Opens "\\.\COMn" (also plain "COMn") as a comm device; any other name is
// an ordinary file (core::CreateFile). For a comm device, share mode must be
// 0 and disposition OPEN_EXISTING, as on Windows. Call it qualified
// (comm::CreateFile): the core constants in its arguments would otherwise
// bring core::CreateFile in as well.
HANDLE CreateFile(const std::string& fileName, DWORD desiredAccess, DWORD shareMode,
                  DWORD creationDisposition, DWORD flagsAndAttributes = core::FILE_ATTRIBUTE_NORMAL);
// The device path that "\\.\COMn" or "COMn" stands for, or "" when the name
// names no COM port.
std::string ResolveCommName(const std::string& fileName);
// Opens a device path (a tty) as a comm device, with the same exclusive rule.
HANDLE OpenCommDevice(const std::string& devicePath);
// A second handle of an open comm device (the device stays held as long as
// either is open): what a modem's owner hands to the program that takes
// over its data stream. INVALID_HANDLE_VALUE for anything else.
HANDLE DuplicateCommHandle(HANDLE device);

BOOL GetCommState(HANDLE file, DCB* dcb);
// Applies the whole block; FALSE with ERROR_INVALID_PARAMETER for a value
// the device refuses (nothing is changed then).
BOOL SetCommState(HANDLE file, const DCB* dcb);
BOOL SetupComm(HANDLE file, DWORD inQueue, DWORD outQueue);
BOOL GetCommTimeouts(HANDLE file, COMMTIMEOUTS* timeouts);
BOOL SetCommTimeouts(HANDLE file, const COMMTIMEOUTS* timeouts);
BOOL SetCommMask(HANDLE file, DWORD mask);
BOOL GetCommMask(HANDLE file, DWORD* mask);
// Overlapped only: FALSE with ERROR_IO_PENDING, *mask is filled when the
// event occurs (0 when SetCommMask ends the wait).
BOOL WaitCommEvent(HANDLE file, DWORD* mask, OVERLAPPED* overlapped);
BOOL ClearCommError(HANDLE file, DWORD* errors, COMSTAT* stat);
BOOL PurgeComm(HANDLE file, DWORD flags);
// The modem lines (MS_*). FALSE with ERROR_NOT_SUPPORTED on a device that
// has none (a pseudo-terminal), ERROR_INVALID_HANDLE once it has hung up.
BOOL GetCommModemStatus(HANDLE file, DWORD* status);
// SETDTR, CLRDTR, SETRTS, CLRRTS.
BOOL EscapeCommFunction(HANDLE file, DWORD function);

}  // namespace corvane::platform::comm
