// The communications functions on a pseudo-terminal, and the line settings
// that a real UART gets (a pseudo-terminal keeps 8 data bits and no parity
// whatever it is told, so those are checked on the mapping itself).
#include "SerialFixtures.h"
#include "TestSupport.h"

#include <corvane/platform/comm/CommDevicePrivate.h>

#include <gtest/gtest.h>

#include <termios.h>

#include <cerrno>

using namespace corvane::platform::comm;
using namespace corvane::test;
using namespace std::chrono_literals;
namespace core = corvane::platform::core;
namespace comm = corvane::platform::comm;
using Clock = std::chrono::steady_clock;

namespace {
// An opened comm device on a fresh pty, closed at the end.
struct Device {
  Device() : map(4, pty.Path()) {
    handle = comm::CreateFile("\\\\.\\COM4", core::GENERIC_READ | core::GENERIC_WRITE, 0, core::OPEN_EXISTING,
                        core::FILE_FLAG_OVERLAPPED);
    ov.hEvent = CreateEvent(nullptr, core::TRUE, core::FALSE, nullptr);
  }
  ~Device() {
    core::CloseHandle(handle);
    core::CloseHandle(ov.hEvent);
  }
  void Timeouts(DWORD interval, DWORD mult, DWORD constant) {
    COMMTIMEOUTS t{interval, mult, constant, 0, 0};
    ASSERT_TRUE(SetCommTimeouts(handle, &t));
  }
  Pty pty;
  ComMapping map;
  HANDLE handle = 0;
  OVERLAPPED ov{};
  char buf[64] = {};
};

DWORD InQueue(HANDLE h) {
  COMSTAT stat{};
  DWORD errors = 0;
  return ClearCommError(h, &errors, &stat) ? stat.cbInQue : 0;
}
}  // namespace

TEST(CommNames, ComNamesResolveOthersAreFiles) {
  ComMapping map(2, "/dev/mapped");
  struct Case {
    std::string name, path;
  } cases[] = {
      {"\\\\.\\COM2", "/dev/mapped"}, {"COM2", "/dev/mapped"}, {"\\\\.\\com12", "/dev/ttyS11"},
      {"\\\\.\\COM0", ""},            {"\\\\.\\COM256", ""},   {"\\\\.\\COM01", ""},
      {"COM", ""},                    {"/dev/ttyS0", ""},      {"COM1x", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(ResolveCommName(c.name), c.path) << c.name;
}

// A refused open keeps the system's errno beside the Windows code, for the
// message; a refusal of our own has none.
TEST(CommDevice, SharingAComPortIsRefused) {
  Device d;
  ASSERT_NE(d.handle, core::INVALID_HANDLE_VALUE);
  EXPECT_EQ(comm::CreateFile("\\\\.\\COM4", core::GENERIC_READ, 0, core::OPEN_EXISTING), core::INVALID_HANDLE_VALUE);
  EXPECT_EQ(core::GetLastError(), core::ERROR_ACCESS_DENIED);
  EXPECT_EQ(core::LastErrno(), EBUSY);
  EXPECT_EQ(core::LastErrnoText(), "Device or resource busy");
  EXPECT_EQ(comm::CreateFile("\\\\.\\COM9", core::GENERIC_READ, core::FILE_SHARE_READ, core::OPEN_EXISTING),
            core::INVALID_HANDLE_VALUE);
  EXPECT_EQ(core::GetLastError(), core::ERROR_INVALID_PARAMETER);
  EXPECT_EQ(core::LastErrno(), 0);
  EXPECT_EQ(comm::OpenCommDevice("/dev/no-such-tty"), core::INVALID_HANDLE_VALUE);
  EXPECT_EQ(core::GetLastError(), core::ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(core::LastErrno(), ENOENT);
}

TEST(CommDevice, ReadCompletesAfterTheIntervalOrWhenFull) {
  Device d;
  d.Timeouts(50, 0, 0);
  DWORD n = 0;
  EXPECT_FALSE(core::ReadFile(d.handle, d.buf, 10, &n, &d.ov));
  EXPECT_EQ(core::GetLastError(), core::ERROR_IO_PENDING);
  EXPECT_FALSE(GetOverlappedResult(d.handle, &d.ov, &n, core::FALSE));
  EXPECT_EQ(core::GetLastError(), core::ERROR_IO_INCOMPLETE);
  EXPECT_EQ(WaitForSingleObject(d.ov.hEvent, 200), WAIT_TIMEOUT) << "waits without limit for the first byte";
  const auto sent = Clock::now();
  d.pty.Write("abc");
  EXPECT_EQ(WaitForSingleObject(d.ov.hEvent, 1000), WAIT_OBJECT_0);
  EXPECT_GE(Clock::now() - sent, 45ms);
  EXPECT_TRUE(GetOverlappedResult(d.handle, &d.ov, &n, core::FALSE));
  EXPECT_EQ(std::string(d.buf, n), "abc");

  // Bytes that are there already fill the read at once, as on Windows.
  d.pty.Write("0123456789");
  ASSERT_TRUE(WaitUntil([&] { return InQueue(d.handle) == 10; }, 2s));
  EXPECT_TRUE(core::ReadFile(d.handle, d.buf, 4, &n, &d.ov));
  EXPECT_EQ(WaitForSingleObject(d.ov.hEvent, 0), WAIT_OBJECT_0);
  EXPECT_TRUE(GetOverlappedResult(d.handle, &d.ov, &n, core::FALSE));
  EXPECT_EQ(std::string(d.buf, n), "0123");
}

TEST(CommDevice, ReadTimeoutModes) {
  Device d;
  DWORD n = 99;
  d.Timeouts(MAXDWORD, 0, 0);  // what is there, at once
  EXPECT_TRUE(core::ReadFile(d.handle, d.buf, 10, &n));
  EXPECT_EQ(n, 0u);
  d.Timeouts(0, 0, 150);  // total time-out
  d.pty.Write("xy");
  const auto start = Clock::now();
  EXPECT_TRUE(core::ReadFile(d.handle, d.buf, 10, &n));
  EXPECT_GE(Clock::now() - start, 140ms);
  EXPECT_EQ(std::string(d.buf, n), "xy");
}

TEST(CommDevice, CommEventWaitEndsWithANewMask) {
  Device d;
  OVERLAPPED ev{};
  ev.hEvent = CreateEvent(nullptr, core::TRUE, core::FALSE, nullptr);
  DWORD mask = 123;
  ASSERT_TRUE(SetCommMask(d.handle, EV_ERR));
  EXPECT_FALSE(WaitCommEvent(d.handle, &mask, &ev));
  EXPECT_EQ(core::GetLastError(), core::ERROR_IO_PENDING);
  EXPECT_EQ(WaitForSingleObject(ev.hEvent, 100), WAIT_TIMEOUT);
  ASSERT_TRUE(SetCommMask(d.handle, EV_ERR | EV_RXCHAR));
  EXPECT_EQ(WaitForSingleObject(ev.hEvent, 1000), WAIT_OBJECT_0);
  EXPECT_EQ(mask, 0u);
  core::CloseHandle(ev.hEvent);
}

TEST(CommDevice, PurgeAbortsTheOutstandingReadAndClearsInput) {
  Device d;
  d.Timeouts(50, 0, 0);
  d.pty.Write("pending input");
  ASSERT_TRUE(WaitUntil(
      [&] {
        COMSTAT stat{};
        DWORD errors = 0;
        return ClearCommError(d.handle, &errors, &stat) && stat.cbInQue == 13 && stat.cbOutQue == 0 && errors == 0;
      },
      2s));
  ASSERT_TRUE(PurgeComm(d.handle, PURGE_RXCLEAR));
  DWORD n = 0;
  EXPECT_FALSE(core::ReadFile(d.handle, d.buf, 10, &n, &d.ov));
  ASSERT_TRUE(PurgeComm(d.handle, PURGE_RXABORT));
  EXPECT_FALSE(GetOverlappedResult(d.handle, &d.ov, &n, core::TRUE));
  EXPECT_EQ(core::GetLastError(), core::ERROR_OPERATION_ABORTED);
  EXPECT_EQ(n, 0u) << "the cleared input is gone";
}

TEST(CommDcb, LineSettingsForAUart) {
  struct Case {
    BYTE bytes, parity, stop;
    tcflag_t cflag;  // among CSIZE, PARENB, PARODD, CMSPAR, CSTOPB
  } cases[] = {
      {8, NOPARITY, ONESTOPBIT, CS8},
      {7, EVENPARITY, ONESTOPBIT, CS7 | PARENB},
      {7, ODDPARITY, TWOSTOPBITS, CS7 | PARENB | PARODD | CSTOPB},
      {6, MARKPARITY, ONESTOPBIT, CS6 | PARENB | PARODD | CMSPAR},
      {5, SPACEPARITY, ONE5STOPBITS, CS5 | PARENB | CMSPAR | CSTOPB},
  };
  for (const Case& c : cases) {
    DCB dcb{};
    dcb.DCBlength = sizeof dcb;
    dcb.BaudRate = 9600;
    dcb.ByteSize = c.bytes;
    dcb.Parity = c.parity;
    dcb.StopBits = c.stop;
    termios t{};
    ASSERT_TRUE(detail::TermiosFromDcb(dcb, t)) << int(c.bytes) << int(c.parity);
    EXPECT_EQ(t.c_cflag & (CSIZE | PARENB | PARODD | CMSPAR | CSTOPB), c.cflag) << int(c.bytes) << int(c.parity);
    DCB back{};
    detail::DcbFromTermios(t, back);
    EXPECT_EQ(back.ByteSize, c.bytes);
    EXPECT_EQ(back.Parity, c.parity);
    EXPECT_EQ(back.StopBits, c.stop);
  }
}

TEST(CommDcb, BlocksADriverRefuses) {
  struct Case {
    DWORD rate;
    BYTE bytes, parity, stop;
  } cases[] = {
      {0, 8, NOPARITY, ONESTOPBIT},     {9600, 4, NOPARITY, ONESTOPBIT},   {9600, 9, NOPARITY, ONESTOPBIT},
      {9600, 8, 5, ONESTOPBIT},         {9600, 8, NOPARITY, 3},            {9600, 8, NOPARITY, ONE5STOPBITS},
      {9600, 5, NOPARITY, TWOSTOPBITS},
  };
  for (const Case& c : cases) {
    DCB dcb{};
    dcb.BaudRate = c.rate;
    dcb.ByteSize = c.bytes;
    dcb.Parity = c.parity;
    dcb.StopBits = c.stop;
    termios t{};
    EXPECT_FALSE(detail::TermiosFromDcb(dcb, t)) << c.rate << " " << int(c.bytes) << int(c.parity) << int(c.stop);
  }
}

TEST(CommDevice, GetCommStateReturnsWhatWasSet) {
  Device d;
  DCB set{};
  set.DCBlength = sizeof set;
  set.BaudRate = 56000;
  set.ByteSize = 8;
  set.StopBits = TWOSTOPBITS;
  set.fRtsControl = RTS_CONTROL_ENABLE;
  set.fOutX = 1;
  set.XonChar = 0x11;
  set.XoffChar = 0x13;
  set.XonLim = 4096;
  ASSERT_TRUE(SetCommState(d.handle, &set));
  DCB got{};
  ASSERT_TRUE(GetCommState(d.handle, &got));
  EXPECT_EQ(got.BaudRate, 56000u);
  EXPECT_EQ(got.StopBits, TWOSTOPBITS);
  EXPECT_EQ(got.fRtsControl, RTS_CONTROL_ENABLE);
  EXPECT_EQ(got.fOutX, 1u);
  EXPECT_EQ(got.fInX, 0u);
  EXPECT_EQ(got.XonLim, 4096);
  set.DCBlength = 0;
  EXPECT_FALSE(SetCommState(d.handle, &set));
  EXPECT_EQ(core::GetLastError(), core::ERROR_INVALID_PARAMETER);
}

// A pseudo-terminal has no modem lines; once its other side is gone the
// handle counts as invalid, as a pulled-out modem's does.
TEST(CommDevice, ModemLinesOfAPseudoTerminal) {
  Device d;
  DWORD status = 0xFFFF;
  EXPECT_FALSE(GetCommModemStatus(d.handle, &status));
  EXPECT_EQ(core::GetLastError(), core::ERROR_NOT_SUPPORTED);
  EXPECT_FALSE(EscapeCommFunction(d.handle, CLRDTR));
  EXPECT_EQ(core::GetLastError(), core::ERROR_NOT_SUPPORTED);
  EXPECT_FALSE(EscapeCommFunction(d.handle, 99));
  EXPECT_EQ(core::GetLastError(), core::ERROR_INVALID_PARAMETER);
  d.pty.CloseMaster();
  EXPECT_FALSE(GetCommModemStatus(d.handle, &status));
  EXPECT_EQ(core::GetLastError(), core::ERROR_INVALID_HANDLE);
}
