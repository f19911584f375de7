// Files and memory for code that may run inside a fault handler (the crash
// dump writer): plain system calls, no heap, no locks. Every descriptor is
// close-on-exec. Any thread, including a signal handler.
#pragma once
#include <cstddef>
#include <cstdint>

namespace platform {

// Memory outside the heap: zeroed, pages taken from the system only when
// first touched. Null on failure. The caller owns it until ReleaseMemory.
void* ReserveMemory(size_t bytes);
void ReleaseMemory(void* memory, size_t bytes);

// Creates or opens `path` (UTF-8) for writing, mode 0600 (a dump holds the
// process's memory), takes an exclusive lock that a second writer of the
// same name cannot get while the first holds it, then empties the file. The
// descriptor (owned by the caller, see CloseFile), or -1.
int CreateLockedFile(const char* path);

// Writes all of data at offset. False on any failure.
bool WriteFileAt(int fd, uint64_t offset, const void* data, size_t length);

// Closes the descriptor (and with it the lock).
void CloseFile(int fd);

}  // namespace platform
