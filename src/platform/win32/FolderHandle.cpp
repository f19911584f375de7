#include "platform/win32/FolderHandle.h"

#include <winternl.h>

#include <cstddef>
#include <cstring>
#include <string_view>
#include <vector>

namespace platform::win32 {
namespace {

// Options of NtCreateFile, as the kernel names them.
constexpr ULONG NT_DIRECTORY_FILE = 0x00000001;
constexpr ULONG NT_SYNCHRONOUS_IO_NONALERT = 0x00000020;
constexpr ULONG NT_NON_DIRECTORY_FILE = 0x00000040;
constexpr ULONG NT_OPEN_REPARSE_POINT = 0x00200000;
constexpr int NT_FILE_RENAME_INFORMATION = 10;
constexpr int NT_FILE_RENAME_INFORMATION_EX = 65;
constexpr DWORD NT_RENAME_REPLACE_IF_EXISTS = 0x1;
constexpr DWORD NT_RENAME_POSIX_SEMANTICS = 0x2;
constexpr LONG NT_STATUS_INVALID_INFO_CLASS = static_cast<LONG>(0xC0000003);
constexpr LONG NT_STATUS_NOT_IMPLEMENTED = static_cast<LONG>(0xC0000002);
constexpr LONG NT_STATUS_INVALID_PARAMETER = static_cast<LONG>(0xC000000D);
constexpr LONG NT_STATUS_NOT_SUPPORTED = static_cast<LONG>(0xC00000BB);

// FILE_RENAME_INFORMATION and its newer form, whose flags take the place
// of the older one's single boolean (the headers name one or the other).
struct RenameRecord {
  union {
    BOOLEAN replaceIfExists;
    ULONG flags;
  };
  HANDLE rootDirectory;
  ULONG fileNameLength;
  WCHAR fileName[1];
};

using NtCreateFileFn = LONG(WINAPI*)(HANDLE*, ACCESS_MASK, OBJECT_ATTRIBUTES*, IO_STATUS_BLOCK*, LARGE_INTEGER*,
                                     ULONG, ULONG, ULONG, ULONG, void*, ULONG);
using NtSetInformationFileFn = LONG(WINAPI*)(HANDLE, IO_STATUS_BLOCK*, void*, ULONG, int);
using RtlNtStatusToDosErrorFn = ULONG(WINAPI*)(LONG);

FARPROC Ntdll(const char* name) {
  HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
  return ntdll == nullptr ? nullptr : GetProcAddress(ntdll, name);
}

// Sets the thread's last error from a kernel status; false for a failure.
bool Succeeded(LONG status) {
  if (status >= 0) return true;
  static const auto toDos = reinterpret_cast<RtlNtStatusToDosErrorFn>(
      reinterpret_cast<void*>(Ntdll("RtlNtStatusToDosError")));
  SetLastError(toDos != nullptr ? toDos(status) : ERROR_GEN_FAILURE);
  return false;
}

bool IsOneComponent(std::wstring_view name) {
  // A trailing dot or blank is one Win32 would strip: refused, as "." and
  // ".." are, so that a name means here what it means elsewhere.
  if (name.empty() || name.back() == L'.' || name.back() == L' ') return false;
  return name.find_first_of(L"\\/:") == std::wstring_view::npos;
}

}  // namespace

HANDLE OpenEntryIn(HANDLE folder, const std::wstring& name, DWORD access, unsigned long disposition, EntryKind kind,
                   SECURITY_ATTRIBUTES* security) {
  return OpenEntryIn(folder, name.c_str(), access, disposition, kind, security);
}

HANDLE OpenEntryIn(HANDLE folder, const wchar_t* entryName, DWORD access, unsigned long disposition, EntryKind kind,
                   SECURITY_ATTRIBUTES* security) {
  const std::wstring_view name(entryName != nullptr ? entryName : L"");
  static const auto create = reinterpret_cast<NtCreateFileFn>(reinterpret_cast<void*>(Ntdll("NtCreateFile")));
  if (create == nullptr) {
    SetLastError(ERROR_CALL_NOT_IMPLEMENTED);
    return INVALID_HANDLE_VALUE;
  }
  if (folder == nullptr || folder == INVALID_HANDLE_VALUE || !IsOneComponent(name) || name.size() > 255) {
    SetLastError(ERROR_INVALID_NAME);
    return INVALID_HANDLE_VALUE;
  }
  UNICODE_STRING text;
  text.Buffer = const_cast<wchar_t*>(name.data());
  text.Length = static_cast<USHORT>(name.size() * sizeof(wchar_t));
  text.MaximumLength = text.Length;
  OBJECT_ATTRIBUTES attributes;
  // Not OBJ_INHERIT: no child process gets the handle.
  InitializeObjectAttributes(&attributes, &text, OBJ_CASE_INSENSITIVE, folder,
                             security != nullptr ? security->lpSecurityDescriptor : nullptr);
  IO_STATUS_BLOCK io{};
  HANDLE entry = nullptr;
  ULONG options = NT_SYNCHRONOUS_IO_NONALERT | NT_OPEN_REPARSE_POINT;
  if (kind == EntryKind::Folder) options |= NT_DIRECTORY_FILE;
  if (kind == EntryKind::File) options |= NT_NON_DIRECTORY_FILE;
  const LONG status = create(&entry, access | SYNCHRONIZE, &attributes, &io, nullptr,
                             kind == EntryKind::Folder ? FILE_ATTRIBUTE_DIRECTORY : FILE_ATTRIBUTE_NORMAL,
                             FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, disposition, options, nullptr, 0);
  return Succeeded(status) ? entry : INVALID_HANDLE_VALUE;
}

bool RenameEntryInto(HANDLE entry, HANDLE folder, const std::wstring& newName, bool replace) {
  static const auto set =
      reinterpret_cast<NtSetInformationFileFn>(reinterpret_cast<void*>(Ntdll("NtSetInformationFile")));
  if (set == nullptr) {
    SetLastError(ERROR_CALL_NOT_IMPLEMENTED);
    return false;
  }
  if (!IsOneComponent(newName)) {
    SetLastError(ERROR_INVALID_NAME);
    return false;
  }
  // The kernel's record: the name relative to the root directory follows
  // the fixed part.
  const size_t nameBytes = newName.size() * sizeof(wchar_t);
  std::vector<uint64_t> block((offsetof(RenameRecord, fileName) + nameBytes + 8) / 8 + 1);
  auto* info = reinterpret_cast<RenameRecord*>(block.data());
  info->flags = 0;
  info->replaceIfExists = replace ? TRUE : FALSE;
  info->rootDirectory = folder;
  info->fileNameLength = static_cast<ULONG>(nameBytes);
  std::memcpy(info->fileName, newName.data(), nameBytes);
  IO_STATUS_BLOCK io{};
  const ULONG size = static_cast<ULONG>(block.size() * 8);
  if (replace) {
    // The newer form with POSIX semantics replaces a file that a reader
    // holds open (shared for deleting): the older one refuses it. A system
    // without it answers that the class or flags are unknown.
    info->flags = NT_RENAME_REPLACE_IF_EXISTS | NT_RENAME_POSIX_SEMANTICS;
    const LONG status = set(entry, &io, info, size, NT_FILE_RENAME_INFORMATION_EX);
    if (status >= 0) return true;
    if (status != NT_STATUS_INVALID_INFO_CLASS && status != NT_STATUS_INVALID_PARAMETER &&
        status != NT_STATUS_NOT_IMPLEMENTED && status != NT_STATUS_NOT_SUPPORTED) {
      return Succeeded(status);
    }
    info->flags = 0;
    info->replaceIfExists = TRUE;
  }
  return Succeeded(set(entry, &io, info, size, NT_FILE_RENAME_INFORMATION));
}

bool MarkForDeletion(HANDLE entry) {
  FILE_DISPOSITION_INFO remove{TRUE};
  return SetFileInformationByHandle(entry, FileDispositionInfo, &remove, sizeof(remove)) != FALSE;
}

}  // namespace platform::win32
