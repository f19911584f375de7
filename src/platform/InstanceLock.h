// A machine-wide single-instance lock: a lock file (mode 0600) in the
// runtime folder of the machine-wide objects, held with flock on a
// close-on-exec descriptor, so the kernel releases it when the holder dies
// however it dies.
#pragma once
#include <string>

namespace platform {

class InstanceLock {
 public:
  // LOCK_UNUSABLE: the lock cannot be taken for a reason other than a
  // holder (its folder or file is a link, belongs to another user, or is
  // refused to this user); LOCK_FAILED: any other failure of the system.
  enum Result { LOCK_TAKEN, LOCK_HELD_ELSEWHERE, LOCK_UNUSABLE, LOCK_FAILED };

  InstanceLock() = default;
  ~InstanceLock();  // releases the lock
  InstanceLock(const InstanceLock&) = delete;
  InstanceLock& operator=(const InstanceLock&) = delete;

  // Takes the lock named `name` (UTF-8; "Global\" names are machine-wide,
  // others per user, as for every named object; see ObjectPath). The file
  // is created with mode 0600 and must be a regular file of this process's
  // user. LOCK_UNUSABLE and LOCK_FAILED leave errno's value in error()
  // (ELOOP: a link, EPERM: another owner or not a regular file, EACCES).
  // One thread at a time per object.
  Result Take(const std::string& name);
  void Release();
  bool Held() const { return fd_ >= 0; }
  int error() const { return error_; }

  // True when some process holds the lock `name`; takes nothing. False
  // too when this user may not open the file (another user's lock).
  static bool IsHeld(const std::string& name);

  // The file that stands for `name`; empty when its folder is missing or
  // not safe.
  static std::string PathFor(const std::string& name);

 private:
  int fd_ = -1;
  int error_ = 0;
};

}  // namespace platform
