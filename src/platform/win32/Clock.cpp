#include "platform/Clock.h"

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
  // The system's time-zone rules for that instant: UTC and its local time
  // as file times, subtracted.
  const int64_t units = unixSeconds * 10000000 + FILETIME_UNIX_EPOCH;
  if (units < 0) return false;
  FILETIME utc{static_cast<DWORD>(units & 0xFFFFFFFF), static_cast<DWORD>(static_cast<uint64_t>(units) >> 32)};
  SYSTEMTIME utcParts{}, localParts{};
  FILETIME local{};
  if (!FileTimeToSystemTime(&utc, &utcParts) || !SystemTimeToTzSpecificLocalTime(nullptr, &utcParts, &localParts) ||
      !SystemTimeToFileTime(&localParts, &local)) {
    return false;
  }
  offsetSeconds = static_cast<int32_t>((FileTimeUnits(local) - units) / 10000000);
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
