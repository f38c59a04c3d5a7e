// The modem status and control lines of a comm device (DCD, DSR, CTS, RI
// in; DTR, RTS out), with the Windows calls that read and set them.
#include "CommDevicePrivate.h"

#include <poll.h>
#include <sys/ioctl.h>

#include <cerrno>

namespace corvane::platform::comm {

namespace {
// Devices without modem lines (pseudo-terminals) answer ENOTTY or EINVAL.
DWORD LineError(int err) {
  if (err == ENOTTY || err == EINVAL) return core::ERROR_NOT_SUPPORTED;
  if (err == EIO || err == ENXIO || err == ENODEV || err == EBADF) return core::ERROR_INVALID_HANDLE;
  return core::WinErrorFromErrno(err);
}

// A device that hung up (pulled out, the other side of a pty closed) has
// no lines to read: its handle counts as invalid, as for reads.
bool HungUp(int fd) {
  pollfd p{fd, 0, 0};
  return ::poll(&p, 1, 0) > 0 && (p.revents & (POLLHUP | POLLERR | POLLNVAL));
}
}  // namespace

BOOL GetCommModemStatus(HANDLE file, DWORD* status) {
  auto* d = core::LookupHandleAs<CommDevice>(file);
  if (!d || !status || d->Fd() < 0 || HungUp(d->Fd())) {
    core::SetLastError(status ? core::ERROR_INVALID_HANDLE : core::ERROR_INVALID_PARAMETER);
    return core::FALSE;
  }
  int bits = 0;
  if (::ioctl(d->Fd(), TIOCMGET, &bits) != 0) {
    core::SetLastError(LineError(errno), errno);
    return core::FALSE;
  }
  *status = (bits & TIOCM_CTS ? DWORD(MS_CTS_ON) : 0u) | (bits & TIOCM_DSR ? DWORD(MS_DSR_ON) : 0u) |
            (bits & TIOCM_RI ? DWORD(MS_RING_ON) : 0u) | (bits & TIOCM_CD ? DWORD(MS_RLSD_ON) : 0u);
  return core::TRUE;
}

BOOL EscapeCommFunction(HANDLE file, DWORD function) {
  auto* d = core::LookupHandleAs<CommDevice>(file);
  if (!d || d->Fd() < 0) {
    core::SetLastError(core::ERROR_INVALID_HANDLE);
    return core::FALSE;
  }
  int bits = 0;
  unsigned long request = 0;
  switch (function) {
    case SETDTR: bits = TIOCM_DTR, request = TIOCMBIS; break;
    case CLRDTR: bits = TIOCM_DTR, request = TIOCMBIC; break;
    case SETRTS: bits = TIOCM_RTS, request = TIOCMBIS; break;
    case CLRRTS: bits = TIOCM_RTS, request = TIOCMBIC; break;
    default: core::SetLastError(core::ERROR_INVALID_PARAMETER); return core::FALSE;
  }
  if (::ioctl(d->Fd(), request, &bits) != 0) {
    core::SetLastError(LineError(errno), errno);
    return core::FALSE;
  }
  return core::TRUE;
}

}  // namespace corvane::platform::comm
