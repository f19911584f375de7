#include "platform/ThreadUsage.h"

#include "platform/OsTypes.h"

namespace platform {
namespace {
uint64_t Units(const FILETIME& ft) { return (static_cast<uint64_t>(ft.dwHighDateTime) << 32) | ft.dwLowDateTime; }
}  // namespace

bool ThreadCpuNanoseconds(uint32_t threadId, uint64_t& ns) {
  if (threadId == 0) return false;
  HANDLE thread = OpenThread(THREAD_QUERY_LIMITED_INFORMATION, FALSE, threadId);
  if (thread == nullptr) return false;
  // An id names a thread of any process, and a thread that has ended lives
  // on while a handle to it is open: both are "nothing to read" here.
  bool ok = GetProcessIdOfThread(thread) == GetCurrentProcessId();
  DWORD exitCode = 0;
  ok = ok && GetExitCodeThread(thread, &exitCode) && exitCode == STILL_ACTIVE;
  FILETIME created{}, exited{}, kernel{}, user{};
  ok = ok && GetThreadTimes(thread, &created, &exited, &kernel, &user);
  CloseHandle(thread);
  if (!ok) return false;
  ns = (Units(kernel) + Units(user)) * 100u;
  return true;
}

}  // namespace platform
