// Line settings: the device control block on termios.
#include "CommDevicePrivate.h"

#include <sys/ioctl.h>
#include <termios.h>

#include <cerrno>
#include <cstdlib>

namespace corvane::platform::comm {

namespace detail {

namespace {
struct RateCode {
  DWORD rate;
  speed_t code;
};
constexpr RateCode kRates[] = {
    {50, B50},         {75, B75},         {110, B110},       {134, B134},       {150, B150},
    {200, B200},       {300, B300},       {600, B600},       {1200, B1200},     {1800, B1800},
    {2400, B2400},     {4800, B4800},     {9600, B9600},     {19200, B19200},   {38400, B38400},
    {57600, B57600},   {115200, B115200}, {230400, B230400}, {460800, B460800}, {921600, B921600},
};

speed_t CodeOf(DWORD rate) {
  for (const auto& r : kRates)
    if (r.rate == rate) return r.code;
  return B0;
}
DWORD RateOf(speed_t code) {
  for (const auto& r : kRates)
    if (r.code == code) return r.rate;
  return 0;
}
}  // namespace

bool IsStandardRate(DWORD rate) { return CodeOf(rate) != B0; }

// Checks the block as a Windows serial driver does and writes the fields it
// decides into t (the rest of t is left as it is).
bool TermiosFromDcb(const DCB& dcb, ::termios& t) {
  if (dcb.BaudRate == 0 || dcb.ByteSize < 5 || dcb.ByteSize > 8 || dcb.Parity > SPACEPARITY ||
      dcb.StopBits > TWOSTOPBITS)
    return false;
  // 1.5 stop bits exist only with 5 data bits, and 2 stop bits not with 5.
  if ((dcb.StopBits == ONE5STOPBITS) != (dcb.ByteSize == 5 && dcb.StopBits != ONESTOPBIT)) return false;
  if (dcb.fRtsControl == RTS_CONTROL_TOGGLE || dcb.fDtrControl == DTR_CONTROL_HANDSHAKE) return false;

  ::cfmakeraw(&t);
  t.c_cflag &= ~(CSIZE | PARENB | PARODD | CMSPAR | CSTOPB | CRTSCTS);
  static constexpr tcflag_t kSize[4] = {CS5, CS6, CS7, CS8};
  t.c_cflag |= kSize[dcb.ByteSize - 5] | CLOCAL | CREAD;
  switch (dcb.Parity) {
    case ODDPARITY: t.c_cflag |= PARENB | PARODD; break;
    case EVENPARITY: t.c_cflag |= PARENB; break;
    case MARKPARITY: t.c_cflag |= PARENB | CMSPAR | PARODD; break;
    case SPACEPARITY: t.c_cflag |= PARENB | CMSPAR; break;
    default: break;
  }
  // On a UART, the second stop bit of a 5-bit word is half a bit long.
  if (dcb.StopBits != ONESTOPBIT) t.c_cflag |= CSTOPB;
  if (dcb.fOutxCtsFlow || dcb.fRtsControl == RTS_CONTROL_HANDSHAKE) t.c_cflag |= CRTSCTS;
  t.c_iflag &= ~(IXON | IXOFF | IXANY | INPCK | IGNPAR | PARMRK);
  if (dcb.fOutX) t.c_iflag |= IXON;
  if (dcb.fInX) t.c_iflag |= IXOFF;
  t.c_cc[VSTART] = static_cast<cc_t>(dcb.XonChar);
  t.c_cc[VSTOP] = static_cast<cc_t>(dcb.XoffChar);
  t.c_cc[VMIN] = 1;
  t.c_cc[VTIME] = 0;
  const speed_t code = IsStandardRate(dcb.BaudRate) ? CodeOf(dcb.BaudRate) : B38400;
  ::cfsetispeed(&t, code);
  ::cfsetospeed(&t, code);
  return true;
}

void DcbFromTermios(const ::termios& t, DCB& dcb) {
  dcb.DCBlength = sizeof(DCB);
  dcb.BaudRate = RateOf(::cfgetospeed(&t));
  dcb.fBinary = 1;
  static constexpr BYTE kBits[4] = {5, 6, 7, 8};
  const tcflag_t size = t.c_cflag & CSIZE;
  dcb.ByteSize = kBits[size == CS5 ? 0 : size == CS6 ? 1 : size == CS7 ? 2 : 3];
  if (!(t.c_cflag & PARENB)) dcb.Parity = NOPARITY;
  else if (t.c_cflag & CMSPAR) dcb.Parity = (t.c_cflag & PARODD) ? MARKPARITY : SPACEPARITY;
  else dcb.Parity = (t.c_cflag & PARODD) ? ODDPARITY : EVENPARITY;
  dcb.fParity = dcb.Parity != NOPARITY;
  dcb.StopBits = !(t.c_cflag & CSTOPB) ? ONESTOPBIT : dcb.ByteSize == 5 ? ONE5STOPBITS : TWOSTOPBITS;
  dcb.fOutxCtsFlow = (t.c_cflag & CRTSCTS) ? 1 : 0;
  dcb.fOutX = (t.c_iflag & IXON) ? 1 : 0;
  dcb.fInX = (t.c_iflag & IXOFF) ? 1 : 0;
  dcb.XonChar = static_cast<char>(t.c_cc[VSTART]);
  dcb.XoffChar = static_cast<char>(t.c_cc[VSTOP]);
}

}  // namespace detail

using namespace detail;

BOOL CommDevice::GetState(DCB& dcb) {
  std::lock_guard lock(mutex_);
  ::termios t {};
  if (::tcgetattr(fd_, &t) != 0) {
    SetLastErrorFrom(errno);
    return core::FALSE;
  }
  const DCB kept = lastDcb_;
  dcb = DCB{};
  DcbFromTermios(t, dcb);
  if (dcb.BaudRate == 0) dcb.BaudRate = GetCustomRate(fd_);
  // What termios does not hold comes from the last block set.
  dcb.fRtsControl = kept.fRtsControl;
  dcb.fDtrControl = kept.fDtrControl;
  dcb.XonLim = kept.XonLim;
  dcb.XoffLim = kept.XoffLim;
  return core::TRUE;
}

BOOL CommDevice::SetState(const DCB& dcb) {
  std::lock_guard lock(mutex_);
  ::termios old {}, t {};
  if (::tcgetattr(fd_, &old) != 0) {
    SetLastErrorFrom(errno);
    return core::FALSE;
  }
  t = old;
  if (!TermiosFromDcb(dcb, t)) {
    core::SetLastError(core::ERROR_INVALID_PARAMETER);
    return core::FALSE;
  }
  auto refuse = [&](DWORD code, int err = 0) {
    ::tcsetattr(fd_, TCSANOW, &old);
    core::SetLastError(code, err);
    return core::FALSE;
  };
  if (::tcsetattr(fd_, TCSANOW, &t) != 0) return refuse(MapErrno(errno), errno);
  if (!IsStandardRate(dcb.BaudRate) && !SetCustomRate(fd_, dcb.BaudRate))
    return refuse(core::ERROR_INVALID_PARAMETER);
  // tcsetattr succeeds when any part was taken; read back what the driver
  // kept. A pseudo-terminal always keeps 8 data bits and no parity (it has
  // no line to frame), which is accepted there.
  ::termios got {};
  if (::tcgetattr(fd_, &got) != 0) return refuse(MapErrno(errno), errno);
  tcflag_t checked = CSTOPB | CRTSCTS | PARODD | CMSPAR;
  if (!isPty_) checked |= CSIZE | PARENB;
  const DWORD rate = IsStandardRate(dcb.BaudRate) ? RateOf(::cfgetospeed(&got)) : GetCustomRate(fd_);
  const bool rateOk = rate != 0 && std::abs(int64_t(rate) - int64_t(dcb.BaudRate)) * 50 <= int64_t(dcb.BaudRate);
  if ((got.c_cflag & checked) != (t.c_cflag & checked) || (got.c_iflag & (IXON | IXOFF)) != (t.c_iflag & (IXON | IXOFF)) ||
      !rateOk)
    return refuse(core::ERROR_INVALID_PARAMETER);
  // The modem control lines; a pseudo-terminal has none and ignores this.
  int rts = TIOCM_RTS, dtr = TIOCM_DTR;
  if (dcb.fRtsControl != RTS_CONTROL_HANDSHAKE)
    ::ioctl(fd_, dcb.fRtsControl == RTS_CONTROL_ENABLE ? TIOCMBIS : TIOCMBIC, &rts);
  ::ioctl(fd_, dcb.fDtrControl == DTR_CONTROL_ENABLE ? TIOCMBIS : TIOCMBIC, &dtr);
  lastDcb_ = dcb;
  return core::TRUE;
}

}  // namespace corvane::platform::comm
