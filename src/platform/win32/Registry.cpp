// The registry of Windows itself: string values below HKEY_LOCAL_MACHINE,
// read with RegGetValueW. The test seam puts a key below HKEY_CURRENT_USER
// in place of HKEY_LOCAL_MACHINE, which a test can write without the
// administrator's rights.
#include "platform/Registry.h"

#include <vector>

#include "platform/OsTypes.h"
#include "platform/RegistryKeys.h"
#include "platform/Text.h"

namespace platform {
namespace {

constexpr const char* MACHINE_ROOT = "HKEY_LOCAL_MACHINE";

// The key path as the registry takes it ('\' between pieces); empty when
// KeyPathPieces refuses it.
std::wstring KeyPath(const std::wstring& keyPath) {
  std::wstring path;
  for (const std::wstring& piece : KeyPathPieces(keyPath)) {
    if (!path.empty()) path += L'\\';
    path += piece;
  }
  return path;
}

}  // namespace

const char* MachineRegistryRoot() { return MACHINE_ROOT; }

bool ReadRegistryValue(const std::wstring& keyPath, const std::wstring& valueName, std::wstring& value) {
  std::wstring key = KeyPath(keyPath);
  if (key.empty()) return false;
  HKEY hive = HKEY_LOCAL_MACHINE;
  if (const std::string root = RegistryRoot(); root != MACHINE_ROOT) {
    const std::wstring testKey = KeyPath(Utf8ToWide(root));
    if (testKey.empty()) return false;
    hive = HKEY_CURRENT_USER;
    key = testKey + L'\\' + key;
  }
  // String values only; the size first, then the whole value (another
  // writer may grow it in between: then once more).
  for (int attempt = 0; attempt < 3; ++attempt) {
    DWORD bytes = 0;
    if (RegGetValueW(hive, key.c_str(), valueName.c_str(), RRF_RT_REG_SZ, nullptr, nullptr, &bytes) != ERROR_SUCCESS) {
      return false;
    }
    std::vector<wchar_t> buffer(bytes / sizeof(wchar_t) + 1, L'\0');
    DWORD size = static_cast<DWORD>(buffer.size() * sizeof(wchar_t));
    const LONG rc = RegGetValueW(hive, key.c_str(), valueName.c_str(), RRF_RT_REG_SZ, nullptr, buffer.data(), &size);
    if (rc == ERROR_MORE_DATA) continue;
    if (rc != ERROR_SUCCESS) return false;
    // Up to the first zero, as the system stores a string's end.
    value.assign(buffer.data());
    return true;
  }
  return false;
}

}  // namespace platform
