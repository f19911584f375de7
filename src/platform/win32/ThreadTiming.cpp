#include "platform/ThreadTiming.h"

#include <mutex>

// First: it includes <winsock2.h> before <windows.h>, as WinSock wants.
#include "platform/OsTypes.h"

#include <mmsystem.h>

namespace platform {
namespace {
uint64_t Units(const FILETIME& ft) { return (static_cast<uint64_t>(ft.dwHighDateTime) << 32) | ft.dwLowDateTime; }
}  // namespace

bool SetCurrentThreadTimerSlack(uint32_t slackNs) {
  // Windows has no slack per thread: a wait ends on the system's timer
  // tick (15.6 ms by default). The nearest it offers is the 1 ms timer
  // resolution for the whole process, asked for once and kept for the
  // process's life, whatever slack a thread asks for.
  (void)slackNs;
  static const bool granted = timeBeginPeriod(1) == TIMERR_NOERROR;
  return granted;
}

uint64_t CurrentThreadCpuNanoseconds() {
  // Kernel and user time, in 100-ns units. (QueryThreadCycleTime counts
  // processor cycles, which are no time unit at a varying clock rate.)
  FILETIME created{}, exited{}, kernel{}, user{};
  if (!GetThreadTimes(GetCurrentThread(), &created, &exited, &kernel, &user)) return 0;
  return (Units(kernel) + Units(user)) * 100u;
}

// GetProcessTimes reports in 100-ns units.
long ClockTicksPerSecond() { return 10000000; }

}  // namespace platform
