#include "platform/NamedSemaphore.h"

#include <errno.h>

#include <atomic>
#include <climits>

#include "platform/LastError.h"
#include "platform/posix/Futex.h"

namespace platform {
namespace {

constexpr uint32_t SEMAPHORE_MAGIC = 0x314D4553;  // "SEM1"

struct SemaphoreWords {
  std::atomic<uint32_t> magic;
  std::atomic<uint32_t> maximum;
  std::atomic<uint32_t> count;
};

SemaphoreWords* Words(const SharedMemory& memory) { return static_cast<SemaphoreWords*>(memory.data()); }

}  // namespace

struct NamedSemaphore::Impl {
  SharedMemory memory;
};

NamedSemaphore::NamedSemaphore() : impl_(std::make_unique<Impl>()) {}
NamedSemaphore::~NamedSemaphore() = default;
void NamedSemaphore::Close() { impl_->memory.Close(); }
bool NamedSemaphore::IsOpen() const { return impl_->memory.IsOpen(); }
bool NamedSemaphore::created() const { return impl_->memory.created(); }

bool NamedSemaphore::Open(const std::wstring& name, ObjectAccess access, uint32_t initial, uint32_t maximum,
                          Error* error) {
  if (maximum == 0 || initial > maximum) return Fail(error, SystemError(EINVAL), false);
  return impl_->memory.Open(
      name, ObjectKind::Semaphore, sizeof(SemaphoreWords), access,
      [&](void* data, size_t) {
        auto* w = static_cast<SemaphoreWords*>(data);
        w->maximum.store(maximum);
        w->count.store(initial);
        w->magic.store(SEMAPHORE_MAGIC);  // last: marks the object complete
        return true;
      },
      [](const void* data, size_t) {
        auto* w = static_cast<const SemaphoreWords*>(data);
        return w->magic.load() == SEMAPHORE_MAGIC && w->maximum.load() != 0;
      },
      error);
}

bool NamedSemaphore::Wait(uint32_t timeoutMs) {
  // An object cut short by another process would end this one with SIGBUS.
  if (!IsOpen() || !impl_->memory.Intact()) return false;
  SemaphoreWords* w = Words(impl_->memory);
  const uint64_t deadline = timeoutMs == kInfinite ? 0 : posix::MonotonicMs() + timeoutMs;
  for (;;) {
    uint32_t c = w->count.load();
    while (c > 0) {
      if (w->count.compare_exchange_weak(c, c - 1)) return true;
    }
    uint32_t wait = posix::WAIT_FOREVER;
    if (timeoutMs != kInfinite) {
      uint64_t now = posix::MonotonicMs();
      if (now >= deadline) return false;
      wait = static_cast<uint32_t>(deadline - now);
    }
    posix::FutexWait(&w->count, 0, wait);
  }
}

bool NamedSemaphore::Release(uint32_t count, Error* error) {
  if (!IsOpen()) return Fail(error, SystemError(EBADF), false);
  if (!impl_->memory.Intact()) return Fail(error, SystemError(EINVAL), false);
  SemaphoreWords* w = Words(impl_->memory);
  const uint32_t maximum = w->maximum.load();
  uint32_t c = w->count.load();
  do {
    if (count > maximum || c > maximum - count) {
      // The number the callers of a Windows semaphore know for this case.
      SetLastError(ERROR_TOO_MANY_POSTS_CODE);
      return Fail(error, SystemError(EOVERFLOW), false);
    }
  } while (!w->count.compare_exchange_weak(c, c + count));
  posix::FutexWake(&w->count, count > static_cast<uint32_t>(INT_MAX) ? INT_MAX : static_cast<int>(count));
  return true;
}

uint32_t NamedSemaphore::Count() const { return IsOpen() && impl_->memory.Intact() ? Words(impl_->memory)->count.load() : 0; }

}  // namespace platform
