#include "platform/ProcessId.h"

#include <unistd.h>

namespace platform {

uint32_t SelfProcessId() { return static_cast<uint32_t>(getpid()); }

}  // namespace platform
