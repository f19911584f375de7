// The identity of the running process, as the system numbers it (what a
// crash dump and a load tool's report name the process by).
//
// Threads: any thread, including a fault handler (a plain system call).
#pragma once
#include <cstdint>

namespace platform {

// The system's id of the calling process.
uint32_t SelfProcessId();

}  // namespace platform
