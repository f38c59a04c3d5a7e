// Comm devices: opening, the operation thread, queues and line errors.
#include "CommDevicePrivate.h"

#include <fcntl.h>
#include <linux/serial.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace corvane::platform::comm {

using namespace detail;
using core::SetLastError;

namespace {
// Unix98 pseudo-terminal slaves have the majors 136-143.
bool IsPtySlave(int fd) {
  struct stat st {};
  if (::fstat(fd, &st) != 0) return false;
  const unsigned maj = major(st.st_rdev);
  return maj >= 136 && maj <= 143;
}

int ToMs(std::chrono::steady_clock::duration d) {
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(d).count();
  return static_cast<int>(std::clamp<long long>(ms + 1, 0, 60000));
}
}  // namespace

// The one place where system errors of a comm device become Windows codes.
// A hung-up device counts as a handle that became invalid.
// A device held by someone else (EBUSY from TIOCEXCL, EWOULDBLOCK from the
// lock) is ERROR_ACCESS_DENIED, as a COM port in use is on Windows.
DWORD CommDevice::MapErrno(int err) {
  if (err == EIO || err == ENXIO || err == ENODEV || err == EBADF) return core::ERROR_INVALID_HANDLE;
  if (err == EBUSY || err == EWOULDBLOCK) return core::ERROR_ACCESS_DENIED;
  return core::WinErrorFromErrno(err);
}

void CommDevice::SetLastErrorFrom(int err) { SetLastError(MapErrno(err), err); }

std::unique_ptr<CommDevice> CommDevice::Open(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    // Opening a vanished device is a missing device, not an invalid handle.
    const int err = errno;
    SetLastError(err == EIO || err == ENXIO || err == ENODEV ? core::ERROR_FILE_NOT_FOUND : MapErrno(err), err);
    return nullptr;
  }
  if (!::isatty(fd)) {
    ::close(fd);
    SetLastError(core::ERROR_FILE_NOT_FOUND);
    return nullptr;
  }
  // TIOCEXCL keeps other opens away (except a privileged one); the lock
  // makes the rule hold for every process that opens through this layer.
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    // Held by another open: the device is busy, as TIOCEXCL says to others.
    SetLastErrorFrom(errno == EWOULDBLOCK ? EBUSY : errno);
    ::close(fd);
    return nullptr;
  }
  ::ioctl(fd, TIOCEXCL);
  std::unique_ptr<CommDevice> dev(new CommDevice(fd, path));
  if (::pipe2(dev->wake_, O_NONBLOCK | O_CLOEXEC) != 0) {
    SetLastError(core::ERROR_TOO_MANY_OPEN_FILES);
    return nullptr;
  }
  // Raw bytes both ways, no modem-line dependence until SetCommState says so.
  struct termios t {};
  if (::tcgetattr(fd, &t) == 0) {
    ::cfmakeraw(&t);
    t.c_cflag |= CLOCAL | CREAD;
    t.c_cc[VMIN] = 1;
    t.c_cc[VTIME] = 0;
    ::tcsetattr(fd, TCSANOW, &t);
  }
  struct serial_icounter_struct ic {};
  dev->hasCounters_ = ::ioctl(fd, TIOCGICOUNT, &ic) == 0;
  if (dev->hasCounters_) {
    dev->counters_[0] = ic.frame;
    dev->counters_[1] = ic.overrun;
    dev->counters_[2] = ic.parity;
    dev->counters_[3] = ic.buf_overrun;
  }
  dev->thread_ = std::thread([d = dev.get()] { d->Run(); });
  SetLastError(core::ERROR_SUCCESS);
  return dev;
}

std::unique_ptr<CommDevice> CommDevice::Duplicate() {
  int fd = ::fcntl(fd_, F_DUPFD_CLOEXEC, 0);
  if (fd < 0) {
    SetLastErrorFrom(errno);
    return nullptr;
  }
  std::unique_ptr<CommDevice> dev(new CommDevice(fd, path_));
  dev->duplicate_ = true;
  dev->hasCounters_ = hasCounters_;
  std::memcpy(dev->counters_, counters_, sizeof counters_);
  if (::pipe2(dev->wake_, O_NONBLOCK | O_CLOEXEC) != 0) {
    SetLastError(core::ERROR_TOO_MANY_OPEN_FILES);
    return nullptr;
  }
  dev->thread_ = std::thread([d = dev.get()] { d->Run(); });
  SetLastError(core::ERROR_SUCCESS);
  return dev;
}

CommDevice::CommDevice(int fd, std::string path) : fd_(fd), path_(std::move(path)) { isPty_ = IsPtySlave(fd); }

CommDevice::~CommDevice() { Close(); }

bool CommDevice::Close() {
  {
    std::lock_guard lock(mutex_);
    if (fd_ < 0) return true;
    stop_ = true;
  }
  Wake();
  if (thread_.joinable()) thread_.join();
  std::lock_guard lock(mutex_);
  FailAll(reads_, core::ERROR_OPERATION_ABORTED);
  FailAll(writes_, core::ERROR_OPERATION_ABORTED);
  FailAll(waits_, core::ERROR_OPERATION_ABORTED);
  if (!duplicate_) ::ioctl(fd_, TIOCNXCL);
  const bool ok = ::close(fd_) == 0;  // also drops the lock
  fd_ = -1;
  for (int& w : wake_) {
    if (w >= 0) ::close(w);
    w = -1;
  }
  return ok;
}

void CommDevice::Wake() {
  const char c = 1;
  if (wake_[1] >= 0) [[maybe_unused]] auto r = ::write(wake_[1], &c, 1);
}

void CommDevice::Complete(Op& op, DWORD error) {
  if (op.mask && error != 0) *op.mask = 0;
  MarkDone(*op.ov, error, op.done);
  if (op.event) Signal(*op.event);
}

void CommDevice::FailAll(std::deque<Op>& queue, DWORD error) {
  for (Op& op : queue) Complete(op, error);
  queue.clear();
}

// Queues an operation; a call without OVERLAPPED waits for it here.
BOOL CommDevice::Start(std::deque<Op>& queue, Op op, DWORD* done) {
  OVERLAPPED local{};
  std::shared_ptr<EventState> localEvent;
  const bool sync = op.ov == nullptr;
  if (sync) {
    op.ov = &local;
    op.event = localEvent = std::make_shared<EventState>();
  }
  MarkPending(*op.ov);
  if (op.event) Reset(*op.event);
  {
    std::lock_guard lock(mutex_);
    queue.push_back(op);
  }
  Wake();
  if (!sync) {
    SetLastError(core::ERROR_IO_PENDING);
    return core::FALSE;
  }
  WaitState(*localEvent, INFINITE);
  if (done) *done = static_cast<DWORD>(local.InternalHigh);
  if (StatusOf(local) != 0) {
    SetLastError(static_cast<DWORD>(StatusOf(local)));
    return core::FALSE;
  }
  return core::TRUE;
}

BOOL CommDevice::Read(void* buffer, DWORD count, DWORD* done, OVERLAPPED* ov) {
  if (done) *done = 0;
  Op op;
  op.ov = ov;
  op.event = ov ? EventStateOf(ov->hEvent) : nullptr;
  op.buf = static_cast<uint8_t*>(buffer);
  op.count = count;
  const auto now = Clock::now();
  op.lastByte = now;
  {
    std::lock_guard lock(mutex_);
    if (hungUp_ || fd_ < 0) {
      SetLastError(core::ERROR_INVALID_HANDLE);
      return core::FALSE;
    }
    const COMMTIMEOUTS& t = timeouts_;
    const bool total = t.ReadTotalTimeoutMultiplier != 0 || t.ReadTotalTimeoutConstant != 0;
    const bool immediate = t.ReadIntervalTimeout == MAXDWORD && !total;
    const bool anyByte = t.ReadIntervalTimeout == MAXDWORD && t.ReadTotalTimeoutMultiplier == MAXDWORD;
    if (immediate) op.deadline = now;  // returns at once with what is there
    else if (total) {
      const uint64_t mult = t.ReadTotalTimeoutMultiplier == MAXDWORD ? 0 : t.ReadTotalTimeoutMultiplier;
      op.deadline = now + std::chrono::milliseconds(mult * count + t.ReadTotalTimeoutConstant);
    }
    // With nothing queued, take what the device holds now; a read that this
    // completes finishes here, without the operation thread.
    if (reads_.empty()) {
      ssize_t n;
      do n = ::read(fd_, op.buf, count);
      while (n < 0 && errno == EINTR);
      if (n > 0) op.done = static_cast<DWORD>(n);
      // An end of file or a failure is the operation thread's to judge.
      const bool judged = n > 0 || (n < 0 && errno == EAGAIN);
      if (judged && (op.done == count || immediate || (anyByte && op.done > 0))) {
        if (ov) {
          MarkDone(*ov, 0, op.done);
          if (op.event) Signal(*op.event);
        }
        if (done) *done = op.done;
        return core::TRUE;
      }
    }
  }
  return Start(reads_, op, done);
}

BOOL CommDevice::Write(const void* buffer, DWORD count, DWORD* done, OVERLAPPED* ov) {
  if (done) *done = 0;
  Op op;
  op.ov = ov;
  op.event = ov ? EventStateOf(ov->hEvent) : nullptr;
  op.buf = const_cast<uint8_t*>(static_cast<const uint8_t*>(buffer));
  op.count = count;
  {
    std::lock_guard lock(mutex_);
    if (hungUp_ || fd_ < 0) {
      SetLastError(core::ERROR_INVALID_HANDLE);
      return core::FALSE;
    }
    // With nothing queued, hand over what the device takes now; a write
    // that fits completes at once.
    if (writes_.empty()) {
      while (op.done < count) {
        ssize_t n = ::write(fd_, op.buf + op.done, count - op.done);
        if (n > 0) op.done += static_cast<DWORD>(n);
        else if (n < 0 && errno == EINTR) continue;
        else break;
      }
      if (op.done == count) {
        if (ov) {
          MarkDone(*ov, 0, count);
          if (op.event) Signal(*op.event);
        }
        if (done) *done = count;
        return core::TRUE;
      }
    }
    const uint64_t ms = uint64_t(timeouts_.WriteTotalTimeoutMultiplier) * count + timeouts_.WriteTotalTimeoutConstant;
    if (ms) op.deadline = Clock::now() + std::chrono::milliseconds(ms);
  }
  // The bytes already written count towards the operation.
  return Start(writes_, op, done);
}

// --- the operation thread -------------------------------------------------

void CommDevice::Run() {
  std::unique_lock lock(mutex_);
  short revents = 0;
  while (!stop_) {
    const auto next = Service(revents);
    pollfd fds[2] = {{hupSeen_ ? -1 : fd_, 0, 0}, {wake_[0], POLLIN, 0}};
    if (!reads_.empty()) fds[0].events |= POLLIN;
    if (!writes_.empty()) fds[0].events |= POLLOUT;
    int timeout = next == Clock::time_point::max() ? -1 : ToMs(next - Clock::now());
    // Line errors are counters, not poll events: look at them now and then
    // while someone waits for them.
    if (hasCounters_ && !waits_.empty() && (timeout < 0 || timeout > 20)) timeout = 20;
    lock.unlock();
    int n = ::poll(fds, 2, timeout);
    if (n > 0 && (fds[1].revents & POLLIN)) {
      char drain[64];
      while (::read(wake_[0], drain, sizeof drain) > 0) {}
    }
    lock.lock();
    revents = n > 0 ? fds[0].revents : 0;
  }
}

CommDevice::Clock::time_point CommDevice::Service(short revents) {
  if (revents & (POLLHUP | POLLERR | POLLNVAL)) hupSeen_ = true;
  if (hupSeen_ && !hungUp_) {
    // The other side is gone, but the last bytes it sent are still to be read.
    int in = 0;
    if (::ioctl(fd_, FIONREAD, &in) != 0 || in <= 0) hungUp_ = true;
  }
  if (hasCounters_) PollLineErrors();
  const auto now = Clock::now();
  auto next = ServiceReads(now, true);
  next = std::min(next, ServiceWrites(now));
  if ((eventsSeen_ & mask_) && !waits_.empty()) {
    Op op = waits_.front();
    waits_.pop_front();
    *op.mask = eventsSeen_ & mask_;
    eventsSeen_ = 0;
    Complete(op, 0);
  }
  if (hungUp_) {
    FailAll(reads_, core::ERROR_INVALID_HANDLE);
    FailAll(writes_, core::ERROR_INVALID_HANDLE);
  }
  return next;
}

CommDevice::Clock::time_point CommDevice::ServiceReads(Clock::time_point now, bool) {
  while (!reads_.empty()) {
    Op& op = reads_.front();
    DWORD failure = 0;
    while (op.done < op.count && !hungUp_) {
      ssize_t n = ::read(fd_, op.buf + op.done, op.count - op.done);
      if (n > 0) {
        op.done += static_cast<DWORD>(n);
        op.lastByte = now;
      } else if (n == 0) {
        hungUp_ = true;  // end of file on a tty: the other side is gone
      } else if (errno == EINTR) {
        continue;
      } else if (errno == EAGAIN) {
        break;
      } else {
        failure = MapErrno(errno);
        hungUp_ = failure == core::ERROR_INVALID_HANDLE;
        break;
      }
    }
    if (failure != 0 && !hungUp_) {
      Op failed = op;
      reads_.pop_front();
      Complete(failed, failure);
      continue;
    }
    if (hungUp_ && op.done == 0) return Clock::time_point::max();  // failed by the caller
    const DWORD interval = timeouts_.ReadIntervalTimeout;
    const bool intervalOver = op.done > 0 && interval != 0 && interval != MAXDWORD &&
                              now - op.lastByte >= std::chrono::milliseconds(interval);
    // MAXDWORD, MAXDWORD, constant: return as soon as anything is there.
    const bool anyByte = interval == MAXDWORD && timeouts_.ReadTotalTimeoutMultiplier == MAXDWORD && op.done > 0;
    if (op.done == op.count || intervalOver || anyByte || now >= op.deadline || hungUp_) {
      Op finished = op;
      reads_.pop_front();
      Complete(finished, 0);
      continue;
    }
    auto next = op.deadline;
    if (op.done > 0 && interval != 0 && interval != MAXDWORD)
      next = std::min(next, op.lastByte + std::chrono::milliseconds(interval));
    return next;
  }
  return Clock::time_point::max();
}

CommDevice::Clock::time_point CommDevice::ServiceWrites(Clock::time_point now) {
  while (!writes_.empty() && !hungUp_) {
    Op& op = writes_.front();
    while (op.done < op.count) {
      ssize_t n = ::write(fd_, op.buf + op.done, op.count - op.done);
      if (n > 0) op.done += static_cast<DWORD>(n);
      else if (n < 0 && errno == EINTR) continue;
      else break;
    }
    const int err = errno;
    if (op.done == op.count || now >= op.deadline) {
      Op finished = op;
      writes_.pop_front();
      Complete(finished, 0);
      continue;
    }
    if (err != EAGAIN) {
      const DWORD code = MapErrno(err);
      if (code == core::ERROR_INVALID_HANDLE) {
        hungUp_ = true;
        break;
      }
      Op failed = op;
      writes_.pop_front();
      Complete(failed, code);
      continue;
    }
    return op.deadline;
  }
  return Clock::time_point::max();
}

void CommDevice::PollLineErrors() {
  struct serial_icounter_struct ic {};
  if (::ioctl(fd_, TIOCGICOUNT, &ic) != 0) return;
  const int now[4] = {ic.frame, ic.overrun, ic.parity, ic.buf_overrun};
  static constexpr DWORD kBits[4] = {CE_FRAME, CE_OVERRUN, CE_RXPARITY, CE_OVERRUN};
  for (int i = 0; i < 4; ++i) {
    if (now[i] != counters_[i]) {
      errors_ |= kBits[i];
      eventsSeen_ |= EV_ERR;
      counters_[i] = now[i];
    }
  }
}

// --- settings and queues --------------------------------------------------

BOOL CommDevice::Setup(DWORD inQueue, DWORD outQueue) {
  if (inQueue == 0 || outQueue == 0) {
    SetLastError(core::ERROR_INVALID_PARAMETER);
    return core::FALSE;
  }
  std::lock_guard lock(mutex_);
  inQueue_ = inQueue;
  outQueue_ = outQueue;
  return core::TRUE;
}

COMMTIMEOUTS CommDevice::Timeouts() {
  std::lock_guard lock(mutex_);
  return timeouts_;
}

void CommDevice::SetTimeouts(const COMMTIMEOUTS& t) {
  std::lock_guard lock(mutex_);
  timeouts_ = t;
}

void CommDevice::SetMask(DWORD mask) {
  {
    std::lock_guard lock(mutex_);
    mask_ = mask;
    eventsSeen_ = 0;
    // A new mask ends the outstanding wait with an empty event word.
    for (Op& op : waits_) {
      *op.mask = 0;
      Complete(op, 0);
    }
    waits_.clear();
  }
  Wake();
}

DWORD CommDevice::Mask() {
  std::lock_guard lock(mutex_);
  return mask_;
}

BOOL CommDevice::WaitEvent(DWORD* mask, OVERLAPPED* ov) {
  if (!ov || !mask) {
    SetLastError(core::ERROR_INVALID_PARAMETER);
    return core::FALSE;
  }
  {
    std::lock_guard lock(mutex_);
    if (!waits_.empty()) {
      SetLastError(core::ERROR_INVALID_PARAMETER);
      return core::FALSE;
    }
  }
  Op op;
  op.ov = ov;
  op.event = EventStateOf(ov->hEvent);
  op.mask = mask;
  *mask = 0;
  return Start(waits_, op, nullptr);
}

BOOL CommDevice::ClearError(DWORD* errors, COMSTAT* stat) {
  std::lock_guard lock(mutex_);
  if (hasCounters_) PollLineErrors();
  if (errors) *errors = errors_;
  errors_ = 0;
  if (stat) {
    int in = 0, out = 0;
    ::ioctl(fd_, FIONREAD, &in);
    ::ioctl(fd_, TIOCOUTQ, &out);
    DWORD pending = 0;
    for (const Op& op : writes_) pending += op.count - op.done;
    stat->Flags = 0;
    stat->cbInQue = static_cast<DWORD>(std::max(in, 0));
    stat->cbOutQue = static_cast<DWORD>(std::max(out, 0)) + pending;
  }
  return core::TRUE;
}

BOOL CommDevice::Purge(DWORD flags) {
  if (flags & ~DWORD(PURGE_TXABORT | PURGE_RXABORT | PURGE_TXCLEAR | PURGE_RXCLEAR)) {
    SetLastError(core::ERROR_INVALID_PARAMETER);
    return core::FALSE;
  }
  std::lock_guard lock(mutex_);
  if (flags & PURGE_TXABORT) FailAll(writes_, core::ERROR_OPERATION_ABORTED);
  if (flags & PURGE_RXABORT) FailAll(reads_, core::ERROR_OPERATION_ABORTED);
  if ((flags & PURGE_TXCLEAR) && ::tcflush(fd_, TCOFLUSH) != 0 && !hungUp_) {
    SetLastErrorFrom(errno);
    return core::FALSE;
  }
  if ((flags & PURGE_RXCLEAR) && ::tcflush(fd_, TCIFLUSH) != 0 && !hungUp_) {
    SetLastErrorFrom(errno);
    return core::FALSE;
  }
  return core::TRUE;
}

void CommDevice::Cancel() {
  std::lock_guard lock(mutex_);
  FailAll(reads_, core::ERROR_OPERATION_ABORTED);
  FailAll(writes_, core::ERROR_OPERATION_ABORTED);
  FailAll(waits_, core::ERROR_OPERATION_ABORTED);
}

}  // namespace corvane::platform::comm
