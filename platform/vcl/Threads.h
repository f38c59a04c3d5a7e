// TThread: a worker thread with Synchronize, which runs a call on the GUI
// thread and waits for it. WaitFor on the GUI thread keeps handling events,
// so a worker blocked in Synchronize is served while the GUI thread waits.
#pragma once

#include "Classes.h"

#include <atomic>
#include <functional>
#include <thread>

namespace corvane::platform::vcl {

class TThread : public TObject {
 public:
  explicit TThread(bool CreateSuspended);
  ~TThread() override;

  void Start();
  void Resume() { Start(); }
  void Terminate() { terminated_ = true; }
  bool Terminated() const { return terminated_; }
  bool Finished() const { return finished_; }
  // Waits for the end of Execute; returns ReturnValue.
  int32_t WaitFor();
  // Runs Method on the GUI thread (directly when called there).
  void Synchronize(const std::function<void()>& Method);
  static void Synchronize(TThread* Thread, const std::function<void()>& Method);

  // Set before Start: the object deletes itself when Execute has returned.
  bool FreeOnTerminate = false;
  // Raised on the GUI thread after Execute returns.
  TNotifyEvent OnTerminate;
  int32_t ReturnValue = 0;

 protected:
  virtual void Execute() = 0;

 private:
  void Run();

  std::thread thread_;
  std::atomic<bool> terminated_{false};
  std::atomic<bool> finished_{false};
  bool started_ = false;
};

}  // namespace corvane::platform::vcl
