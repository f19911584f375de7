#include "platform/ThreadUsage.h"

#include <time.h>

namespace platform {

bool ThreadCpuNanoseconds(uint32_t threadId, uint64_t& ns) {
  if (threadId == 0) return false;
  // The kernel's clock of one thread: its id, inverted, shifted past the
  // three clock-kind bits, with "per thread" (4) and "scheduler time" (2)
  // set, as pthread_getcpuclockid makes it for a pthread_t. The kernel
  // answers it only for threads of the calling process.
  const clockid_t clock = static_cast<clockid_t>((~static_cast<clockid_t>(threadId) << 3) | 6);
  timespec ts{};
  if (clock_gettime(clock, &ts) != 0) return false;
  ns = static_cast<uint64_t>(ts.tv_sec) * 1000000000u + static_cast<uint64_t>(ts.tv_nsec);
  return true;
}

}  // namespace platform
