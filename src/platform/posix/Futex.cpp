/*
 * Issues the futex system calls directly, as glibc has no wrapper for them, and reads the
 * monotonic clock.
 */
#include "platform/posix/Futex.h"

#include <errno.h>
#include <linux/futex.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

namespace platform::posix {

int FutexWait(const void* word, uint32_t expected, uint32_t timeoutMs) {
  timespec rel{};
  timespec* timeout = nullptr;
  if (timeoutMs != WAIT_FOREVER) {
    // FUTEX_WAIT takes a relative time: 1500 ms becomes 1 s and 500000000 ns. A caller that waits
    // again after EINTR must pass the time left.
    rel.tv_sec = timeoutMs / 1000;
    rel.tv_nsec = static_cast<long>(timeoutMs % 1000) * 1000000L;
    timeout = &rel;
  }
  if (syscall(SYS_futex, word, FUTEX_WAIT, expected, timeout, nullptr, 0) == 0) return 0;
  return errno;
}

void FutexWake(const void* word, int count) { syscall(SYS_futex, word, FUTEX_WAKE, count, nullptr, nullptr, 0); }

uint64_t MonotonicMs() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<uint64_t>(ts.tv_sec) * 1000u + static_cast<uint64_t>(ts.tv_nsec) / 1000000u;
}

}  // namespace platform::posix
