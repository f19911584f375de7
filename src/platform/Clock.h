// Millisecond tick count and local wall-clock time.
#pragma once
#include <cstdint>

namespace platform {

// 32-bit milliseconds since boot, suspend included (CLOCK_BOOTTIME). Wraps
// after about 49.7 days; callers compare ticks by unsigned subtraction.
// Any thread.
uint32_t TickCount();

// Test seam: replaces the tick source for the whole process; nullptr
// restores the system clock. Not for production code.
using TickSource = uint32_t (*)();
void SetTickSourceForTest(TickSource source);

struct LocalTime {
  int year = 0;
  int month = 0;  // 1..12
  int day = 0;    // 1..31
  int hour = 0;
  int minute = 0;
  int second = 0;
  int millisecond = 0;
};

// The local wall clock, read once. Any thread.
LocalTime LocalTimeNow();

// Offset of local time from UTC, in seconds east, at the instant
// `unixSeconds` (seconds since 1970, UTC), by the C library's rules for the
// process's time zone. False when the conversion fails. Takes the C
// library's time zone lock: normal context only, never in a fault handler.
bool LocalUtcOffsetAt(int64_t unixSeconds, int32_t& offsetSeconds);

// The wall clock (UTC) in milliseconds since 1970: one system call, no lock,
// no allocation, so it may be read inside a fault handler. Any thread.
int64_t UnixTimeMsNow();

// Kernel thread id of the calling thread (what ps, top and debuggers show).
uint32_t CurrentThreadId();

}  // namespace platform
