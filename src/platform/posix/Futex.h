// Process-shared futex waits and wakes on a 32-bit word of a mapped object
// (never FUTEX_PRIVATE_FLAG: the waiters live in different processes). Only
// the kernel reads the word: where another user has cut the object short,
// the call answers EFAULT instead of ending this process with SIGBUS.
// Internal to the POSIX platform layer.
#pragma once
#include <cstdint>

namespace platform::posix {

inline constexpr uint32_t WAIT_FOREVER = 0xFFFFFFFFu;

// Sleeps while the word at `word` == expected, at most timeoutMs
// (WAIT_FOREVER: no limit). 0 when woken, else the errno (EAGAIN for a
// changed word, ETIMEDOUT, EINTR, EFAULT for a word past the object's
// end); the caller re-checks its condition.
int FutexWait(const void* word, uint32_t expected, uint32_t timeoutMs);
void FutexWake(const void* word, int count);

// Milliseconds of the monotonic clock, for deadlines.
uint64_t MonotonicMs();

}  // namespace platform::posix
