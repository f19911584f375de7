// The handle of an open named kernel object (event, semaphore, mutex) and
// how it was opened, for NamedEvent, NamedSemaphore and NamedMutex on
// Windows (held in their Impl); and the one way they open or create their
// objects.
//
// Threads: one NamedHandle is one thread's to open and close; the handle
// itself may be waited on and signalled from any thread meanwhile.
#pragma once
#include <cstdint>
#include <functional>
#include <string>

#include "platform/Error.h"
#include "platform/ObjectName.h"
#include "platform/OsTypes.h"

namespace platform {

class NamedHandle {
 public:
  NamedHandle() = default;
  ~NamedHandle() { Close(); }
  NamedHandle(const NamedHandle&) = delete;
  NamedHandle& operator=(const NamedHandle&) = delete;

  // Opens the object `name` of `kind`, or creates it with `create` (given
  // the security attributes of `access` and the kernel name). An existing
  // object is opened with the rights to use it; with EveryoneReads, one this
  // user may only wait on is opened with those rights (readOnly()). On
  // success created() says whether the object is new; on failure *error
  // says why (AccessDenied for an object this user may not use, Invalid for
  // a name that another kind of object holds).
  using Create = std::function<HANDLE(SECURITY_ATTRIBUTES* attributes, const wchar_t* kernelName)>;
  bool Open(const std::wstring& name, ObjectKind kind, ObjectAccess access, const Create& create,
            Error* error);
  void Close();

  bool IsOpen() const { return handle_ != nullptr; }
  HANDLE handle() const { return handle_; }
  bool created() const { return created_; }
  bool readOnly() const { return readOnly_; }
  // The kernel object's name, which tells two objects apart.
  const std::wstring& kernelName() const { return kernelName_; }

 private:
  HANDLE handle_ = nullptr;
  bool created_ = false;
  bool readOnly_ = false;
  std::wstring kernelName_;
};

namespace win32 {

// The open or create of NamedHandle::Open for a kernel name as it goes to
// the system, for the objects that keep more than a handle (SharedMemory):
// the handle, or null with *error set.
HANDLE OpenOrCreateObject(const std::wstring& kernelName, ObjectKind kind, ObjectAccess access,
                          const NamedHandle::Create& create, bool& created, bool& readOnly, Error* error);

// The query `name` of ntdll (NtQueryEvent, NtQuerySemaphore, NtQuerySection),
// which answers what the documented calls do not: its first argument is the
// object's handle, then the class of information, the buffer, its size and
// the size written; it answers 0 on success. Null when ntdll has none.
using NtQueryFn = LONG(WINAPI*)(HANDLE, int, PVOID, ULONG, PULONG);
NtQueryFn NtdllQuery(const char* name);

}  // namespace win32
}  // namespace platform
