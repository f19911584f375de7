// Shared memory on Windows: a mapping backed by the paging file, which the
// system ends with its last handle. The system zero-fills a fresh mapping;
// what it does not give is the promise that nobody maps it before its
// creator has initialised it, so every opener takes the object's open lock
// (a named mutex beside it) around its open: the creator initialises under
// it, a later opener validates under it.
#include "platform/SharedMemory.h"

#include <cstring>

#include "platform/win32/NamedHandle.h"
#include "platform/win32/WindowsObjectName.h"

namespace platform {
namespace {

// Beside every mapping's name; no name of the product ends so.
constexpr const wchar_t* OPEN_LOCK_SUFFIX = L"#open";

// The size of the object behind a view: the system's own count where ntdll
// answers it (NtQuerySection), else the view's pages.
size_t ObjectSize(HANDLE mapping, void* view) {
  struct SectionBasicInformation {
    PVOID base;
    ULONG attributes;
    LARGE_INTEGER size;
  };
  static const win32::NtQueryFn query = win32::NtdllQuery("NtQuerySection");
  SectionBasicInformation info{};
  if (query != nullptr && query(mapping, 0 /* SectionBasicInformation */, &info, sizeof(info), nullptr) == 0) {
    return static_cast<size_t>(info.size.QuadPart);
  }
  MEMORY_BASIC_INFORMATION region{};
  return VirtualQuery(view, &region, sizeof(region)) == sizeof(region) ? region.RegionSize : 0;
}

// Holds the open lock of one object for the length of an Open.
class OpenLock {
 public:
  OpenLock(const std::wstring& name, ObjectAccess access, Error* error) {
    // Every user of the object takes it, readers too: Everyone may use it.
    const ObjectAccess lockAccess = access == ObjectAccess::CurrentUser ? access : ObjectAccess::Everyone;
    if (!mutex_.Open(name + OPEN_LOCK_SUFFIX, ObjectKind::Mutex, lockAccess,
                     [](SECURITY_ATTRIBUTES* attributes, const wchar_t* kernelName) {
                       return CreateMutexW(attributes, FALSE, kernelName);
                     },
                     error)) {
      return;
    }
    // Every user may take this lock and keep it: the wait is bounded, and
    // a lock held past the bound fails the open (Busy) rather than keep
    // the opener, the service's start among them, waiting for ever.
    const DWORD rc = WaitForSingleObject(mutex_.handle(), OBJECT_WAIT_LIMIT_MS);
    // Abandoned: an opener ended inside its open; the validator judges
    // what it left.
    if (rc == WAIT_OBJECT_0 || rc == WAIT_ABANDONED) {
      held_ = true;
    } else if (rc == WAIT_TIMEOUT) {
      Fail(error, Error(ErrorKind::WouldBlock, WAIT_TIMEOUT), false);
    } else {
      Fail(error, SystemErrorNow(), false);
    }
  }
  ~OpenLock() {
    if (held_) ReleaseMutex(mutex_.handle());
  }
  bool held() const { return held_; }

 private:
  NamedHandle mutex_;
  bool held_ = false;
};

}  // namespace

// A mapping whatever the kind says: the kind only keeps names apart, which
// the system's one name space does by itself.
bool SharedMemory::OpenObject(const std::wstring& name, ObjectKind, size_t size, ObjectAccess access,
                              bool existingOnly, const Initialiser& initialise, const Validator& validate,
                              Error* failure) {
  Close();
  if (size == 0) return Fail(failure, ErrorOf(ErrorKind::Invalid), false);
  OpenLock lock(name, access, failure);
  if (!lock.held()) return false;
  bool created = false, readOnly = false;
  const uint64_t size64 = size;
  HANDLE mapping = win32::OpenOrCreateObject(
      win32::KernelObjectName(name), ObjectKind::SharedMemory, access,
      [size64, existingOnly](SECURITY_ATTRIBUTES* attributes, const wchar_t* kernelName) -> HANDLE {
        if (existingOnly) {
          ::SetLastError(ERROR_FILE_NOT_FOUND);
          return nullptr;
        }
        return CreateFileMappingW(INVALID_HANDLE_VALUE, attributes, PAGE_READWRITE,
                                  static_cast<DWORD>(size64 >> 32), static_cast<DWORD>(size64), kernelName);
      },
      created, readOnly, failure);
  if (mapping == nullptr) return false;
  // The whole object: a bigger one than asked for is used as far as asked.
  void* view = MapViewOfFile(mapping, readOnly ? FILE_MAP_READ : FILE_MAP_READ | FILE_MAP_WRITE, 0, 0, 0);
  if (view == nullptr) {
    Error error = SystemErrorNow();
    CloseHandle(mapping);
    return Fail(failure, error, false);
  }
  auto refuse = [&](Error error) {
    UnmapViewOfFile(view);
    CloseHandle(mapping);
    return Fail(failure, error, false);
  };
  if (ObjectSize(mapping, view) < size) return refuse(ErrorOf(ErrorKind::Invalid));
  // Bytes the validator refuses were never completely initialised (their
  // creator ended half way, leaving the open lock abandoned): a writer
  // starts them afresh, a reader cannot.
  if (!created && validate && !validate(view, size)) {
    if (readOnly) return refuse(ErrorOf(ErrorKind::Invalid));
    ZeroMemory(view, size);
    created = true;
  }
  if (created && initialise && !initialise(view, size)) {
    // Nobody else has seen these bytes: zero them for the next opener, which
    // then finds them as fresh as this one did.
    ZeroMemory(view, size);
    return refuse(ErrorOf(ErrorKind::Invalid));
  }
  handle_ = mapping;
  data_ = view;
  size_ = size;
  created_ = created;
  readOnly_ = readOnly;
  return true;
}

void SharedMemory::Close() {
  if (data_ != nullptr) UnmapViewOfFile(data_);
  if (handle_ != INVALID_FILE_HANDLE) CloseHandle(handle_);
  handle_ = INVALID_FILE_HANDLE;
  data_ = nullptr;
  size_ = 0;
  created_ = false;
  readOnly_ = false;
}

// A mapping's size is fixed when it is made: nobody can cut it short.
bool SharedMemory::Intact() const { return data_ != nullptr; }

bool SharedMemory::Read(size_t offset, void* buffer, size_t length) const {
  if (data_ == nullptr || offset + length > size_) return false;
  std::memcpy(buffer, static_cast<const uint8_t*>(data_) + offset, length);
  return true;
}

bool SharedMemory::Write(size_t offset, const void* buffer, size_t length) {
  if (data_ == nullptr || readOnly_ || offset + length > size_) return false;
  std::memcpy(static_cast<uint8_t*>(data_) + offset, buffer, length);
  return true;
}

}  // namespace platform
