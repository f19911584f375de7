// vrwaitevent NAME DEADLINE_MS: another process watching for the end of the
// service, as the whole-process checks need one on the Windows side (named
// objects of Wine's processes are not visible from Linux). Opens the event
// NAME for waiting, prints "open signalled" or "open unsignalled" on a line
// of its own, then waits for it at most DEADLINE_MS.
// Exit status: 0 signalled, 1 not signalled by the deadline, 2 no such event
// (or bad arguments).
//
// Threads: one.
#include <windows.h>

#include <cstdio>
#include <cwchar>

int wmain(int argc, wchar_t** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: vrwaitevent NAME DEADLINE_MS\n");
    return 2;
  }
  const DWORD deadline = static_cast<DWORD>(std::wcstoul(argv[2], nullptr, 10));
  HANDLE event = OpenEventW(SYNCHRONIZE, FALSE, argv[1]);
  if (event == nullptr) {
    std::printf("no event (error %lu)\n", GetLastError());
    std::fflush(stdout);
    return 2;
  }
  const bool already = WaitForSingleObject(event, 0) == WAIT_OBJECT_0;
  std::printf("open %s\n", already ? "signalled" : "unsignalled");
  std::fflush(stdout);
  const DWORD result = already ? WAIT_OBJECT_0 : WaitForSingleObject(event, deadline);
  CloseHandle(event);
  return result == WAIT_OBJECT_0 ? 0 : 1;
}
