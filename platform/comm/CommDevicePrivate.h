// The object behind a comm device handle (private to this folder).
#pragma once

#include "Comm.h"
#include "SyncPrivate.h"

#include <chrono>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

struct termios;

namespace corvane::platform::comm {

namespace detail {
// Waits on an event state that has no handle (synchronous calls).
bool WaitState(EventState& event, DWORD milliseconds);

// The termios fields a DCB decides, and back. Kept apart from the device so
// that the mapping can be checked without one.
bool TermiosFromDcb(const DCB& dcb, ::termios& t);
void DcbFromTermios(const ::termios& t, DCB& dcb);
// Rates without a B constant go through the kernel's custom-rate call.
bool IsStandardRate(DWORD rate);
bool SetCustomRate(int fd, DWORD rate);
DWORD GetCustomRate(int fd);
}  // namespace detail

class CommDevice : public core::KernelObject {
 public:
  // Opens and locks the device; nullptr with the last error set.
  static std::unique_ptr<CommDevice> Open(const std::string& path);
  // Another object on the same open device (a duplicate descriptor).
  std::unique_ptr<CommDevice> Duplicate();
  ~CommDevice() override;

  int Fd() const override { return fd_; }
  bool Close() override;
  BOOL Read(void* buffer, DWORD count, DWORD* done, OVERLAPPED* overlapped) override;
  BOOL Write(const void* buffer, DWORD count, DWORD* done, OVERLAPPED* overlapped) override;

  BOOL GetState(DCB& dcb);
  BOOL SetState(const DCB& dcb);
  BOOL Setup(DWORD inQueue, DWORD outQueue);
  COMMTIMEOUTS Timeouts();
  void SetTimeouts(const COMMTIMEOUTS& t);
  void SetMask(DWORD mask);
  DWORD Mask();
  BOOL WaitEvent(DWORD* mask, OVERLAPPED* overlapped);
  BOOL ClearError(DWORD* errors, COMSTAT* stat);
  BOOL Purge(DWORD flags);
  void Cancel();
  const std::string& Path() const { return path_; }

 private:
  using Clock = std::chrono::steady_clock;
  struct Op {
    OVERLAPPED* ov = nullptr;
    std::shared_ptr<detail::EventState> event;
    uint8_t* buf = nullptr;
    DWORD count = 0;
    DWORD done = 0;
    DWORD* mask = nullptr;  // comm event waits
    Clock::time_point lastByte;
    Clock::time_point deadline = Clock::time_point::max();
  };

  CommDevice(int fd, std::string path);
  BOOL Start(std::deque<Op>& queue, Op op, DWORD* done);
  static void Complete(Op& op, DWORD error);
  void Run();
  // One pass over the pending operations; returns the time of the next
  // deadline (max when none). Called with the lock held.
  Clock::time_point Service(short revents);
  Clock::time_point ServiceReads(Clock::time_point now, bool readable);
  Clock::time_point ServiceWrites(Clock::time_point now);
  void FailAll(std::deque<Op>& queue, DWORD error);
  void PollLineErrors();
  void Wake();
  static DWORD MapErrno(int err);
  // The last error for a failed system call: MapErrno(err), with err kept
  // beside it for the message.
  static void SetLastErrorFrom(int err);

  int fd_ = -1;
  int wake_[2] = {-1, -1};
  std::string path_;
  bool isPty_ = false;
  bool duplicate_ = false;  // the original keeps the exclusive hold
  bool hasCounters_ = false;
  bool hupSeen_ = false;  // poll reported a hang-up
  bool hungUp_ = false;   // ... and nothing is left to read
  bool stop_ = false;
  std::mutex mutex_;
  std::thread thread_;
  std::deque<Op> reads_, writes_, waits_;
  COMMTIMEOUTS timeouts_;
  DWORD mask_ = 0;
  DWORD errors_ = 0;      // CE_* bits since the last ClearCommError
  DWORD eventsSeen_ = 0;  // EV_* bits not yet reported to a waiter
  DWORD inQueue_ = 4096, outQueue_ = 4096;
  DCB lastDcb_;  // what termios does not hold (RTS and DTR control, XON/XOFF limits)
  int counters_[4] = {0, 0, 0, 0};  // frame, overrun, parity, buffer overrun
};

}  // namespace corvane::platform::comm
