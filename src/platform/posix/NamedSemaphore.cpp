/*
 * Keeps a counting semaphore as three 32-bit words in a shared object, so that processes opening
 * the same name share one count. Wait takes a unit under the word lock, or sleeps on the count
 * word with the lock let go and tries again after waking. Release adds units under the same lock
 * and then wakes sleepers, who compete for them afresh.
 */
#include "platform/NamedSemaphore.h"

#include <errno.h>

#include <algorithm>
#include <climits>

#include "platform/posix/Futex.h"
#include "platform/posix/NamedWords.h"

namespace platform {
namespace {

constexpr uint32_t SEMAPHORE_MAGIC = 0x324D4553;  // "SEM2": words changed only under their lock
// Words: the magic, the maximum, the count; the byte after them is the lock.
constexpr size_t SEM_WORD_MAGIC = 0;
constexpr size_t SEM_WORD_MAXIMUM = 1;
constexpr size_t SEM_WORD_COUNT = 2;
constexpr size_t SEM_SIZE = 12;
constexpr uint64_t SEM_LOCK_BYTE = 12;

// Open refuses a maximum of zero, so a zero here means the words were not set up by it.
bool Complete(const void* data, size_t) {
  auto* w = static_cast<const uint32_t*>(data);
  return w[SEM_WORD_MAGIC] == SEMAPHORE_MAGIC && w[SEM_WORD_MAXIMUM] != 0;
}

}  // namespace

struct NamedSemaphore::Impl {
  SharedMemory memory;
  posix::NamedWords words{memory};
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
      name, ObjectKind::Semaphore, SEM_SIZE, access,
      [&](void* data, size_t) {
        auto* w = static_cast<uint32_t*>(data);
        w[SEM_WORD_MAXIMUM] = maximum;
        w[SEM_WORD_COUNT] = initial;
        // Written after the other words, because Complete takes the magic as the sign that they
        // are filled in.
        w[SEM_WORD_MAGIC] = SEMAPHORE_MAGIC;
        return true;
      },
      Complete, error);
}

bool NamedSemaphore::OpenExisting(const std::wstring& name, Error* error) {
  return impl_->memory.OpenExisting(name, ObjectKind::Semaphore, SEM_SIZE, Complete, error);
}

bool NamedSemaphore::Wait(uint32_t timeoutMs) {
  if (!IsOpen()) return false;
  posix::NamedWords& words = impl_->words;
  const uint64_t deadline = timeoutMs == kInfinite ? 0 : posix::MonotonicMs() + timeoutMs;
  for (;;) {
    int error = 0;
    if (!words.Hold(SEM_LOCK_BYTE, error)) return false;
    uint32_t count = 0;
    const bool read = words.Get(SEM_WORD_COUNT, count);
    const bool taken = read && count > 0 && words.Put(SEM_WORD_COUNT, count - 1);
    words.Let(SEM_LOCK_BYTE);
    if (taken) return true;
    if (!read) return false;  // cut short by another process
    uint32_t wait = posix::WAIT_FOREVER;
    if (timeoutMs != kInfinite) {
      uint64_t now = posix::MonotonicMs();
      if (now >= deadline) return false;
      wait = static_cast<uint32_t>(deadline - now);
    }
    // Sleeps only while the count is still 0: a Release that slipped in after the lock was let go
    // makes this return at once, and the loop reads the count again.
    if (posix::FutexWait(words.Address(SEM_WORD_COUNT), 0, wait) == EFAULT) return false;
  }
}

bool NamedSemaphore::Release(uint32_t count, Error* error) {
  if (!IsOpen()) return Fail(error, SystemError(EBADF), false);
  posix::NamedWords& words = impl_->words;
  int code = 0;
  if (!words.Hold(SEM_LOCK_BYTE, code)) return Fail(error, SystemError(code), false);
  uint32_t maximum = 0, current = 0;
  if (!words.Get(SEM_WORD_MAXIMUM, maximum) || !words.Get(SEM_WORD_COUNT, current)) {
    words.Let(SEM_LOCK_BYTE);
    return Fail(error, SystemError(EINVAL), false);  // cut short by another process
  }
  // The first test keeps the subtraction from wrapping, and the second avoids a sum that could
  // overflow. With maximum 10 and current 8, a count of 3 fails (8 > 7) while 2 passes (8 > 8 is
  // false) and fills it to 10.
  if (count > maximum || current > maximum - count) {
    words.Let(SEM_LOCK_BYTE);
    return Fail(error, SystemError(EOVERFLOW), false);
  }
  const bool written = words.Put(SEM_WORD_COUNT, current + count);
  words.Let(SEM_LOCK_BYTE);
  if (!written) return Fail(error, SystemError(EINVAL), false);
  posix::FutexWake(words.Address(SEM_WORD_COUNT), count > static_cast<uint32_t>(INT_MAX) ? INT_MAX : static_cast<int>(count));
  return true;
}

// Read without the lock, so the value may be outdated on return; 0 also stands for a closed or
// unreadable object.
uint32_t NamedSemaphore::Count() const {
  uint32_t count = 0;
  return IsOpen() && impl_->words.Get(SEM_WORD_COUNT, count) ? count : 0;
}

}  // namespace platform
