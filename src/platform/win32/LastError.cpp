// The result numbers callers set and read (183, 298, 4312, ...) are
// Windows' own codes. Each thread keeps its own, as the system's last-error
// slot does; they are kept apart from that slot, which every system call
// (a thread's start, a lock) may overwrite, and copied into it, where a
// Windows debugger looks.
#include "platform/LastError.h"

#include "platform/OsTypes.h"

namespace platform {
namespace {
thread_local uint32_t tLastError = 0;
}

uint32_t LastError() { return tLastError; }

void SetLastError(uint32_t code) {
  tLastError = code;
  ::SetLastError(code);
}

}  // namespace platform
