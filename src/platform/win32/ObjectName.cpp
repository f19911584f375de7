// Windows keeps named objects in the kernel's name spaces: a name goes to
// the system as it is ("Global\" machine-wide, any other in the logon's own
// name space), and the system ends each object with its last handle. The
// runtime folders hold files only (the service's status file).
#include "platform/ObjectName.h"

#include <atomic>
#include <vector>

#include "platform/Debug.h"
#include "platform/Text.h"
#include "platform/win32/ObjectSecurity.h"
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
  std::wstring data = Environment(L"ProgramData");
  if (data.empty()) data = L"C:\\ProgramData";
  return WideToUtf8(data) + "\\VRDataServer";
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
    return MakeFolder(folder, ObjectAccess::EveryoneReads);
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
