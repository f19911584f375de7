// The store's result numbers are Windows' own codes. Each thread keeps its
// own, as the system's last-error slot does; they are kept apart from that
// slot, which every system call (a thread's start, a lock) may overwrite,
// and copied into it, where a Windows caller of the store's library and a
// debugger look.
#include "platform/ResultCode.h"

#include "platform/OsTypes.h"

namespace platform {
namespace {
thread_local uint32_t tResultCode = 0;
}

uint32_t ResultCode() { return tResultCode; }

void SetResultCode(uint32_t code) {
  tResultCode = code;
  ::SetLastError(code);
}

}  // namespace platform
