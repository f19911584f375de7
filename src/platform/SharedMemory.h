// Named shared memory that every process of the machine can open by name,
// with the lifetime of a named kernel object: it lives while some process
// has it open, and an object left behind by processes that have all ended
// is never inherited: the next opener starts it afresh. (Linux, where the
// objects are files that outlive their users: every opener holds a shared
// lock on the object for as long as it has it open, and an opener that can
// take that lock exclusively knows nobody else has it.)
#pragma once
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

#include "platform/Error.h"
#include "platform/ObjectName.h"
#include "platform/OsTypes.h"

namespace platform {

// The longest any wait on a named object's own locks may last (its holders
// lock while opening, the lock around its words, a NamedMutex taken by the
// store): another user can hold any of them for ever. A well-behaved holder
// keeps them for microseconds (a store operation copies 6 KB), so 250 ms is
// a hundred times the longest fair hold on a loaded machine, and a start
// that meets a handful of held locks still ends well within a second or two.
inline constexpr uint32_t OBJECT_WAIT_LIMIT_MS = 250;

class SharedMemory {
 public:
  SharedMemory() = default;
  ~SharedMemory();
  SharedMemory(const SharedMemory&) = delete;
  SharedMemory& operator=(const SharedMemory&) = delete;

  // Called on the zero-filled bytes of a fresh object (on Linux a copy that
  // becomes its content) before any other process can see them. False
  // fails the Open.
  using Initialiser = std::function<bool(void* data, size_t size)>;
  // Called by a later opener on the bytes as it finds them (on Linux a
  // copy); false means the
  // object was never completely initialised (its initialiser ended half
  // way) and the opener tries to start it afresh.
  using Validator = std::function<bool(const void* data, size_t size)>;

  // Opens the object `name` of `kind` (never through a link), or creates it
  // with `size` bytes; a created object gets the access of `access`. An
  // existing object is looked for before one is created, so that rules
  // against creating opens of another user's object cannot refuse it. With
  // EveryoneReads, an existing object that this process may not
  // write is opened read-only (readOnly(); its bytes must then only be
  // read). True on success: created() tells whether this opener started
  // the object afresh or found it held by others. False on failure,
  // described in *failure (Invalid for an existing object smaller than
  // `size`, or one refused by `validate` or `initialise`). The handle is
  // not inherited by child processes. Any thread; the object is one
  // thread's.
  //
  // Every wait inside is limited to OBJECT_WAIT_LIMIT_MS in all (a Busy
  // error when the holders lock stays taken). An existing object's file is
  // refused (AccessDenied) unless it is a plain file owned by this user, or
  // by the administrator for a "Global\" name: a per-user name in a folder
  // every user may write could have been made by anyone.
  bool Open(const std::wstring& name, ObjectKind kind, size_t size, ObjectAccess access,
            const Initialiser& initialise = {}, const Validator& validate = {}, Error* failure = nullptr);
  // Opens an object only if it exists and some other process holds it open:
  // never creates one, never starts one afresh (an object nobody holds any
  // more is gone, as a named kernel object would be: NotFound). Otherwise as
  // Open.
  bool OpenExisting(const std::wstring& name, ObjectKind kind, size_t size, const Validator& validate = {},
                    Error* failure = nullptr);
  // Unmaps the bytes and gives up the holders lock. Open objects are closed
  // by the destructor.
  void Close();

  bool IsOpen() const { return data_ != nullptr; }
  void* data() const { return data_; }
  size_t size() const { return size_; }
  bool created() const { return created_; }
  bool readOnly() const { return readOnly_; }
  // False when the object is now smaller than the mapping (another process
  // cut it): touching the bytes past its end would end this process with a
  // fault. Any thread.
  bool Intact() const;

  // Copies bytes of the object out and in. On Linux an object that another
  // user may write is a file that user may also cut short at any moment, so
  // its bytes are only ever read and written here, through the descriptor
  // (where a cut object gives a short read, not SIGBUS); data() is then only
  // an address for the kernel (futex waits), which reports a fault as an
  // error. Read answers false when fewer than `length` bytes are there (cut
  // short); Write false when the bytes could not all be written (or the
  // object is read-only). Any thread; callers serialise their own updates.
  bool Read(size_t offset, void* buffer, size_t length) const;
  bool Write(size_t offset, const void* buffer, size_t length);
  // The object's handle (on Linux its descriptor), for the platform layer's locks on it.
  FileHandle handle() const { return handle_; }

 private:
  bool OpenObject(const std::wstring& name, ObjectKind kind, size_t size, ObjectAccess access, bool existingOnly,
                  const Initialiser& initialise, const Validator& validate, Error* failure);

  FileHandle handle_ = INVALID_FILE_HANDLE;
  void* data_ = nullptr;
  size_t size_ = 0;
  bool created_ = false;
  bool readOnly_ = false;
};

}  // namespace platform
