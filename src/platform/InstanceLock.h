// A machine-wide single-instance lock: a lock file held with flock on a
// close-on-exec descriptor, so the kernel releases it when the holder dies
// however it dies.
#pragma once
#include <string>

namespace platform {

class InstanceLock {
 public:
  enum Result { LOCK_TAKEN, LOCK_HELD_ELSEWHERE, LOCK_FAILED };

  InstanceLock() = default;
  ~InstanceLock();  // releases the lock
  InstanceLock(const InstanceLock&) = delete;
  InstanceLock& operator=(const InstanceLock&) = delete;

  // Takes the lock named `name` (UTF-8; "Global\" names are machine-wide,
  // others per user, as for every named object; the file lives under
  // /run/lock, or /dev/shm where that is not writable). LOCK_FAILED leaves
  // errno's value in error().
  Result Take(const std::string& name);
  void Release();
  bool Held() const { return fd_ >= 0; }
  int error() const { return error_; }

  // True when some process holds the lock `name`; takes nothing.
  static bool IsHeld(const std::string& name);

  // The file that stands for `name`.
  static std::string PathFor(const std::string& name);

 private:
  int fd_ = -1;
  int error_ = 0;
};

}  // namespace platform
