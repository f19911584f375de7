#include "platform/ProcessId.h"

#include "platform/OsTypes.h"

namespace platform {

uint32_t SelfProcessId() { return GetCurrentProcessId(); }

bool ProcessExists(uint32_t pid) {
  if (pid == 0) return false;
  const HANDLE process = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid);
  // A process of a user we may not look at is still there.
  if (process == nullptr) return GetLastError() == ERROR_ACCESS_DENIED;
  DWORD code = 0;
  const bool running = GetExitCodeProcess(process, &code) && code == STILL_ACTIVE;
  CloseHandle(process);
  return running;
}

}  // namespace platform
