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

// Kernel thread id of the calling thread (what ps, top and debuggers show).
uint32_t CurrentThreadId();

}  // namespace platform
