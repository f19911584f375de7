// Security attributes of the named objects this process creates, one
// access list per ObjectAccess, and the rights an opener asks for.
//
// Everyone: the built-in Administrators group and LocalSystem get every
// right, Everyone the rights to use the object (map it for reading and
// writing, wait on and signal it) but not to change its owner or access
// list or delete it. EveryoneReads: Administrators, LocalSystem and this
// process's user get every right, Everyone the rights to map for reading
// and to wait. CurrentUser: this process's user alone, every right. The
// attributes are never inherited by child processes.
//
// Threads: one instance per use, on one thread.
#pragma once
#include <cstdint>
#include <vector>

#include "platform/Error.h"
#include "platform/ObjectName.h"
#include "platform/OsTypes.h"

namespace platform::win32 {

// Every right of an object of `kind`.
DWORD FullRights(ObjectKind kind);
// The rights that using an object of `kind` takes: what Everyone gets for
// ObjectAccess::Everyone, and what an opener asks for first.
DWORD UseRights(ObjectKind kind);
// The rights that reading or waiting on it takes: what Everyone gets for
// ObjectAccess::EveryoneReads, and what a read-only opener asks for.
DWORD ReadRights(ObjectKind kind);

class ObjectSecurity {
 public:
  // Builds the descriptor; error() says why when it cannot.
  ObjectSecurity(ObjectAccess access, ObjectKind kind);
  ObjectSecurity(const ObjectSecurity&) = delete;
  ObjectSecurity& operator=(const ObjectSecurity&) = delete;

  // The attributes to create with; null when the descriptor could not be
  // built (the caller then fails rather than create an object with other
  // access than asked for).
  SECURITY_ATTRIBUTES* attributes() { return ok_ ? &attributes_ : nullptr; }
  const Error& error() const { return error_; }

 private:
  bool Build(ObjectAccess access, ObjectKind kind);

  std::vector<uint8_t> admins_, system_, everyone_, user_, acl_;
  SECURITY_DESCRIPTOR descriptor_{};
  SECURITY_ATTRIBUTES attributes_{};
  bool ok_ = false;
  Error error_;
};

// The SID of this process's user, as bytes; empty when it cannot be had.
std::vector<uint8_t> CurrentUserSid();

// The access list of the machine's runtime folder: LocalSystem and the
// built-in Administrators every right, the built-in Users reading and
// listing (vrctl status), nothing inherited from the parent folder (whose
// rights let every user add entries to ProgramData) and nothing passed on
// beyond these grants to the entries made in it.
class FolderSecurity {
 public:
  FolderSecurity();
  FolderSecurity(const FolderSecurity&) = delete;
  FolderSecurity& operator=(const FolderSecurity&) = delete;
  // Null when it could not be built: nothing is then created with it.
  SECURITY_ATTRIBUTES* attributes() { return ok_ ? &attributes_ : nullptr; }
  // Sets these grants (protected) on the folder open as `folder` (with
  // WRITE_DAC). False when they could not be set.
  bool ApplyTo(HANDLE folder);

 private:
  std::vector<uint8_t> admins_, system_, users_, acl_;
  SECURITY_DESCRIPTOR descriptor_{};
  SECURITY_ATTRIBUTES attributes_{};
  bool ok_ = false;
};

// True when the file or folder open as `entry` (with READ_CONTROL) is
// owned by LocalSystem, the built-in Administrators or this process's
// user: nobody else could have made it or handed it over. False also when
// the owner cannot be read. Allocates nothing and takes no lock (the crash
// dump writer asks inside a fault handler).
bool OwnedByAdministration(HANDLE entry);

}  // namespace platform::win32
