/*
 * Reads the kernel's clocks as a 32-bit millisecond tick, as local calendar time or as Unix
 * milliseconds, and looks up the zone offset in force at a given second. The replaceable tick
 * source is one atomic shared by the process, while the last converted second and the thread id
 * are kept per thread.
 */
#include "platform/Clock.h"

#include <sys/syscall.h>
#include <sys/time.h>
#include <time.h>
#include <unistd.h>

#include <atomic>

namespace platform {
namespace {
std::atomic<TickSource> gTickSource{nullptr};
}

uint32_t TickCount() {
  TickSource source = gTickSource.load(std::memory_order_acquire);
  if (source != nullptr) return source();
  timespec ts{};
  clock_gettime(CLOCK_BOOTTIME, &ts);
  // Summed in 64 bits, then cut to 32: after 4294967296 ms, about 49.7 days since boot with
  // suspend included, the count starts again at 0.
  uint64_t ms = static_cast<uint64_t>(ts.tv_sec) * 1000u + static_cast<uint64_t>(ts.tv_nsec) / 1000000u;
  return static_cast<uint32_t>(ms);
}

void SetTickSourceForTest(TickSource source) { gTickSource.store(source, std::memory_order_release); }

LocalTime LocalTimeNow() {
  timespec ts{};
  clock_gettime(CLOCK_REALTIME, &ts);
  // localtime_r takes a process-wide lock and walks the zone's rules; every
  // log call reads the clock, so each thread converts a second only once.
  thread_local time_t cachedSecond = -1;
  thread_local LocalTime cached;
  // Compared for inequality, so a clock set back also converts afresh.
  if (ts.tv_sec != cachedSecond) {
    tm parts{};
    time_t secs = ts.tv_sec;
    localtime_r(&secs, &parts);
    cached.year = parts.tm_year + 1900;
    cached.month = parts.tm_mon + 1;
    cached.day = parts.tm_mday;
    cached.hour = parts.tm_hour;
    cached.minute = parts.tm_min;
    cached.second = parts.tm_sec;
    cachedSecond = ts.tv_sec;
  }
  LocalTime t = cached;
  // Set on the copy, because the cached fields serve the whole second.
  t.millisecond = static_cast<int>(ts.tv_nsec / 1000000);
  return t;
}

bool LocalUtcOffsetAt(int64_t unixSeconds, int32_t& offsetSeconds) {
  time_t secs = static_cast<time_t>(unixSeconds);
  tm parts{};
  if (localtime_r(&secs, &parts) == nullptr) return false;
  offsetSeconds = static_cast<int32_t>(parts.tm_gmtoff);
  return true;
}

int64_t UnixTimeMsNow() {
  timespec ts{};
  clock_gettime(CLOCK_REALTIME, &ts);
  return static_cast<int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

uint32_t CurrentThreadId() {
  static thread_local uint32_t tid = static_cast<uint32_t>(syscall(SYS_gettid));
  return tid;
}

}  // namespace platform
