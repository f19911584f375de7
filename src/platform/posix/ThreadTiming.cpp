#include "platform/ThreadTiming.h"

#include <sys/prctl.h>
#include <time.h>
#include <unistd.h>

namespace platform {

bool SetCurrentThreadTimerSlack(uint32_t slackNs) {
  // A slack of 0 would restore the default, so the smallest is 1 ns.
  unsigned long value = slackNs == 0 ? 1ul : slackNs;
  return prctl(PR_SET_TIMERSLACK, value, 0, 0, 0) == 0;
}

uint64_t CurrentThreadCpuNanoseconds() {
  timespec ts{};
  if (clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts) != 0) return 0;
  return static_cast<uint64_t>(ts.tv_sec) * 1000000000u + static_cast<uint64_t>(ts.tv_nsec);
}

long ClockTicksPerSecond() {
  long ticks = sysconf(_SC_CLK_TCK);
  return ticks > 0 ? ticks : 100;
}

}  // namespace platform
