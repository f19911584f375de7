// vrsquatchannel NAME DEADLINE_MS: a process of another user that takes a
// channel name before the service does. Wine runs every process as one
// user, so "another user" is the pipe's owner, set to a SID that is not
// ours through the security API (Wine keeps it: the line printed reads it
// back). Creates the pipe \\.\pipe\NAME as its first instance, prints
// "held <owner SID>" on a line of its own, then keeps it for DEADLINE_MS,
// noting on a line each message it is sent ("got N bytes").
// Exit status: 0 after the deadline, 2 when the name could not be taken
// (or bad arguments).
//
// Threads: one.
#include <windows.h>

#include <aclapi.h>
#include <sddl.h>

#include <cstdio>
#include <cwchar>
#include <string>

int wmain(int argc, wchar_t** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: vrsquatchannel NAME DEADLINE_MS\n");
    return 2;
  }
  const DWORD deadline = static_cast<DWORD>(std::wcstoul(argv[2], nullptr, 10));
  const std::wstring name = std::wstring(L"\\\\.\\pipe\\") + argv[1];
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(L"O:S-1-5-21-1-2-3-1001D:P(A;;FA;;;WD)", SDDL_REVISION_1,
                                                            &descriptor, nullptr)) {
    return 2;
  }
  SECURITY_ATTRIBUTES attributes{sizeof(attributes), descriptor, FALSE};
  HANDLE pipe = CreateNamedPipeW(name.c_str(), PIPE_ACCESS_INBOUND | FILE_FLAG_FIRST_PIPE_INSTANCE | FILE_FLAG_OVERLAPPED,
                                 PIPE_TYPE_MESSAGE | PIPE_READMODE_MESSAGE, PIPE_UNLIMITED_INSTANCES, 0, 65536, 0,
                                 &attributes);
  if (pipe == INVALID_HANDLE_VALUE) {
    std::printf("not taken (error %lu)\n", GetLastError());
    std::fflush(stdout);
    return 2;
  }
  PSID owner = nullptr;
  PSECURITY_DESCRIPTOR read = nullptr;
  wchar_t* ownerText = nullptr;
  if (GetSecurityInfo(pipe, SE_KERNEL_OBJECT, OWNER_SECURITY_INFORMATION, &owner, nullptr, nullptr, nullptr, &read) !=
          ERROR_SUCCESS ||
      !ConvertSidToStringSidW(owner, &ownerText)) {
    std::printf("held unknown\n");
  } else {
    std::printf("held %ls\n", ownerText);
  }
  std::fflush(stdout);
  const ULONGLONG end = GetTickCount64() + deadline;
  OVERLAPPED overlapped{};
  overlapped.hEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  char buffer[65536];
  for (;;) {
    const ULONGLONG now = GetTickCount64();
    if (now >= end) break;
    ResetEvent(overlapped.hEvent);
    if (!ConnectNamedPipe(pipe, &overlapped) && GetLastError() == ERROR_IO_PENDING &&
        WaitForSingleObject(overlapped.hEvent, static_cast<DWORD>(end - now)) != WAIT_OBJECT_0) {
      CancelIoEx(pipe, &overlapped);
      break;
    }
    DWORD got = 0;
    ResetEvent(overlapped.hEvent);
    if ((ReadFile(pipe, buffer, sizeof(buffer), nullptr, &overlapped) || GetLastError() == ERROR_IO_PENDING) &&
        WaitForSingleObject(overlapped.hEvent, 1000) == WAIT_OBJECT_0 &&
        GetOverlappedResult(pipe, &overlapped, &got, FALSE) && got > 0) {
      std::printf("got %lu bytes\n", got);
      std::fflush(stdout);
    } else {
      CancelIoEx(pipe, &overlapped);
    }
    DisconnectNamedPipe(pipe);
  }
  CloseHandle(pipe);
  return 0;
}
