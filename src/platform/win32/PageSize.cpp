/*
 * Reports the system's memory page size, or 4096 if it gives zero.
 */
#include "platform/PageSize.h"

#include "platform/OsTypes.h"

namespace platform {

uint32_t MemoryPageSize() {
  SYSTEM_INFO info{};
  GetSystemInfo(&info);
  return info.dwPageSize != 0 ? info.dwPageSize : 4096u;
}

}  // namespace platform
