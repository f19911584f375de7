// The fault handler's file access on Windows. Every entry is opened with
// FILE_FLAG_OPEN_REPARSE_POINT and its own attributes are checked, so a
// link, junction or mount point planted where a folder or file is expected
// is refused instead of followed. Security descriptors are built on the
// stack: nothing here touches the heap.
#include "platform/SafeIo.h"

#include "platform/win32/FolderHandle.h"
#include "platform/win32/ObjectSecurity.h"
#include "platform/win32/WidePath.h"

namespace platform {
namespace {

// The access rights of a folder's listing, and of its use as the root of
// the paths of its entries.
constexpr DWORD FOLDER_ACCESS = FILE_LIST_DIRECTORY | FILE_TRAVERSE | FILE_READ_ATTRIBUTES | SYNCHRONIZE;

// Who may do what with an entry this file creates.
enum class Grants {
  // This process's user alone, every right: a dump holds the process's
  // memory.
  OwnUserOnly,
  // A folder of the administration (the dump folder and its parent): the
  // built-in LocalSystem and Administrators and this process's user (the
  // service's: LocalSystem) every right, the built-in Users reading and
  // listing; passed on to what is made inside unless that brings its own.
  // No ordinary user may add, rename or remove an entry.
  AdministeredFolder,
};

// A protected access list (nothing inherited from the parent folder is
// added) with the grants of `Grants`. Built in place: the descriptor points
// into the object's own buffers, so it must not move while it is used.
class PrivateSecurity {
 public:
  explicit PrivateSecurity(Grants grants) {
    attributes_.nLength = sizeof(attributes_);
    attributes_.lpSecurityDescriptor = nullptr;
    attributes_.bInheritHandle = FALSE;
    ok_ = Build(grants);
  }
  PrivateSecurity(const PrivateSecurity&) = delete;
  PrivateSecurity& operator=(const PrivateSecurity&) = delete;
  // Null when the descriptor could not be built: the caller does not create
  // the entry then, rather than create it with the folder's defaults.
  SECURITY_ATTRIBUTES* get() { return ok_ ? &attributes_ : nullptr; }

 private:
  bool Build(Grants grants) {
    HANDLE token = nullptr;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) return false;
    DWORD size = 0;
    const BOOL gotUser = GetTokenInformation(token, TokenUser, user_, sizeof(user_), &size);
    CloseHandle(token);
    if (!gotUser) return false;
    const PSID user = reinterpret_cast<TOKEN_USER*>(user_)->User.Sid;
    auto* acl = reinterpret_cast<ACL*>(acl_);
    if (!InitializeAcl(acl, sizeof(acl_), ACL_REVISION)) return false;
    if (grants == Grants::OwnUserOnly) {
      if (!AddAccessAllowedAce(acl, ACL_REVISION, FILE_ALL_ACCESS, user)) return false;
    } else {
      const DWORD inherit = OBJECT_INHERIT_ACE | CONTAINER_INHERIT_ACE;
      DWORD systemSize = sizeof(system_), adminsSize = sizeof(admins_), usersSize = sizeof(users_);
      if (!CreateWellKnownSid(WinLocalSystemSid, nullptr, system_, &systemSize) ||
          !CreateWellKnownSid(WinBuiltinAdministratorsSid, nullptr, admins_, &adminsSize) ||
          !CreateWellKnownSid(WinBuiltinUsersSid, nullptr, users_, &usersSize) ||
          !AddAccessAllowedAceEx(acl, ACL_REVISION, inherit, FILE_ALL_ACCESS, system_) ||
          !AddAccessAllowedAceEx(acl, ACL_REVISION, inherit, FILE_ALL_ACCESS, admins_)) {
        return false;
      }
      // Another user running the writer (a test, a tool) keeps the use of
      // what it made; the service's own user is LocalSystem, granted above.
      if (!EqualSid(user, system_) && !AddAccessAllowedAceEx(acl, ACL_REVISION, inherit, FILE_ALL_ACCESS, user)) {
        return false;
      }
      if (!AddAccessAllowedAceEx(acl, ACL_REVISION, inherit, FILE_GENERIC_READ | FILE_GENERIC_EXECUTE, users_)) {
        return false;
      }
    }
    if (!InitializeSecurityDescriptor(&descriptor_, SECURITY_DESCRIPTOR_REVISION) ||
        !SetSecurityDescriptorDacl(&descriptor_, TRUE, acl, FALSE) ||
        !SetSecurityDescriptorControl(&descriptor_, SE_DACL_PROTECTED, SE_DACL_PROTECTED)) {
      return false;
    }
    attributes_.lpSecurityDescriptor = &descriptor_;
    return true;
  }

  // TOKEN_USER followed by its SID (at most 68 bytes); aligned for both.
  alignas(8) unsigned char user_[sizeof(TOKEN_USER) + SECURITY_MAX_SID_SIZE];
  alignas(8) unsigned char system_[SECURITY_MAX_SID_SIZE];
  alignas(8) unsigned char admins_[SECURITY_MAX_SID_SIZE];
  alignas(8) unsigned char users_[SECURITY_MAX_SID_SIZE];
  alignas(8) unsigned char acl_[512];
  SECURITY_DESCRIPTOR descriptor_;
  SECURITY_ATTRIBUTES attributes_;
  bool ok_ = false;
};

// Opens the folder at `path` itself; a reparse point or a file there is
// refused. INVALID_HANDLE_VALUE with the thread's last error.
HANDLE OpenFolderAt(const wchar_t* path) {
  const HANDLE folder = OpenEntryItself(path, FOLDER_ACCESS);
  if (folder == INVALID_HANDLE_VALUE) return folder;
  DWORD attributes = 0;
  if (AttributesOf(folder, attributes) && IsRealFolder(attributes)) return folder;
  CloseHandle(folder);
  // A link where a folder must be is unsafe; anything else is no folder.
  SetLastError((attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0 ? ERROR_CANT_RESOLVE_FILENAME : ERROR_DIRECTORY);
  return INVALID_HANDLE_VALUE;
}

HANDLE CreateExclusive(const wchar_t* path) {
  PrivateSecurity security(Grants::OwnUserOnly);
  if (security.get() == nullptr) return INVALID_HANDLE_VALUE;
  // CREATE_NEW never opens what is there, a link included. Sharing only
  // reading is the lock: while this handle is open nobody else may write
  // the file, remove it or replace it (see ReplaceAbandoned).
  return CreateFileW(path, GENERIC_WRITE, FILE_SHARE_READ, security.get(), CREATE_NEW,
                     FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
}

// Removes the entry at `path` when it is a plain file that nobody writes;
// the very file that was looked at is removed (by its handle), not
// whatever holds the name a moment later.
bool RemoveAbandoned(const wchar_t* path) {
  // A writer shares no deleting: this open fails while one is at work.
  const HANDLE file = OpenEntryItself(path, DELETE | FILE_READ_ATTRIBUTES);
  if (file == INVALID_HANDLE_VALUE) return false;
  DWORD attributes = 0;
  FILE_DISPOSITION_INFO remove{TRUE};
  const bool done = AttributesOf(file, attributes) && IsPlainFile(attributes) &&
                    SetFileInformationByHandle(file, FileDispositionInfo, &remove, sizeof(remove));
  CloseHandle(file);
  return done;
}

}  // namespace

void* ReserveMemory(size_t bytes) {
  if (bytes == 0) return nullptr;
  // Committed pages are zero and get memory only when first touched.
  return VirtualAlloc(nullptr, bytes, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE);
}

void ReleaseMemory(void* memory, size_t bytes) {
  if (memory != nullptr && bytes != 0) VirtualFree(memory, 0, MEM_RELEASE);
}

FileHandle OpenFolder(const char* path, Error* error) {
  wchar_t wide[WIDE_PATH_UNITS];
  if (path == nullptr || *path == 0) {
    SetLastError(ERROR_PATH_NOT_FOUND);
    return Fail(error, SystemErrorNow(), INVALID_HANDLE_VALUE);
  }
  if (!WidePathOf(path, wide, WIDE_PATH_UNITS)) return Fail(error, SystemErrorNow(), INVALID_HANDLE_VALUE);
  const HANDLE folder = OpenFolderAt(wide);
  if (folder == INVALID_HANDLE_VALUE) return Fail(error, SystemErrorNow(), INVALID_HANDLE_VALUE);
  return folder;
}

FileHandle OpenOrMakeSubfolder(FileHandle parent, const char* name, Error* error) {
  wchar_t wide[WIDE_PATH_UNITS];
  if (!WidePathOf(name, wide, WIDE_PATH_UNITS)) return Fail(error, SystemErrorNow(), INVALID_HANDLE_VALUE);
  // Created relative to the parent's handle, with its access list from the
  // start: there is no moment at which the folder has another.
  HANDLE folder = INVALID_HANDLE_VALUE;
  {
    PrivateSecurity security(Grants::AdministeredFolder);
    if (security.get() == nullptr) {
      SetLastError(ERROR_INVALID_SECURITY_DESCR);
      return Fail(error, SystemErrorNow(), INVALID_HANDLE_VALUE);
    }
    folder = win32::OpenEntryIn(parent, wide, FOLDER_ACCESS, win32::FOLDER_ENTRY_CREATE, win32::EntryKind::Folder,
                                security.get());
  }
  if (folder != INVALID_HANDLE_VALUE) return folder;
  if (GetLastError() != ERROR_ALREADY_EXISTS && GetLastError() != ERROR_FILE_EXISTS) {
    return Fail(error, SystemErrorNow(), INVALID_HANDLE_VALUE);
  }
  // The name is taken: used only when it holds a folder itself (not a
  // junction or link) that the administration or this user owns. Another
  // user who made it first could rename it, or what is in it, at will.
  folder = win32::OpenEntryIn(parent, wide, FOLDER_ACCESS | READ_CONTROL, win32::FOLDER_ENTRY_OPEN,
                              win32::EntryKind::Any);
  if (folder == INVALID_HANDLE_VALUE) return Fail(error, SystemErrorNow(), INVALID_HANDLE_VALUE);
  DWORD attributes = 0;
  const bool real = AttributesOf(folder, attributes) && IsRealFolder(attributes);
  const bool owned = real && win32::OwnedByAdministration(folder);
  if (owned) return folder;
  CloseHandle(folder);
  return Fail(error, real ? Error(ErrorKind::Unsafe, ERROR_ALREADY_EXISTS) : SystemError(ERROR_ALREADY_EXISTS),
              INVALID_HANDLE_VALUE);
}

FileHandle CreateNewLockedFile(FileHandle folder, const char* name) {
  wchar_t path[WIDE_PATH_UNITS];
  if (!EntryPathIn(folder, name, path, WIDE_PATH_UNITS)) return INVALID_HANDLE_VALUE;
  HANDLE file = CreateExclusive(path);
  if (file != INVALID_HANDLE_VALUE) return file;
  const DWORD why = GetLastError();
  if (why != ERROR_FILE_EXISTS && why != ERROR_ALREADY_EXISTS) return INVALID_HANDLE_VALUE;
  // Only a dump of the same name from the same millisecond can be there;
  // once its writer is done it is replaced by removing the name, so that
  // nothing is ever cut or written through a link.
  if (!RemoveAbandoned(path)) return INVALID_HANDLE_VALUE;
  return CreateExclusive(path);
}

bool RemoveEntry(FileHandle folder, const char* name) {
  // Relative to the folder's handle: no path is resolved again.
  wchar_t wide[WIDE_PATH_UNITS];
  if (!WidePathOf(name, wide, WIDE_PATH_UNITS)) return false;
  const HANDLE entry = win32::OpenEntryIn(folder, wide, DELETE | FILE_READ_ATTRIBUTES, win32::FOLDER_ENTRY_OPEN,
                                          win32::EntryKind::Any);
  if (entry == INVALID_HANDLE_VALUE) return false;
  DWORD attributes = 0;
  FILE_DISPOSITION_INFO remove{TRUE};
  // A folder is refused as unlinking one is; a link or junction (even one
  // to a folder) is an entry of its own and goes, its target stays.
  const bool done = AttributesOf(entry, attributes) && !IsRealFolder(attributes) &&
                    SetFileInformationByHandle(entry, FileDispositionInfo, &remove, sizeof(remove));
  CloseHandle(entry);
  return done;
}

bool WriteFileAt(FileHandle file, uint64_t offset, const void* data, size_t length) {
  const char* p = static_cast<const char*>(data);
  while (length > 0) {
    // A synchronous handle writes at the OVERLAPPED's offset and waits.
    OVERLAPPED at{};
    at.Offset = static_cast<DWORD>(offset);
    at.OffsetHigh = static_cast<DWORD>(offset >> 32);
    const DWORD chunk = length > 0x40000000 ? 0x40000000 : static_cast<DWORD>(length);
    DWORD written = 0;
    if (!WriteFile(file, p, chunk, &written, &at) || written == 0) return false;
    p += written;
    offset += written;
    length -= written;
  }
  return true;
}

void CloseFile(FileHandle file) {
  if (file != INVALID_HANDLE_VALUE && file != nullptr) CloseHandle(file);
}

}  // namespace platform
