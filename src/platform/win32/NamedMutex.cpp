// A named mutex on Windows is the system's own (CreateMutexW): the system
// gives a dead holder's lock to the next waiter with WAIT_ABANDONED. The
// system's mutex lets its holder take it again; ours is not recursive, so
// each thread keeps the names of the locks it holds and refuses a second
// Lock of one of them.
#include "platform/NamedMutex.h"

#include <algorithm>
#include <vector>

#include "platform/win32/NamedHandle.h"

namespace platform {
namespace {

// The kernel names of the named locks this thread holds: made by its first
// Lock, deleted when it holds none again. A plain pointer, not a
// thread_local vector: with the vector, a thread that had ever locked broke
// the heap at its end under Wine (mingw emulates thread-local storage and
// runs such destructors from its own thread-exit code; which step of that
// failed is not pinned down, see docs/architecture.md). A thread that ends
// holding a lock (the system abandons the lock) leaves its small list
// behind.
thread_local std::vector<std::wstring>* tHeld = nullptr;

bool HeldHere(const std::wstring& kernelName) {
  return tHeld != nullptr && std::find(tHeld->begin(), tHeld->end(), kernelName) != tHeld->end();
}

}  // namespace

struct NamedMutex::Impl {
  NamedHandle handle;
};

NamedMutex::NamedMutex() : impl_(std::make_unique<Impl>()) {}
NamedMutex::~NamedMutex() = default;
void NamedMutex::Close() { impl_->handle.Close(); }
bool NamedMutex::IsOpen() const { return impl_->handle.IsOpen(); }
bool NamedMutex::created() const { return impl_->handle.created(); }

bool NamedMutex::Open(const std::wstring& name, ObjectAccess access, Error* error) {
  return impl_->handle.Open(
      name, ObjectKind::Mutex, access,
      [](SECURITY_ATTRIBUTES* attributes, const wchar_t* kernelName) {
        return CreateMutexW(attributes, FALSE, kernelName);
      },
      error);
}

NamedMutex::LockResult NamedMutex::Lock(uint32_t timeoutMs, Error* error) {
  if (!IsOpen()) return Fail(error, ErrorOf(ErrorKind::NotOpen), LockResult::Failed);
  if (HeldHere(impl_->handle.kernelName())) return Fail(error, ErrorOf(ErrorKind::InUse), LockResult::Failed);
  const DWORD rc = WaitForSingleObject(impl_->handle.handle(), timeoutMs == kInfinite ? INFINITE : timeoutMs);
  if (rc == WAIT_TIMEOUT) return LockResult::TimedOut;
  if (rc != WAIT_OBJECT_0 && rc != WAIT_ABANDONED) return Fail(error, SystemErrorNow(), LockResult::Failed);
  if (tHeld == nullptr) tHeld = new std::vector<std::wstring>();
  tHeld->push_back(impl_->handle.kernelName());
  return rc == WAIT_ABANDONED ? LockResult::AcquiredOwnerDied : LockResult::Acquired;
}

void NamedMutex::Unlock() {
  if (!IsOpen()) return;
  if (!HeldHere(impl_->handle.kernelName())) return;  // not this thread's
  tHeld->erase(std::find(tHeld->begin(), tHeld->end(), impl_->handle.kernelName()));
  if (tHeld->empty()) {
    delete tHeld;
    tHeld = nullptr;
  }
  ReleaseMutex(impl_->handle.handle());
}

}  // namespace platform
