#include "platform/win32/WidePath.h"

namespace platform {

bool WidePathOf(const char* utf8, wchar_t* out, size_t capacity) {
  if (utf8 == nullptr || *utf8 == 0 || capacity < 2) {
    SetLastError(ERROR_INVALID_NAME);
    return false;
  }
  // -1: the terminating zero is converted too. MB_ERR_INVALID_CHARS: a
  // broken name is refused rather than made into another one.
  const int n = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, utf8, -1, out, static_cast<int>(capacity));
  if (n > 0) return true;
  if (GetLastError() == ERROR_INSUFFICIENT_BUFFER) SetLastError(ERROR_FILENAME_EXCED_RANGE);
  else SetLastError(ERROR_INVALID_NAME);
  return false;
}

namespace {

// A name as the folder holds it. The "\\?\" paths these names are joined
// to take every character literally, so what Win32 would otherwise strip
// or reinterpret is refused here: a trailing dot or blank (a file the
// usual tools cannot reach) besides "." and "..".
bool IsOneComponent(const char* name) {
  if (name == nullptr || *name == 0) return false;
  size_t n = 0;
  for (const char* p = name; *p != 0; ++p, ++n) {
    if (*p == '\\' || *p == '/' || *p == ':') return false;
  }
  return name[n - 1] != '.' && name[n - 1] != ' ';
}

}  // namespace

bool EntryPathIn(HANDLE folder, const char* name, wchar_t* out, size_t capacity) {
  if (folder == nullptr || folder == INVALID_HANDLE_VALUE) {
    SetLastError(ERROR_INVALID_HANDLE);
    return false;
  }
  if (!IsOneComponent(name)) {
    SetLastError(ERROR_INVALID_NAME);
    return false;
  }
  // The "\\?\" form the system answers takes the path as it is: no
  // component is reinterpreted, and long paths work.
  const DWORD n = GetFinalPathNameByHandleW(folder, out, static_cast<DWORD>(capacity),
                                            FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
  if (n == 0) return false;
  if (n >= capacity) {
    SetLastError(ERROR_FILENAME_EXCED_RANGE);
    return false;
  }
  size_t used = n;
  if (out[used - 1] != L'\\') out[used++] = L'\\';
  return used < capacity && WidePathOf(name, out + used, capacity - used);
}

bool AttributesOf(HANDLE handle, DWORD& attributes) {
  BY_HANDLE_FILE_INFORMATION info;
  if (!GetFileInformationByHandle(handle, &info)) return false;
  attributes = info.dwFileAttributes;
  return true;
}

HANDLE OpenEntryItself(const wchar_t* path, DWORD access) {
  // FILE_FLAG_BACKUP_SEMANTICS: folders open as well as files.
  return CreateFileW(path, access, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                     FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
}

}  // namespace platform
