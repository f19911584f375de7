// vrinstallacl FOLDER: the installer's step that makes the installation
// folder the administration's, whatever folder the administrator chose:
// the folder gets a protected access list (nothing inherited from its
// parent, whose list may let every user add or change files, as a second
// disk's root usually does): LocalSystem and the built-in Administrators
// every right, the built-in Users reading and running; every entry already
// below it (an earlier installation's, or what somebody put there) gets the
// same list, and all of them the Administrators as owner, since an owner
// may always change the list again. The service runs as LocalSystem from
// this folder: a user who could replace VRSensor.dll there would run code
// as LocalSystem.
//
// Every entry is opened itself, never what a junction or link there leads
// to; the folder itself must not be one (refused), and a link below it is
// given the list but not followed. After setting, the folder's list is
// read back: no one but LocalSystem, the Administrators and the installing
// user may write.
//
// Prints one line per outcome (the installer's detail log shows them).
// Exit status: 0 set, 1 not set (the installer then installs nothing),
// 2 bad arguments.
//
// Threads: one.
#include <windows.h>
#include <aclapi.h>

#include <cstdio>
#include <string>
#include <vector>

namespace {

std::vector<unsigned char> WellKnownSid(WELL_KNOWN_SID_TYPE type) {
  std::vector<unsigned char> sid(SECURITY_MAX_SID_SIZE);
  DWORD size = static_cast<DWORD>(sid.size());
  if (!CreateWellKnownSid(type, nullptr, sid.data(), &size)) return {};
  sid.resize(size);
  return sid;
}

std::vector<unsigned char> CurrentUserSid() {
  HANDLE token = nullptr;
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) return {};
  std::vector<unsigned char> buffer(sizeof(TOKEN_USER) + SECURITY_MAX_SID_SIZE);
  DWORD size = 0;
  const bool ok = GetTokenInformation(token, TokenUser, buffer.data(), static_cast<DWORD>(buffer.size()), &size);
  CloseHandle(token);
  if (!ok) return {};
  const PSID sid = reinterpret_cast<TOKEN_USER*>(buffer.data())->User.Sid;
  const auto* bytes = static_cast<const unsigned char*>(sid);
  return std::vector<unsigned char>(bytes, bytes + GetLengthSid(sid));
}

// Taking ownership and writing a list that does not grant us the right to
// write it take the backup and restore privileges an administrator holds
// but has not switched on.
void EnablePrivilege(const wchar_t* name) {
  HANDLE token = nullptr;
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_ADJUST_PRIVILEGES | TOKEN_QUERY, &token)) return;
  TOKEN_PRIVILEGES privileges{};
  privileges.PrivilegeCount = 1;
  privileges.Privileges[0].Attributes = SE_PRIVILEGE_ENABLED;
  if (LookupPrivilegeValueW(nullptr, name, &privileges.Privileges[0].Luid)) {
    AdjustTokenPrivileges(token, FALSE, &privileges, 0, nullptr, nullptr);
  }
  CloseHandle(token);
}

class FolderGrants {
 public:
  FolderGrants() : system_(WellKnownSid(WinLocalSystemSid)), admins_(WellKnownSid(WinBuiltinAdministratorsSid)),
                   users_(WellKnownSid(WinBuiltinUsersSid)), installer_(CurrentUserSid()) {
    ok_ = !system_.empty() && !admins_.empty() && !users_.empty() && !installer_.empty() &&
          Build(folderList_, OBJECT_INHERIT_ACE | CONTAINER_INHERIT_ACE) && Build(fileList_, 0);
  }
  bool ok() const { return ok_; }

  // Owner and list of the entry open as `entry` (opened with WRITE_DAC and
  // WRITE_OWNER). The system's code. The descriptor goes to the object as
  // it is, marked protected: SetSecurityInfo would merge in what the parent
  // passes on wherever the entry's present list is not protected (Wine 8
  // does so even when asked for a protected list, and the parent is the
  // very folder whose grants must not reach here).
  DWORD ApplyTo(HANDLE entry, bool folder) {
    SECURITY_DESCRIPTOR descriptor;
    auto* list = reinterpret_cast<ACL*>(folder ? folderList_.data() : fileList_.data());
    if (!InitializeSecurityDescriptor(&descriptor, SECURITY_DESCRIPTOR_REVISION) ||
        !SetSecurityDescriptorOwner(&descriptor, admins_.data(), FALSE) ||
        !SetSecurityDescriptorDacl(&descriptor, TRUE, list, FALSE) ||
        !SetSecurityDescriptorControl(&descriptor, SE_DACL_PROTECTED, SE_DACL_PROTECTED) ||
        !SetKernelObjectSecurity(entry, OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION, &descriptor)) {
      return GetLastError();
    }
    return ERROR_SUCCESS;
  }

  // Whether the list of the entry open as `entry` lets nobody but
  // LocalSystem, the Administrators and the installing user write, add,
  // remove or change the list. The system's code, or ERROR_INVALID_ACL with
  // the offender printed.
  DWORD Verify(HANDLE entry) {
    PACL list = nullptr;
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    DWORD rc = GetSecurityInfo(entry, SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr, nullptr, &list, nullptr,
                               &descriptor);
    if (rc != ERROR_SUCCESS) return rc;
    // No list at all lets everybody do everything.
    if (list == nullptr) rc = ERROR_INVALID_ACL;
    const DWORD writing = FILE_WRITE_DATA | FILE_APPEND_DATA | FILE_WRITE_EA | FILE_WRITE_ATTRIBUTES |
                          FILE_DELETE_CHILD | DELETE | WRITE_DAC | WRITE_OWNER | GENERIC_WRITE | GENERIC_ALL;
    for (DWORD i = 0; list != nullptr && i < list->AceCount; ++i) {
      ACE_HEADER* header = nullptr;
      if (!GetAce(list, i, reinterpret_cast<void**>(&header)) || header->AceType != ACCESS_ALLOWED_ACE_TYPE) continue;
      const auto* ace = reinterpret_cast<ACCESS_ALLOWED_ACE*>(header);
      PSID sid = const_cast<DWORD*>(&ace->SidStart);
      if ((ace->Mask & writing) == 0 || EqualSid(sid, system_.data()) || EqualSid(sid, admins_.data()) ||
          EqualSid(sid, installer_.data())) {
        continue;
      }
      std::printf("  an entry for another user can still write (mask %lx)\n", ace->Mask);
      rc = ERROR_INVALID_ACL;
    }
    LocalFree(descriptor);
    return rc;
  }

 private:
  bool Build(std::vector<unsigned char>& list, DWORD inherit) {
    DWORD size = sizeof(ACL);
    for (const auto* sid : {&system_, &admins_, &users_}) {
      size += sizeof(ACCESS_ALLOWED_ACE) - sizeof(DWORD) + static_cast<DWORD>(sid->size());
    }
    size = (size + sizeof(DWORD) - 1) & ~static_cast<DWORD>(sizeof(DWORD) - 1);
    list.assign(size, 0);
    auto* acl = reinterpret_cast<ACL*>(list.data());
    return InitializeAcl(acl, size, ACL_REVISION) &&
           AddAccessAllowedAceEx(acl, ACL_REVISION, inherit, FILE_ALL_ACCESS, system_.data()) &&
           AddAccessAllowedAceEx(acl, ACL_REVISION, inherit, FILE_ALL_ACCESS, admins_.data()) &&
           AddAccessAllowedAceEx(acl, ACL_REVISION, inherit, FILE_GENERIC_READ | FILE_GENERIC_EXECUTE, users_.data());
  }

  std::vector<unsigned char> system_, admins_, users_, installer_;
  std::vector<unsigned char> folderList_, fileList_;
  bool ok_ = false;
};

// Opens `path` itself (a link or junction there, not what it leads to)
// for changing its owner and list.
HANDLE OpenItself(const std::wstring& path) {
  return CreateFileW(path.c_str(), READ_CONTROL | WRITE_DAC | WRITE_OWNER | FILE_READ_ATTRIBUTES,
                     FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                     FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
}

DWORD AttributesOf(HANDLE entry) {
  BY_HANDLE_FILE_INFORMATION info{};
  return GetFileInformationByHandle(entry, &info) ? info.dwFileAttributes : INVALID_FILE_ATTRIBUTES;
}

bool IsLink(DWORD attributes) { return (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0; }
bool IsFolder(DWORD attributes) { return (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0; }

// Gives every entry below the folder `folder` the grants; counts them in
// `done`. False after printing the first entry that could not be set.
bool ApplyBelow(FolderGrants& grants, const std::wstring& folder, unsigned& done) {
  WIN32_FIND_DATAW found;
  const HANDLE search = FindFirstFileW((folder + L"\\*").c_str(), &found);
  if (search == INVALID_HANDLE_VALUE) {
    if (GetLastError() == ERROR_FILE_NOT_FOUND) return true;
    std::printf("  cannot list %ls (error %lu)\n", folder.c_str(), GetLastError());
    return false;
  }
  bool ok = true;
  do {
    const std::wstring name = found.cFileName;
    if (name == L"." || name == L"..") continue;
    const std::wstring path = folder + L"\\" + name;
    const HANDLE entry = OpenItself(path);
    const DWORD attributes = entry == INVALID_HANDLE_VALUE ? INVALID_FILE_ATTRIBUTES : AttributesOf(entry);
    DWORD rc = attributes == INVALID_FILE_ATTRIBUTES ? GetLastError() : ERROR_SUCCESS;
    if (rc == ERROR_SUCCESS) rc = grants.ApplyTo(entry, IsFolder(attributes));
    if (entry != INVALID_HANDLE_VALUE) CloseHandle(entry);
    if (rc != ERROR_SUCCESS) {
      std::printf("  cannot set the access list of %ls (error %lu)\n", path.c_str(), rc);
      ok = false;
      break;
    }
    ++done;
    // A link's target is not ours to change: it is not followed.
    if (IsFolder(attributes) && !IsLink(attributes) && !ApplyBelow(grants, path, done)) {
      ok = false;
      break;
    }
  } while (FindNextFileW(search, &found));
  FindClose(search);
  return ok;
}

int Secure(const std::wstring& folder) {
  EnablePrivilege(L"SeTakeOwnershipPrivilege");
  EnablePrivilege(L"SeRestorePrivilege");
  EnablePrivilege(L"SeBackupPrivilege");
  FolderGrants grants;
  if (!grants.ok()) {
    std::printf("%ls: cannot build the access list (error %lu)\n", folder.c_str(), GetLastError());
    return 1;
  }
  const HANDLE top = OpenItself(folder);
  if (top == INVALID_HANDLE_VALUE) {
    std::printf("%ls: cannot open the folder (error %lu)\n", folder.c_str(), GetLastError());
    return 1;
  }
  const DWORD attributes = AttributesOf(top);
  DWORD rc = ERROR_SUCCESS;
  if (attributes == INVALID_FILE_ATTRIBUTES || !IsFolder(attributes) || IsLink(attributes)) {
    std::printf("%ls: not a folder of its own (a file, a junction or a link): refused\n", folder.c_str());
    rc = ERROR_DIRECTORY;
  }
  if (rc == ERROR_SUCCESS) {
    rc = grants.ApplyTo(top, true);
    if (rc != ERROR_SUCCESS) std::printf("%ls: cannot set the access list (error %lu)\n", folder.c_str(), rc);
  }
  if (rc == ERROR_SUCCESS) {
    rc = grants.Verify(top);
    if (rc != ERROR_SUCCESS) std::printf("%ls: the access list read back is not the one set (error %lu)\n",
                                         folder.c_str(), rc);
  }
  CloseHandle(top);
  if (rc != ERROR_SUCCESS) return 1;
  unsigned done = 0;
  if (!ApplyBelow(grants, folder, done)) {
    std::printf("%ls: the access list of the entries in it could not be set\n", folder.c_str());
    return 1;
  }
  std::printf("%ls: access list set (LocalSystem, Administrators: all; Users: read and run; nothing inherited), "
              "%u entries in it reset\n",
              folder.c_str(), done);
  return 0;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  if (argc != 2 || argv[1][0] == 0) {
    std::fprintf(stderr, "usage: vrinstallacl FOLDER\n");
    return 2;
  }
  std::wstring folder = argv[1];
  while (folder.size() > 3 && (folder.back() == L'\\' || folder.back() == L'/')) folder.pop_back();
  const int status = Secure(folder);
  std::fflush(stdout);
  return status;
}
