#include "platform/ProcessId.h"

#include "platform/OsTypes.h"

namespace platform {

uint32_t SelfProcessId() { return GetCurrentProcessId(); }

}  // namespace platform
