#include "LoadedLibraries.h"

#include <windows.h>
// After windows.h, which it needs.
#include <tlhelp32.h>

#include <gtest/gtest.h>

#include <filesystem>

#include "platform/Text.h"

namespace sensortest {

namespace {

// Walks a snapshot of this process; a case whose snapshot the system
// refuses fails.
template <typename Entry, typename First, typename Next, typename Visit>
void Walk(DWORD what, First first, Next next, Visit visit) {
  HANDLE snapshot = CreateToolhelp32Snapshot(what, GetCurrentProcessId());
  if (snapshot == INVALID_HANDLE_VALUE) {
    ADD_FAILURE() << "no snapshot of the process: " << GetLastError();
    return;
  }
  Entry entry{};
  entry.dwSize = sizeof(entry);
  for (BOOL more = first(snapshot, &entry); more; more = next(snapshot, &entry)) visit(entry);
  CloseHandle(snapshot);
}

}  // namespace

// By the module's file name: the test libraries' names are unique in the
// process, and the build's paths are the host's, not the ones Windows keeps.
bool IsMapped(const std::string& path) {
  std::wstring name = platform::Utf8ToWide(std::filesystem::path(path).filename().string());
  bool found = false;
  Walk<MODULEENTRY32W>(TH32CS_SNAPMODULE, &Module32FirstW, &Module32NextW, [&](const MODULEENTRY32W& m) {
    if (CompareStringOrdinal(m.szModule, -1, name.c_str(), -1, TRUE) == CSTR_EQUAL) found = true;
  });
  return found;
}

size_t ThreadCount() {
  DWORD self = GetCurrentProcessId();
  size_t n = 0;
  Walk<THREADENTRY32>(TH32CS_SNAPTHREAD, &Thread32First, &Thread32Next, [&](const THREADENTRY32& t) {
    if (t.th32OwnerProcessID == self) ++n;
  });
  return n;
}

const bool kLibraryThreadEndsWithItsBody = false;

}  // namespace sensortest
