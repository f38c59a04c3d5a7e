// UUCP lock files, as minicom, picocom, efax and the uucp programs keep
// them: /var/lock/LCK..<device name> holds the owner's process id as ten
// ASCII digits and a newline (the HDB format; a 4-byte binary id from
// older programs is read too). A lock whose process is gone is stale and
// is removed. The folder is $CORVANE_LOCK_DIR when set, else the registry
// value LockDir under HKEY_LOCAL_MACHINE\SOFTWARE\Corvane\Modems, else
// /var/lock.
#pragma once

#include <string>
#include <sys/types.h>

namespace corvane::platform::tapi {

class UucpLock {
 public:
  enum TResult { lrLocked, lrHeld, lrError };

  UucpLock() = default;
  UucpLock(const UucpLock&) = delete;
  UucpLock& operator=(const UucpLock&) = delete;
  ~UucpLock() { Release(); }

  static std::string Folder();
  // The lock file of a device: symbolic links (/dev/serial/by-id/...) are
  // followed to the device itself, whose last name component names it.
  static std::string FileFor(const std::string& devicePath);

  // Takes the lock for this process. lrHeld: another live process has it
  // (owner() tells which); lrError: the folder cannot be written (the
  // device is then used without a lock, as those programs do).
  TResult Take(const std::string& devicePath);
  void Release();
  bool Locked() const { return !file_.empty(); }
  pid_t Owner() const { return owner_; }
  const std::string& File() const { return file_; }

 private:
  std::string file_;  // the lock this process made
  pid_t owner_ = 0;
};

}  // namespace corvane::platform::tapi
