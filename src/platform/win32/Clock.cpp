#include "platform/Clock.h"

#include <time.h>

#include <atomic>

#include "platform/OsTypes.h"

namespace platform {
namespace {
std::atomic<TickSource> gTickSource{nullptr};

// 100-ns intervals between 1601-01-01 (FILETIME's origin) and 1970-01-01.
constexpr int64_t FILETIME_UNIX_EPOCH = 116444736000000000;

int64_t FileTimeUnits(const FILETIME& ft) {
  return static_cast<int64_t>((static_cast<uint64_t>(ft.dwHighDateTime) << 32) | ft.dwLowDateTime);
}
}  // namespace

uint32_t TickCount() {
  TickSource source = gTickSource.load(std::memory_order_acquire);
  if (source != nullptr) return source();
  // Milliseconds since boot, time asleep included, wrapping as the
  // 32-bit tick count always has.
  return GetTickCount();
}

void SetTickSourceForTest(TickSource source) { gTickSource.store(source, std::memory_order_release); }

LocalTime LocalTimeNow() {
  SYSTEMTIME st{};
  GetLocalTime(&st);
  LocalTime t;
  t.year = st.wYear;
  t.month = st.wMonth;
  t.day = st.wDay;
  t.hour = st.wHour;
  t.minute = st.wMinute;
  t.second = st.wSecond;
  t.millisecond = st.wMilliseconds;
  return t;
}

bool LocalUtcOffsetAt(int64_t unixSeconds, int32_t& offsetSeconds) {
  // The C library's local time of that instant (by the system's time zone,
  // or TZ when set), read back as if it were UTC: the difference is the
  // offset then, daylight saving included.
  const __time64_t t = unixSeconds;
  tm local{};
  if (_localtime64_s(&local, &t) != 0) return false;
  const __time64_t asUtc = _mkgmtime64(&local);
  if (asUtc == -1) return false;
  offsetSeconds = static_cast<int32_t>(asUtc - t);
  return true;
}

int64_t UnixTimeMsNow() {
  // One call into user-mode shared data: no lock, no allocation, safe in a
  // fault handler.
  FILETIME now{};
  GetSystemTimePreciseAsFileTime(&now);
  return (FileTimeUnits(now) - FILETIME_UNIX_EPOCH) / 10000;
}

uint32_t CurrentThreadId() { return GetCurrentThreadId(); }

}  // namespace platform
