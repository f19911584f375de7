// Thread-local result code for operations whose callers read a numeric code
// after a failure (the store's 183, 4312, ...). Never errno: errno is changed
// by unrelated library calls in between.
#pragma once
#include <cstdint>
#include <string>

namespace platform {

uint32_t LastError();
void SetLastError(uint32_t code);

// The C library's errno of the calling thread, read once right after a
// failed system call.
int SystemErrno();

// The system's message text for an errno value.
std::string SystemErrorText(int code);

}  // namespace platform
