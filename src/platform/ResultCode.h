// The calling thread's result code: the Windows-style numbers that the
// shared store promises its callers after each operation (0, 122, 183,
// 4312, ...; see shm/VRSharedMemArray.h), which they read after the call as
// they would read the system's last error on Windows. Only the store sets
// it. Why a system call failed is an Error (Error.h), never a code here, and
// the named objects say whether they existed by created(), so that no
// caller can mistake a system's code for one of these numbers.
//
// Named ResultCode, not LastError: a win32 file that calls SetLastError
// must always reach the system's own.
#pragma once
#include <cstdint>

namespace platform {

uint32_t ResultCode();
void SetResultCode(uint32_t code);

}  // namespace platform
