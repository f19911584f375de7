// The identity of the running process, as the system numbers it (what a
// crash dump and a load tool's report name the process by).
//
// Threads: any thread, including a fault handler (a plain system call).
#pragma once
#include <cstdint>

namespace platform {

// The system's id of the calling process.
uint32_t SelfProcessId();

// True while a process with the id `pid` exists (of any user; 0 never
// does). A plain system call, so that a reader of another process's report
// can tell whether its writer is still there.
bool ProcessExists(uint32_t pid);

}  // namespace platform
