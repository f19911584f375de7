// Process-shared futex waits and wakes on a 32-bit word in shared memory
// (never FUTEX_PRIVATE_FLAG: the waiters live in different processes).
// Internal to the POSIX platform layer.
#pragma once
#include <atomic>
#include <cstdint>

namespace platform::posix {

inline constexpr uint32_t WAIT_FOREVER = 0xFFFFFFFFu;

// Sleeps while *word == expected, at most timeoutMs (WAIT_FOREVER: no
// limit). Returns when woken, on a changed word, a signal or the time-out;
// the caller re-checks its condition.
void FutexWait(std::atomic<uint32_t>* word, uint32_t expected, uint32_t timeoutMs);
void FutexWake(std::atomic<uint32_t>* word, int count);

// Milliseconds of the monotonic clock, for deadlines.
uint64_t MonotonicMs();

}  // namespace platform::posix
