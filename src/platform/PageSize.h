// The memory page size, for allocations sized in whole pages.
#pragma once
#include <cstdint>

namespace platform {

// Bytes per page of the system's virtual memory (4096 when the system does
// not say). Any thread.
uint32_t MemoryPageSize();

}  // namespace platform
