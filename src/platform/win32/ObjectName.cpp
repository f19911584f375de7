// Windows keeps named objects in the kernel's name spaces: a name goes to
// the system as it is ("Global\" machine-wide, any other in the logon's own
// name space), and the system ends each object with its last handle. The
// runtime folders hold files only (the service's status file).
#include "platform/ObjectName.h"

#include <atomic>
#include <memory>
#include <vector>

#include "platform/Debug.h"
#include "platform/Text.h"
#include "platform/win32/FolderHandle.h"
#include "platform/win32/ObjectSecurity.h"
#include "platform/win32/WidePath.h"
#include "platform/win32/WindowsObjectName.h"

namespace platform {
namespace {

std::string& Prefix() {
  static std::string prefix = [] {
    char value[64];
    const DWORD n = GetEnvironmentVariableA(OBJECT_PREFIX_VARIABLE, value, sizeof(value));
    std::string text = n > 0 && n < sizeof(value) ? std::string(value, n) : std::string();
    return IsSafeObjectPrefix(text) ? text : std::string();
  }();
  return prefix;
}

std::atomic<bool> gOwnFolderReported{false};

bool StartsWith(const std::wstring& text, const wchar_t* head) {
  return text.compare(0, std::char_traits<wchar_t>::length(head), head) == 0;
}

std::wstring Environment(const wchar_t* name) {
  wchar_t buffer[MAX_PATH];
  const DWORD n = GetEnvironmentVariableW(name, buffer, MAX_PATH);
  return n > 0 && n < MAX_PATH ? std::wstring(buffer, n) : std::wstring();
}

std::wstring TempFolder() {
  wchar_t buffer[MAX_PATH + 1];
  const DWORD n = GetTempPathW(MAX_PATH + 1, buffer);
  std::wstring path = n > 0 && n <= MAX_PATH ? std::wstring(buffer, n) : std::wstring(L"C:\\Windows\\Temp\\");
  if (path.back() != L'\\') path += L'\\';
  return path;
}

bool IsAdministrator() {
  std::vector<uint8_t> admins(SECURITY_MAX_SID_SIZE);
  DWORD size = static_cast<DWORD>(admins.size());
  if (!CreateWellKnownSid(WinBuiltinAdministratorsSid, nullptr, admins.data(), &size)) return false;
  BOOL member = FALSE;
  return CheckTokenMembership(nullptr, admins.data(), &member) && member;
}

// Makes `folder` with the access of `access` (the parent's inherited rights,
// which let ordinary users create files in ProgramData, are not taken), or
// checks the one there: a link (a reparse point) is Unsafe, a file
// NotAFolder.
Error MakeFolder(const std::string& folder, ObjectAccess access) {
  const std::wstring path = Utf8ToWide(folder);
  // A Channel's rights are the generic ones, which a folder maps to its own.
  win32::ObjectSecurity security(access, ObjectKind::Channel);
  if (security.attributes() == nullptr) return security.error();
  SECURITY_DESCRIPTOR* descriptor = static_cast<SECURITY_DESCRIPTOR*>(security.attributes()->lpSecurityDescriptor);
  SetSecurityDescriptorControl(descriptor, SE_DACL_PROTECTED, SE_DACL_PROTECTED);
  if (!CreateDirectoryW(path.c_str(), security.attributes()) && GetLastError() != ERROR_ALREADY_EXISTS) {
    return SystemErrorNow();
  }
  const DWORD attributes = GetFileAttributesW(path.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) return SystemErrorNow();
  if (attributes & FILE_ATTRIBUTE_REPARSE_POINT) return ErrorOf(ErrorKind::Unsafe);
  if (!(attributes & FILE_ATTRIBUTE_DIRECTORY)) return ErrorOf(ErrorKind::NotAFolder);
  return Error();
}

// A handle closed when the scope ends.
struct HandleCloser {
  void operator()(void* h) const {
    if (h != nullptr && h != INVALID_HANDLE_VALUE) CloseHandle(h);
  }
};
using Owned = std::unique_ptr<void, HandleCloser>;

// The machine's data folder as the system defines it for every profile.
// Not the environment's ProgramData: a service's environment is built by
// the service manager (Wine gives LocalSystem's services C:\users\Public),
// and the service and vrctl must agree on one folder.
std::wstring ProgramDataFolder() {
  wchar_t buffer[MAX_PATH];
  DWORD size = sizeof(buffer);
  // RRF_RT_REG_SZ takes REG_EXPAND_SZ too, expanded (%SystemDrive%).
  if (RegGetValueW(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion\\ProfileList", L"ProgramData",
                   RRF_RT_REG_SZ, nullptr, buffer, &size) == ERROR_SUCCESS &&
      buffer[0] != 0) {
    return buffer;
  }
  const std::wstring data = Environment(L"ProgramData");
  return data.empty() ? std::wstring(L"C:\\ProgramData") : data;
}

// The machine's runtime folder, made by this process (an administrator's)
// with FolderSecurity's protected access list, or the one there when it
// is a folder itself owned by the administration (its access list is then
// set again where the system lets it). Anything else that holds the name (a junction, a file,
// another user's folder: every user may add folders to ProgramData) is
// moved aside under a name of its own, said once on the debug channel, and
// the folder is made anew: a user who came first must not keep the service
// from starting, nor steer what it writes. Every step goes through a
// handle on the parent folder. Unsafe when what is there cannot be moved.
Error ClaimMachineFolder(const std::string& folder) {
  const std::wstring path = Utf8ToWide(folder);
  const size_t cut = path.find_last_of(L'\\');
  if (cut == std::wstring::npos || cut + 1 >= path.size()) return ErrorOf(ErrorKind::Invalid);
  const std::wstring leaf = path.substr(cut + 1);
  win32::FolderSecurity security;
  if (security.attributes() == nullptr) return SystemErrorNow();
  Owned parent(OpenEntryItself(path.substr(0, cut).c_str(), FILE_LIST_DIRECTORY | FILE_TRAVERSE |
                                                                 FILE_ADD_SUBDIRECTORY | FILE_READ_ATTRIBUTES |
                                                                 SYNCHRONIZE));
  if (parent.get() == INVALID_HANDLE_VALUE) return SystemErrorNow();
  // A name taken again between a move and the next create is looked at
  // once more; a user who keeps taking it is refused, not chased for ever.
  for (int attempt = 0; attempt < 3; ++attempt) {
    Owned made(win32::OpenEntryIn(parent.get(), leaf, FILE_LIST_DIRECTORY | FILE_TRAVERSE | READ_CONTROL,
                                  win32::FOLDER_ENTRY_CREATE, win32::EntryKind::Folder, security.attributes()));
    if (made.get() != INVALID_HANDLE_VALUE) return Error();
    if (GetLastError() != ERROR_ALREADY_EXISTS && GetLastError() != ERROR_FILE_EXISTS) return SystemErrorNow();
    Owned there(win32::OpenEntryIn(parent.get(), leaf, DELETE | READ_CONTROL | WRITE_DAC | FILE_READ_ATTRIBUTES,
                                   win32::FOLDER_ENTRY_OPEN, win32::EntryKind::Any));
    if (there.get() == INVALID_HANDLE_VALUE) {
      if (GetLastError() == ERROR_FILE_NOT_FOUND) continue;
      return SystemErrorNow();
    }
    DWORD attributes = 0;
    if (!AttributesOf(there.get(), attributes)) return SystemErrorNow();
    if (IsRealFolder(attributes) && win32::OwnedByAdministration(there.get())) {
      // Ours from an earlier start: its grants as this start makes them.
      security.ApplyTo(there.get());
      return Error();
    }
    const std::wstring aside = leaf + L".refused-" + std::to_wstring(GetTickCount64());
    if (!win32::RenameEntryInto(there.get(), parent.get(), aside, false)) {
      return Error(ErrorKind::Unsafe, static_cast<int>(GetLastError()));
    }
    DebugWrite(RUNTIME_DEBUG_FOLDER_MOVED_ASIDE + path.substr(0, cut + 1) + aside);
  }
  return ErrorOf(ErrorKind::Unsafe);
}

// Removes a folder of test files and what is in it (flat: the runtime
// folders hold no folders).
bool RemoveFlatFolder(const std::wstring& folder) {
  WIN32_FIND_DATAW entry;
  HANDLE find = FindFirstFileW((folder + L"\\*").c_str(), &entry);
  if (find != INVALID_HANDLE_VALUE) {
    do {
      const std::wstring name = entry.cFileName;
      if (name != L"." && name != L"..") DeleteFileW((folder + L"\\" + name).c_str());
    } while (FindNextFileW(find, &entry));
    FindClose(find);
  }
  return RemoveDirectoryW(folder.c_str()) != 0;
}

}  // namespace

namespace win32 {

std::wstring KernelObjectName(const std::wstring& name) {
  const std::string& prefix = Prefix();
  if (prefix.empty()) return name;
  size_t scope = 0;
  if (StartsWith(name, L"Global\\")) scope = 7;
  if (StartsWith(name, L"Local\\")) scope = 6;
  return name.substr(0, scope) + Utf8ToWide(prefix) + L"." + name.substr(scope);
}

}  // namespace win32

bool IsMachineWideName(const std::wstring& name) { return StartsWith(name, L"Global\\"); }

// The kernel's name: each kind of object keeps the name it is given, as the
// product's other processes open it by that name; objects of two kinds
// cannot share one, since the system refuses to open an object of another
// kind by a taken name.
std::string ObjectPath(const std::wstring& name, ObjectKind) { return WideToUtf8(win32::KernelObjectName(name)); }

std::string MachineRuntimeFolder() {
  if (!Prefix().empty()) return WideToUtf8(TempFolder()) + Prefix() + ".run";
  return WideToUtf8(ProgramDataFolder()) + "\\VRDataServer";
}

std::string UserRuntimeFolder() {
  if (!Prefix().empty()) return WideToUtf8(TempFolder()) + Prefix() + ".u" + std::to_string(CurrentUserId());
  std::wstring local = Environment(L"LOCALAPPDATA");
  if (local.empty()) return WideToUtf8(TempFolder()) + "VRDataServer-" + std::to_string(CurrentUserId());
  return WideToUtf8(local) + "\\VRDataServer";
}

Error ClaimRuntimeFolder(std::string& folder) {
  if (IsAdministrator()) {
    folder = MachineRuntimeFolder();
    return ClaimMachineFolder(folder);
  }
  folder = UserRuntimeFolder();
  if (Error error = MakeFolder(folder, ObjectAccess::CurrentUser); !error.ok()) return error;
  if (!gOwnFolderReported.exchange(true)) DebugWrite(RUNTIME_DEBUG_USER_FOLDER + Utf8ToWide(folder));
  return Error();
}

// The relative identifier of the user's SID: the last part, which tells the
// users of one machine or domain apart (1000 and up for people, 18 for
// LocalSystem).
uint32_t CurrentUserId() {
  std::vector<uint8_t> sid = win32::CurrentUserSid();
  if (sid.empty()) return 0;
  const UCHAR count = *GetSidSubAuthorityCount(sid.data());
  return count == 0 ? 0 : static_cast<uint32_t>(*GetSidSubAuthority(sid.data(), count - 1u));
}

void SetObjectNamePrefixForTest(const std::string& prefix) {
  Prefix() = prefix;
  gOwnFolderReported = false;
  SetEnvironmentVariableA(OBJECT_PREFIX_VARIABLE, prefix.empty() ? nullptr : prefix.c_str());
}

const std::string& ObjectNamePrefixForTest() { return Prefix(); }

// The objects went with their last handles: only the runtime folders are
// left to remove.
int RemoveTestObjects() {
  if (Prefix().empty()) return 0;
  int removed = 0;
  for (const std::string& folder : {MachineRuntimeFolder(), UserRuntimeFolder()}) {
    removed += RemoveFlatFolder(Utf8ToWide(folder)) ? 1 : 0;
  }
  return removed;
}

}  // namespace platform
