// The fixed local disks on Windows: the drive letters of GetLogicalDrives
// that GetDriveTypeW calls fixed, whose volume is writable, that sit on no
// bus a user unplugs (USB, FireWire, card readers) and no virtual disk (a
// VHD file mounted as a disk), and whose root folder belongs to the system
// or the administrators (or to the administrator the service runs as).
#include "platform/Drives.h"

// OsTypes.h first: it brings <windows.h> in the order WinSock needs.
#include "platform/OsTypes.h"

#include <aclapi.h>
#include <winioctl.h>

#include <cstddef>
#include <mutex>

#include "platform/Text.h"

namespace platform {
namespace {
std::mutex gSeamLock;
std::optional<std::vector<std::string>> gTestDisks;

// Whether the volume of the drive letter sits on a bus that takes it away
// from the machine's own hardware. A volume the query cannot answer for
// (an older system, a driver without the property) is judged by its drive
// type alone.
bool OnDetachableOrVirtualBus(wchar_t letter) {
  const wchar_t device[] = {L'\\', L'\\', L'.', L'\\', letter, L':', 0};
  // No access rights: the storage property needs none, and none keeps this
  // from waiting on a busy disk.
  const HANDLE volume = CreateFileW(device, 0, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
  if (volume == INVALID_HANDLE_VALUE) return false;
  STORAGE_PROPERTY_QUERY query{};
  query.PropertyId = StorageDeviceProperty;
  query.QueryType = PropertyStandardQuery;
  STORAGE_DEVICE_DESCRIPTOR descriptor{};
  DWORD got = 0;
  const BOOL answered = DeviceIoControl(volume, IOCTL_STORAGE_QUERY_PROPERTY, &query, sizeof(query), &descriptor,
                                        sizeof(descriptor), &got, nullptr);
  CloseHandle(volume);
  if (!answered || got < offsetof(STORAGE_DEVICE_DESCRIPTOR, BusType) + sizeof(descriptor.BusType)) return false;
  switch (descriptor.BusType) {
    case BusTypeUsb:
    case BusType1394:
    case BusTypeSd:
    case BusTypeMmc:
    case BusTypeVirtual:
    case BusTypeFileBackedVirtual: return true;
    default: return descriptor.RemovableMedia != FALSE;
  }
}

// Whether `owner` is this process's own user, and that user an
// administrator: a disk set up by the account the service runs as.
bool IsOwnAdministratorUser(PSID owner) {
  HANDLE token = nullptr;
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) return false;
  alignas(8) unsigned char user[sizeof(TOKEN_USER) + SECURITY_MAX_SID_SIZE];
  DWORD size = 0;
  const bool same = GetTokenInformation(token, TokenUser, user, sizeof(user), &size) &&
                    EqualSid(owner, reinterpret_cast<TOKEN_USER*>(user)->User.Sid);
  CloseHandle(token);
  if (!same) return false;
  alignas(8) unsigned char administrators[SECURITY_MAX_SID_SIZE];
  DWORD sidSize = sizeof(administrators);
  BOOL member = FALSE;
  return CreateWellKnownSid(WinBuiltinAdministratorsSid, nullptr, administrators, &sidSize) &&
         CheckTokenMembership(nullptr, administrators, &member) && member;
}

// Whether the owner of the root folder is the system, the administrators,
// the installer service (which owns the system disk's root on current
// Windows) or the administrator the service runs as.
bool RootOwnedByAdministration(const wchar_t* root) {
  PSID owner = nullptr;
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  if (GetNamedSecurityInfoW(root, SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION, &owner, nullptr, nullptr, nullptr,
                            &descriptor) != ERROR_SUCCESS) {
    return false;
  }
  // NT SERVICE\TrustedInstaller: S-1-5-80 and the hash of its name.
  SID_IDENTIFIER_AUTHORITY nt = SECURITY_NT_AUTHORITY;
  PSID installer = nullptr;
  AllocateAndInitializeSid(&nt, 6, 80, 956008885u, 3418522649u, 1831038044u, 1853292631u, 2271478464u, 0, 0,
                           &installer);
  const bool administration = owner != nullptr &&
                              (IsWellKnownSid(owner, WinLocalSystemSid) ||
                               IsWellKnownSid(owner, WinBuiltinAdministratorsSid) ||
                               (installer != nullptr && EqualSid(owner, installer)) || IsOwnAdministratorUser(owner));
  if (installer != nullptr) FreeSid(installer);
  LocalFree(descriptor);
  return administration;
}

bool IsFixedLocalDisk(wchar_t letter) {
  const wchar_t root[] = {letter, L':', L'\\', 0};
  if (GetDriveTypeW(root) != DRIVE_FIXED) return false;
  DWORD flags = 0;
  if (!GetVolumeInformationW(root, nullptr, 0, nullptr, nullptr, &flags, nullptr, 0)) return false;
  if ((flags & FILE_READ_ONLY_VOLUME) != 0) return false;
  return !OnDetachableOrVirtualBus(letter) && RootOwnedByAdministration(root);
}

}  // namespace

std::vector<std::string> MountedLocalDisks() {
  {
    std::lock_guard<std::mutex> guard(gSeamLock);
    if (gTestDisks) return *gTestDisks;
  }
  std::vector<std::string> disks;
  const DWORD letters = GetLogicalDrives();
  for (int i = 0; i < 26; ++i) {
    if ((letters & (DWORD{1} << i)) == 0) continue;
    const wchar_t letter = static_cast<wchar_t>(L'A' + i);
    if (IsFixedLocalDisk(letter)) disks.push_back(std::string{static_cast<char>('A' + i), ':', '\\'});
  }
  return disks;
}

void SetMountedLocalDisksForTest(std::optional<std::vector<std::string>> disks) {
  std::lock_guard<std::mutex> guard(gSeamLock);
  gTestDisks = std::move(disks);
}

bool FreeBytes(const std::string& path, uint64_t& bytes) {
  ULARGE_INTEGER available{};
  if (path.empty() || !GetDiskFreeSpaceExW(Utf8ToWide(path).c_str(), &available, nullptr, nullptr)) return false;
  bytes = available.QuadPart;
  return true;
}

}  // namespace platform
