#include "platform/ProcessId.h"

#include <errno.h>
#include <signal.h>
#include <unistd.h>

#include <climits>

namespace platform {

uint32_t SelfProcessId() { return static_cast<uint32_t>(getpid()); }

bool ProcessExists(uint32_t pid) {
  // Signal 0 sends nothing; EPERM means it is there but another user's.
  if (pid == 0 || pid > static_cast<uint32_t>(INT_MAX)) return false;
  return kill(static_cast<pid_t>(pid), 0) == 0 || errno == EPERM;
}

}  // namespace platform
