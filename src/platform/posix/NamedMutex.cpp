#include "platform/NamedMutex.h"

#include <errno.h>
#include <pthread.h>

#include <atomic>


namespace platform {
namespace {

constexpr uint32_t MUTEX_MAGIC = 0x3158544D;  // "MTX1"

struct MutexObject {
  std::atomic<uint32_t> magic;
  uint32_t reserved;
  pthread_mutex_t mutex;
};

bool InitMutex(pthread_mutex_t* mutex) {
  pthread_mutexattr_t attr;
  if (pthread_mutexattr_init(&attr) != 0) return false;
  bool ok = pthread_mutexattr_setpshared(&attr, PTHREAD_PROCESS_SHARED) == 0 &&
            pthread_mutexattr_setrobust(&attr, PTHREAD_MUTEX_ROBUST) == 0 &&
            pthread_mutexattr_settype(&attr, PTHREAD_MUTEX_ERRORCHECK) == 0 && pthread_mutex_init(mutex, &attr) == 0;
  pthread_mutexattr_destroy(&attr);
  return ok;
}

}  // namespace

struct NamedMutex::Impl {
  SharedMemory memory;
};

NamedMutex::NamedMutex() : impl_(std::make_unique<Impl>()) {}
NamedMutex::~NamedMutex() = default;
void NamedMutex::Close() { impl_->memory.Close(); }
bool NamedMutex::IsOpen() const { return impl_->memory.IsOpen(); }
bool NamedMutex::created() const { return impl_->memory.created(); }

bool NamedMutex::Open(const std::wstring& name, ObjectAccess access, Error* error) {
  return impl_->memory.Open(
      name, ObjectKind::Mutex, sizeof(MutexObject), access,
      [](void* data, size_t) {
        auto* m = static_cast<MutexObject*>(data);
        if (!InitMutex(&m->mutex)) return false;
        m->magic.store(MUTEX_MAGIC);
        return true;
      },
      [](const void* data, size_t) { return static_cast<const MutexObject*>(data)->magic.load() == MUTEX_MAGIC; },
      error);
}

NamedMutex::LockResult NamedMutex::Lock(Error* error) {
  if (!IsOpen()) return Fail(error, SystemError(EBADF), LockResult::Failed);
  // An object cut short by another process would end this one with SIGBUS.
  if (!impl_->memory.Intact()) return Fail(error, SystemError(EINVAL), LockResult::Failed);
  auto* m = static_cast<MutexObject*>(impl_->memory.data());
  int rc = pthread_mutex_lock(&m->mutex);
  if (rc == 0) return LockResult::Acquired;
  if (rc == EOWNERDEAD) {
    pthread_mutex_consistent(&m->mutex);
    return LockResult::AcquiredOwnerDied;
  }
  return Fail(error, SystemError(rc), LockResult::Failed);
}

void NamedMutex::Unlock() {
  if (!IsOpen()) return;
  pthread_mutex_unlock(&static_cast<MutexObject*>(impl_->memory.data())->mutex);
}

}  // namespace platform
