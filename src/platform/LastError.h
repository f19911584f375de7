// Thread-local result code for operations whose callers read a numeric code
// after the call, as they read the system's last error on Windows: the named
// objects' 183 (it existed) and 298 (past a semaphore's maximum), and the
// shared store's codes (4312, 122, ...), which it sets itself. Only those
// numbers: why a system call failed is an Error (Error.h), never a code
// here, so that no caller can mistake a system's code for one of these.
#pragma once
#include <cstdint>

namespace platform {

uint32_t LastError();
void SetLastError(uint32_t code);

}  // namespace platform
