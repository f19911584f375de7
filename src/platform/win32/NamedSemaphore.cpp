// A named semaphore on Windows is the system's own (CreateSemaphoreW); its
// count is read through the system's query (NtQuerySemaphore), which the
// documented calls do not offer.
#include "platform/NamedSemaphore.h"

#include <climits>

#include "platform/win32/NamedHandle.h"

namespace platform {

struct NamedSemaphore::Impl {
  NamedHandle handle;
};

NamedSemaphore::NamedSemaphore() : impl_(std::make_unique<Impl>()) {}
NamedSemaphore::~NamedSemaphore() = default;
void NamedSemaphore::Close() { impl_->handle.Close(); }
bool NamedSemaphore::IsOpen() const { return impl_->handle.IsOpen(); }
bool NamedSemaphore::created() const { return impl_->handle.created(); }

bool NamedSemaphore::Open(const std::wstring& name, ObjectAccess access, uint32_t initial, uint32_t maximum,
                          Error* error) {
  // Checked here, not only by the system: an existing semaphore is opened
  // without looking at the counts.
  if (maximum < 1 || initial > maximum || maximum > static_cast<uint32_t>(LONG_MAX)) {
    return Fail(error, ErrorOf(ErrorKind::Invalid), false);
  }
  return impl_->handle.Open(
      name, ObjectKind::Semaphore, access,
      [&](SECURITY_ATTRIBUTES* attributes, const wchar_t* kernelName) {
        return CreateSemaphoreW(attributes, static_cast<LONG>(initial), static_cast<LONG>(maximum), kernelName);
      },
      error);
}

bool NamedSemaphore::OpenExisting(const std::wstring& name, Error* error) {
  // Opened if it exists; the create step finds nothing to make.
  return impl_->handle.Open(
      name, ObjectKind::Semaphore, ObjectAccess::Everyone,
      [](SECURITY_ATTRIBUTES*, const wchar_t*) -> HANDLE {
        ::SetLastError(ERROR_FILE_NOT_FOUND);
        return nullptr;
      },
      error);
}

bool NamedSemaphore::Wait(uint32_t timeoutMs) {
  if (!IsOpen()) return false;
  return WaitForSingleObject(impl_->handle.handle(), timeoutMs == kInfinite ? INFINITE : timeoutMs) == WAIT_OBJECT_0;
}

bool NamedSemaphore::Release(uint32_t count, Error* error) {
  if (!IsOpen()) return Fail(error, ErrorOf(ErrorKind::NotOpen), false);
  if (count > static_cast<uint32_t>(LONG_MAX) ||
      !ReleaseSemaphore(impl_->handle.handle(), static_cast<LONG>(count), nullptr)) {
    const DWORD code = count > static_cast<uint32_t>(LONG_MAX) ? ERROR_TOO_MANY_POSTS : GetLastError();
    if (code != ERROR_TOO_MANY_POSTS) return Fail(error, SystemError(static_cast<int>(code)), false);
    return Fail(error, Error(ErrorKind::TooLarge, ERROR_TOO_MANY_POSTS), false);
  }
  return true;
}

uint32_t NamedSemaphore::Count() const {
  if (!IsOpen()) return 0;
  struct SemaphoreBasicInformation {
    LONG current;
    LONG maximum;
  };
  static const win32::NtQueryFn query = win32::NtdllQuery("NtQuerySemaphore");
  SemaphoreBasicInformation info{};
  if (query == nullptr || query(impl_->handle.handle(), 0 /* SemaphoreBasicInformation */, &info, sizeof(info), nullptr) != 0) {
    return 0;
  }
  return static_cast<uint32_t>(info.current);
}

}  // namespace platform
