// A machine-wide single-instance lock: an object private to its holder's
// user, in the place of the machine-wide objects, that the system releases
// when the holder dies however it dies. Child processes do not inherit it.
// On Linux the object is a lock file in the objects' folder, held with
// flock; on Windows a named mutex whose existence is the lock.
#pragma once
#include <string>

#include "platform/Error.h"
#include "platform/OsTypes.h"

namespace platform {

class InstanceLock {
 public:
  InstanceLock() = default;
  ~InstanceLock();  // releases the lock
  InstanceLock(const InstanceLock&) = delete;
  InstanceLock& operator=(const InstanceLock&) = delete;

  // Takes the lock named `name` (UTF-8; "Global\" names are machine-wide,
  // others per user, as for every named object; see ObjectPath). The object
  // is created private to this user and must be one of this process's user
  // (on Linux: a plain file). ok() when taken; an InUse error when another
  // process holds it; else why it cannot be taken (Unsafe: a link;
  // AccessDenied: another owner, not a plain file, or refused to this
  // user). One thread at a time per object.
  Error Take(const std::string& name);
  void Release();
  bool Held() const { return handle_ != INVALID_FILE_HANDLE; }

  // True for a failure of Take that says the object can never be this
  // process's lock (the object, or on Linux its folder, is missing, a link,
  // another user's or refused to this user), as opposed to a holder or a
  // system short of something.
  static bool Unusable(const Error& error);

  // True when some process holds the lock `name`; takes nothing. False
  // too when this user may not open the object (another user's lock).
  static bool IsHeld(const std::string& name);

  // Where the object `name` lives, for messages: on Linux the lock file
  // (empty when its folder is missing or not safe), on Windows the kernel
  // object's name.
  static std::string PathFor(const std::string& name);

 private:
  FileHandle handle_ = INVALID_FILE_HANDLE;
};

}  // namespace platform
