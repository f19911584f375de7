// vrforeignfolder make PATH | owner PATH: stands in for another user on the
// Windows side of the whole-process checks, where Wine cannot run a second
// user. "make" creates the folder PATH with a file "planted" in it and
// hands the folder to the built-in Users group through the security API,
// then reads the owner back, since Wine keeps a descriptor only where the
// file system can hold it. "owner" prints the owner of PATH. Both print
// "owner SID" on a line of their own.
// Exit status: 0 done (make: the owner read back is Users), 1 failed, 2 bad
// arguments.
//
// Threads: one.
#include <windows.h>
#include <aclapi.h>
#include <sddl.h>

#include <cstdio>
#include <cwchar>
#include <string>

namespace {

// The owner of `path` as "S-1-...", empty when it cannot be read.
std::wstring OwnerOf(const wchar_t* path) {
  PSID owner = nullptr;
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  if (GetNamedSecurityInfoW(path, SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION, &owner, nullptr, nullptr, nullptr,
                            &descriptor) != ERROR_SUCCESS) {
    return L"";
  }
  wchar_t* text = nullptr;
  std::wstring result;
  if (owner != nullptr && ConvertSidToStringSidW(owner, &text)) {
    result = text;
    LocalFree(text);
  }
  LocalFree(descriptor);
  return result;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: vrforeignfolder make|owner PATH\n");
    return 2;
  }
  const std::wstring mode = argv[1];
  const wchar_t* path = argv[2];
  if (mode == L"make") {
    if (!CreateDirectoryW(path, nullptr)) {
      std::printf("create failed (error %lu)\n", GetLastError());
      return 1;
    }
    const std::wstring planted = std::wstring(path) + L"\\planted";
    HANDLE file = CreateFileW(planted.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file != INVALID_HANDLE_VALUE) CloseHandle(file);
    BYTE users[SECURITY_MAX_SID_SIZE];
    DWORD size = sizeof(users);
    if (!CreateWellKnownSid(WinBuiltinUsersSid, nullptr, users, &size)) return 1;
    const DWORD rc = SetNamedSecurityInfoW(const_cast<wchar_t*>(path), SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION,
                                           users, nullptr, nullptr, nullptr);
    if (rc != ERROR_SUCCESS) {
      std::printf("owner not set (error %lu)\n", rc);
      return 1;
    }
  } else if (mode != L"owner") {
    return 2;
  }
  const std::wstring owner = OwnerOf(path);
  std::printf("owner %ls\n", owner.c_str());
  std::fflush(stdout);
  if (owner.empty()) return 1;
  return mode == L"make" && owner != L"S-1-5-32-545" ? 1 : 0;
}
