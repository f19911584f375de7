// vrholdlocks DEADLINE_MS NAME...: another user's process that takes every
// named mutex NAME it can (creating the ones that are missing) and keeps
// them, as the whole-process checks need one on the Windows side. Prints
// "held N of M" on a line of its own once it holds what it can, then keeps
// them until DEADLINE_MS have passed or it is ended; its end abandons
// them.
// Exit status: 0 when it held at least one, 1 none, 2 bad arguments.
//
// Threads: one.
#include <windows.h>

#include <cstdio>
#include <cwchar>
#include <vector>

int wmain(int argc, wchar_t** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: vrholdlocks DEADLINE_MS NAME...\n");
    return 2;
  }
  const DWORD deadline = static_cast<DWORD>(std::wcstoul(argv[1], nullptr, 10));
  std::vector<HANDLE> held;
  for (int i = 2; i < argc; ++i) {
    // Opens the mutex when it exists, with the rights its access list
    // gives every user; else makes it, as a squatter would.
    HANDLE mutex = OpenMutexW(SYNCHRONIZE, FALSE, argv[i]);
    if (mutex == nullptr) mutex = CreateMutexW(nullptr, FALSE, argv[i]);
    if (mutex == nullptr) continue;
    const DWORD rc = WaitForSingleObject(mutex, 5000);
    if (rc == WAIT_OBJECT_0 || rc == WAIT_ABANDONED) {
      held.push_back(mutex);
    } else {
      CloseHandle(mutex);
    }
  }
  std::printf("held %u of %d\n", static_cast<unsigned>(held.size()), argc - 2);
  std::fflush(stdout);
  // Until the deadline or its end (the check kills it): Wine's pipes from
  // Linux cannot be watched for their end from here.
  Sleep(deadline);
  return held.empty() ? 1 : 0;
}
