/*
 * Turns an access choice and an object kind into attributes that Win32 create calls accept, and
 * tells whether an open entry has a privileged or own-user owner. The SIDs are gathered first,
 * each is paired with a rights mask, and an access list is sized and filled from them. The
 * attributes point to the descriptor and the descriptor to the list, all held in one object, so
 * that object must outlive each use of its attributes. A step that fails leaves the attributes
 * null.
 */
#include "platform/win32/ObjectSecurity.h"

#include <aclapi.h>

namespace platform::win32 {
namespace {

// The section rights of a mapping, as FILE_MAP_* name them for its views.
constexpr DWORD SECTION_USE = SECTION_QUERY | SECTION_MAP_READ | SECTION_MAP_WRITE;
constexpr DWORD SECTION_READ = SECTION_QUERY | SECTION_MAP_READ;
// EVENT_QUERY_STATE and SEMAPHORE_QUERY_STATE, which mingw-w64's headers
// here do not name.
constexpr DWORD QUERY_STATE = 0x0001;

// The buffer starts at the largest SID size and is cut to the real length, because the access list
// sizes below are summed from size(). Empty means failure.
std::vector<uint8_t> WellKnownSid(WELL_KNOWN_SID_TYPE type) {
  std::vector<uint8_t> sid(SECURITY_MAX_SID_SIZE);
  DWORD size = static_cast<DWORD>(sid.size());
  if (!CreateWellKnownSid(type, nullptr, sid.data(), &size)) return {};
  sid.resize(size);
  return sid;
}

}  // namespace

// Channels (and the runtime folders) get the generic rights, which the
// system maps to the rights of the object they end up on.
DWORD FullRights(ObjectKind kind) {
  switch (kind) {
    case ObjectKind::SharedMemory: return SECTION_ALL_ACCESS;
    case ObjectKind::Semaphore: return SEMAPHORE_ALL_ACCESS;
    case ObjectKind::Event: return EVENT_ALL_ACCESS;
    case ObjectKind::Mutex: return MUTEX_ALL_ACCESS;
    case ObjectKind::Channel: break;
  }
  return GENERIC_ALL;
}

// A semaphore's and an event's query right lets an opener read the count
// and the reset kind (Count, a read-only wait); it changes nothing.
DWORD UseRights(ObjectKind kind) {
  switch (kind) {
    case ObjectKind::SharedMemory: return SECTION_USE;
    case ObjectKind::Semaphore: return SYNCHRONIZE | SEMAPHORE_MODIFY_STATE | QUERY_STATE;
    case ObjectKind::Event: return SYNCHRONIZE | EVENT_MODIFY_STATE | QUERY_STATE;
    // Taking and releasing a mutex needs only the right to wait on it;
    // MUTEX_MODIFY_STATE grants nothing more today and is not handed out.
    case ObjectKind::Mutex: return SYNCHRONIZE;
    case ObjectKind::Channel: break;
  }
  return GENERIC_READ | GENERIC_WRITE;
}

DWORD ReadRights(ObjectKind kind) {
  switch (kind) {
    case ObjectKind::SharedMemory: return SECTION_READ;
    case ObjectKind::Semaphore: return SYNCHRONIZE | QUERY_STATE;
    case ObjectKind::Event: return SYNCHRONIZE | QUERY_STATE;
    // Waiting on a mutex takes it, so readers and users end up with the same right.
    case ObjectKind::Mutex: return SYNCHRONIZE;
    case ObjectKind::Channel: break;
  }
  return GENERIC_READ;
}

std::vector<uint8_t> CurrentUserSid() {
  HANDLE token = nullptr;
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) return {};
  std::vector<uint8_t> buffer(256);
  DWORD size = 0;
  bool ok = GetTokenInformation(token, TokenUser, buffer.data(), static_cast<DWORD>(buffer.size()), &size);
  // A SID that does not fit the first buffer is fetched again with the size the system reported.
  if (!ok && GetLastError() == ERROR_INSUFFICIENT_BUFFER) {
    buffer.resize(size);
    ok = GetTokenInformation(token, TokenUser, buffer.data(), static_cast<DWORD>(buffer.size()), &size);
  }
  CloseHandle(token);
  if (!ok) return {};
  PSID sid = reinterpret_cast<TOKEN_USER*>(buffer.data())->User.Sid;
  const auto* bytes = static_cast<const uint8_t*>(sid);
  // The SID lies inside the local buffer, so its bytes are copied out before that buffer goes.
  return std::vector<uint8_t>(bytes, bytes + GetLengthSid(sid));
}

ObjectSecurity::ObjectSecurity(ObjectAccess access, ObjectKind kind) {
  ok_ = Build(access, kind);
  if (!ok_ && error_.ok()) error_ = SystemErrorNow();
}

bool ObjectSecurity::Build(ObjectAccess access, ObjectKind kind) {
  // Points at the member vectors rather than copying them; they must stay unchanged until the
  // entries are added.
  struct Grant {
    std::vector<uint8_t>* sid;
    DWORD rights;
  };
  std::vector<Grant> grants;
  if (access != ObjectAccess::CurrentUser) {
    admins_ = WellKnownSid(WinBuiltinAdministratorsSid);
    system_ = WellKnownSid(WinLocalSystemSid);
    if (admins_.empty() || system_.empty()) return false;
    grants.push_back({&admins_, FullRights(kind)});
    grants.push_back({&system_, FullRights(kind)});
  }
  // With EveryoneReads this process needs its own entry, or it would be left with the reading
  // rights of Everyone. Allowing entries add up, so their order takes nothing away.
  if (access != ObjectAccess::Everyone) {
    user_ = CurrentUserSid();
    if (user_.empty()) return false;
    grants.push_back({&user_, FullRights(kind)});
  }
  if (access != ObjectAccess::CurrentUser) {
    everyone_ = WellKnownSid(WinWorldSid);
    if (everyone_.empty()) return false;
    grants.push_back({&everyone_, access == ObjectAccess::Everyone ? UseRights(kind) : ReadRights(kind)});
  }
  // An entry's struct already counts the first DWORD of its SID, hence the subtraction. For
  // ObjectAccess::Everyone: 8 for the header, 8 + 16 for Administrators, 8 + 12 each for
  // LocalSystem and Everyone, 72 in all. InitializeAcl wants a multiple of 4, which the rounding
  // ensures.
  DWORD size = sizeof(ACL);
  for (const Grant& g : grants) {
    size += sizeof(ACCESS_ALLOWED_ACE) - sizeof(DWORD) + static_cast<DWORD>(g.sid->size());
  }
  size = (size + sizeof(DWORD) - 1) & ~static_cast<DWORD>(sizeof(DWORD) - 1);
  acl_.assign(size, 0);
  auto* acl = reinterpret_cast<ACL*>(acl_.data());
  if (!InitializeAcl(acl, size, ACL_REVISION)) return false;
  for (const Grant& g : grants) {
    if (!AddAccessAllowedAce(acl, ACL_REVISION, g.rights, g.sid->data())) return false;
  }
  if (!InitializeSecurityDescriptor(&descriptor_, SECURITY_DESCRIPTOR_REVISION)) return false;
  // Stores the pointer, not a copy: acl_ must not be resized from here on. TRUE marks the list as
  // present; without a list the object would be open to everyone.
  if (!SetSecurityDescriptorDacl(&descriptor_, TRUE, acl, FALSE)) return false;
  attributes_.nLength = sizeof(attributes_);
  attributes_.lpSecurityDescriptor = &descriptor_;
  attributes_.bInheritHandle = FALSE;
  return true;
}

// Each early return leaves ok_ false, which makes attributes() null and ApplyTo refuse.
FolderSecurity::FolderSecurity() {
  admins_ = WellKnownSid(WinBuiltinAdministratorsSid);
  system_ = WellKnownSid(WinLocalSystemSid);
  users_ = WellKnownSid(WinBuiltinUsersSid);
  if (admins_.empty() || system_.empty() || users_.empty()) return;
  // Same sum as in ObjectSecurity::Build; the inherit flags sit in the entry's header and take no
  // extra room.
  DWORD size = sizeof(ACL);
  for (const std::vector<uint8_t>* sid : {&admins_, &system_, &users_}) {
    size += sizeof(ACCESS_ALLOWED_ACE) - sizeof(DWORD) + static_cast<DWORD>(sid->size());
  }
  size = (size + sizeof(DWORD) - 1) & ~static_cast<DWORD>(sizeof(DWORD) - 1);
  acl_.assign(size, 0);
  auto* acl = reinterpret_cast<ACL*>(acl_.data());
  // The entries made in the folder inherit the same grants.
  const DWORD inherit = OBJECT_INHERIT_ACE | CONTAINER_INHERIT_ACE;
  // The chain stops at the first failure. SE_DACL_PROTECTED keeps the parent folder's inheritable
  // entries out.
  if (!InitializeAcl(acl, size, ACL_REVISION) ||
      !AddAccessAllowedAceEx(acl, ACL_REVISION, inherit, FILE_ALL_ACCESS, system_.data()) ||
      !AddAccessAllowedAceEx(acl, ACL_REVISION, inherit, FILE_ALL_ACCESS, admins_.data()) ||
      !AddAccessAllowedAceEx(acl, ACL_REVISION, inherit, FILE_GENERIC_READ | FILE_GENERIC_EXECUTE, users_.data()) ||
      !InitializeSecurityDescriptor(&descriptor_, SECURITY_DESCRIPTOR_REVISION) ||
      !SetSecurityDescriptorDacl(&descriptor_, TRUE, acl, FALSE) ||
      !SetSecurityDescriptorControl(&descriptor_, SE_DACL_PROTECTED, SE_DACL_PROTECTED)) {
    return;
  }
  attributes_.nLength = sizeof(attributes_);
  attributes_.lpSecurityDescriptor = &descriptor_;
  attributes_.bInheritHandle = FALSE;
  ok_ = true;
}

// Only the list is passed, not the descriptor with its control bits, so protection is asked for
// again by flag. The call returns an error code, not a BOOL.
bool FolderSecurity::ApplyTo(HANDLE folder) {
  return ok_ && SetSecurityInfo(folder, SE_FILE_OBJECT, DACL_SECURITY_INFORMATION | PROTECTED_DACL_SECURITY_INFORMATION,
                                nullptr, nullptr, reinterpret_cast<ACL*>(acl_.data()), nullptr) == ERROR_SUCCESS;
}

bool OwnedByAdministration(HANDLE entry) {
  // Everything on the stack: the crash dump writer asks inside a fault
  // handler, where the heap may be broken. An owner-only descriptor is a
  // header and one SID.
  alignas(8) unsigned char descriptor[256];
  DWORD needed = 0;
  if (!GetKernelObjectSecurity(entry, OWNER_SECURITY_INFORMATION, descriptor, sizeof(descriptor), &needed)) {
    return false;
  }
  PSID owner = nullptr;
  BOOL defaulted = FALSE;
  // The owner points into the descriptor buffer. A descriptor may carry no owner even when the
  // call succeeds, hence the null check.
  if (!GetSecurityDescriptorOwner(descriptor, &owner, &defaulted) || owner == nullptr || !IsValidSid(owner)) {
    return false;
  }
  if (IsWellKnownSid(owner, WinLocalSystemSid) || IsWellKnownSid(owner, WinBuiltinAdministratorsSid)) return true;
  HANDLE token = nullptr;
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) return false;
  // The token's user comes back as the struct followed by the SID it points to, so there is room
  // for the largest one.
  alignas(8) unsigned char user[sizeof(TOKEN_USER) + SECURITY_MAX_SID_SIZE];
  // The comparison runs only once the query has filled the buffer.
  const bool mine = GetTokenInformation(token, TokenUser, user, sizeof(user), &needed) &&
                    EqualSid(owner, reinterpret_cast<TOKEN_USER*>(user)->User.Sid);
  CloseHandle(token);
  return mine;
}

}  // namespace platform::win32
