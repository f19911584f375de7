// Timing properties of the calling thread: how late its timed waits may
// wake, and how much processor time it has used.
#pragma once
#include <cstdint>

namespace platform {

// Lets the calling thread's timed waits overrun by at most slackNs
// nanoseconds (the system's default grants 50 µs, which makes a 1 ms wait
// last noticeably longer). False when the system refuses.
bool SetCurrentThreadTimerSlack(uint32_t slackNs);

// Processor time the calling thread has used, in nanoseconds.
uint64_t CurrentThreadCpuNanoseconds();

// Units per second of the processor times the system reports for whole
// processes (in /proc/PID/stat on Linux): for the benchmarks.
long ClockTicksPerSecond();

}  // namespace platform
