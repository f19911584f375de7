#include "platform/win32/NamedHandle.h"

#include "platform/SharedMemory.h"
#include "platform/win32/ObjectSecurity.h"
#include "platform/win32/WindowsObjectName.h"

namespace platform {
namespace {

HANDLE OpenExisting(ObjectKind kind, DWORD rights, const wchar_t* name) {
  switch (kind) {
    case ObjectKind::Event: return OpenEventW(rights, FALSE, name);
    case ObjectKind::Semaphore: return OpenSemaphoreW(rights, FALSE, name);
    case ObjectKind::Mutex: return OpenMutexW(rights, FALSE, name);
    case ObjectKind::SharedMemory: return OpenFileMappingW(rights, FALSE, name);
    case ObjectKind::Channel: break;
  }
  ::SetLastError(ERROR_INVALID_PARAMETER);
  return nullptr;
}

}  // namespace

namespace win32 {

HANDLE OpenOrCreateObject(const std::wstring& kernelName, ObjectKind kind, ObjectAccess access,
                          const NamedHandle::Create& create, bool& created, bool& readOnly, Error* error) {
  created = false;
  readOnly = false;
  // The existing object first, so that an object created by another user
  // with fewer rights for us is opened with the rights we have, not refused
  // by a create that asks for all of them.
  HANDLE handle = OpenExisting(kind, UseRights(kind), kernelName.c_str());
  if (handle == nullptr && GetLastError() == ERROR_ACCESS_DENIED && access == ObjectAccess::EveryoneReads) {
    handle = OpenExisting(kind, ReadRights(kind), kernelName.c_str());
    readOnly = handle != nullptr;
  }
  if (handle == nullptr && GetLastError() == ERROR_FILE_NOT_FOUND) {
    ObjectSecurity security(access, kind);
    if (security.attributes() == nullptr) return Fail<HANDLE>(error, security.error(), nullptr);
    handle = create(security.attributes(), kernelName.c_str());
    // Another process may have created it between our open and create: the
    // system then opens it.
    created = handle != nullptr && GetLastError() != ERROR_ALREADY_EXISTS;
  }
  if (handle == nullptr) {
    Error why = SystemErrorNow();
    // The name is taken by an object of another kind.
    if (why.code() == ERROR_INVALID_HANDLE) why = Error(ErrorKind::Invalid, ERROR_INVALID_HANDLE);
    return Fail<HANDLE>(error, why, nullptr);
  }
  return handle;
}

NtQueryFn NtdllQuery(const char* name) {
  HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
  return ntdll == nullptr ? nullptr : reinterpret_cast<NtQueryFn>(reinterpret_cast<void*>(GetProcAddress(ntdll, name)));
}

}  // namespace win32

bool NamedHandle::Open(const std::wstring& name, ObjectKind kind, ObjectAccess access, const Create& create,
                       Error* error) {
  Close();
  const std::wstring kernelName = win32::KernelObjectName(name);
  bool created = false, readOnly = false;
  HANDLE handle = win32::OpenOrCreateObject(kernelName, kind, access, create, created, readOnly, error);
  if (handle == nullptr) return false;
  handle_ = handle;
  created_ = created;
  readOnly_ = readOnly;
  kernelName_ = kernelName;
  return true;
}

void NamedHandle::Close() {
  if (handle_ != nullptr) CloseHandle(handle_);
  handle_ = nullptr;
  created_ = false;
  readOnly_ = false;
  kernelName_.clear();
}

}  // namespace platform
