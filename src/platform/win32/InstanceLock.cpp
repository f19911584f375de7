// The single-instance lock on Windows is a named mutex whose existence is
// the lock: the holder keeps the only handle, and the system ends the
// object when the holder closes it or dies. Only its user may open it, so
// that no other user can keep it alive (and every later start refused) by
// holding a handle to it.
#include "platform/InstanceLock.h"

#include "platform/ObjectName.h"
#include "platform/Text.h"
#include "platform/win32/ObjectSecurity.h"
#include "platform/win32/WindowsObjectName.h"

namespace platform {

InstanceLock::~InstanceLock() { Release(); }

Error InstanceLock::Take(const std::string& name) {
  Release();
  win32::ObjectSecurity security(ObjectAccess::CurrentUser, ObjectKind::Mutex);
  if (security.attributes() == nullptr) return security.error();
  const std::wstring kernelName = win32::KernelObjectName(Utf8ToWide(name));
  HANDLE mutex = CreateMutexW(security.attributes(), FALSE, kernelName.c_str());
  if (mutex == nullptr) {
    const DWORD code = GetLastError();
    // Another user's lock, or an object of another kind at its name.
    if (code == ERROR_ACCESS_DENIED || code == ERROR_INVALID_HANDLE) return ErrorOf(ErrorKind::AccessDenied);
    return SystemError(static_cast<int>(code));
  }
  if (GetLastError() == ERROR_ALREADY_EXISTS) {
    CloseHandle(mutex);
    return ErrorOf(ErrorKind::InUse);
  }
  handle_ = mutex;
  return {};
}

void InstanceLock::Release() {
  if (handle_ != INVALID_FILE_HANDLE) CloseHandle(handle_);
  handle_ = INVALID_FILE_HANDLE;
}

bool InstanceLock::IsHeld(const std::string& name) {
  HANDLE mutex = OpenMutexW(SYNCHRONIZE, FALSE, win32::KernelObjectName(Utf8ToWide(name)).c_str());
  if (mutex == nullptr) return false;
  CloseHandle(mutex);
  return true;
}

// The kernel object's name: Windows has no file for it.
std::string InstanceLock::PathFor(const std::string& name) { return ObjectPath(Utf8ToWide(name), ObjectKind::Mutex); }

}  // namespace platform
