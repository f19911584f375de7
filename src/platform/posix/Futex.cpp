#include "platform/posix/Futex.h"

#include <linux/futex.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

namespace platform::posix {

static_assert(sizeof(std::atomic<uint32_t>) == sizeof(uint32_t), "futex word must be a plain 32-bit word");

void FutexWait(std::atomic<uint32_t>* word, uint32_t expected, uint32_t timeoutMs) {
  timespec rel{};
  timespec* timeout = nullptr;
  if (timeoutMs != WAIT_FOREVER) {
    rel.tv_sec = timeoutMs / 1000;
    rel.tv_nsec = static_cast<long>(timeoutMs % 1000) * 1000000L;
    timeout = &rel;
  }
  syscall(SYS_futex, reinterpret_cast<uint32_t*>(word), FUTEX_WAIT, expected, timeout, nullptr, 0);
}

void FutexWake(std::atomic<uint32_t>* word, int count) {
  syscall(SYS_futex, reinterpret_cast<uint32_t*>(word), FUTEX_WAKE, count, nullptr, nullptr, 0);
}

uint64_t MonotonicMs() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<uint64_t>(ts.tv_sec) * 1000u + static_cast<uint64_t>(ts.tv_nsec) / 1000000u;
}

}  // namespace platform::posix
