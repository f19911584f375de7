/*
 * Asks sysconf for the page size, falling back to 4096 on failure.
 */
#include "platform/PageSize.h"

#include <unistd.h>

namespace platform {

uint32_t MemoryPageSize() {
  long size = sysconf(_SC_PAGESIZE);
  return size > 0 ? static_cast<uint32_t>(size) : 4096u;
}

}  // namespace platform
