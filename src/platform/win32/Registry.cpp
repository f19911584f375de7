// The registry of Windows itself: string values below HKEY_LOCAL_MACHINE,
// read with RegGetValueW. The test seam puts a key below HKEY_CURRENT_USER
// in place of HKEY_LOCAL_MACHINE, which a test can write without the
// administrator's rights.
#include "platform/Registry.h"

#include <mutex>
#include <vector>

#include "platform/OsTypes.h"
#include "platform/Text.h"

namespace platform {
namespace {

constexpr const char* MACHINE_ROOT = "HKEY_LOCAL_MACHINE";

std::mutex gRootLock;
std::optional<std::string> gTestRoot;

// The key path as the registry takes it ('\' between pieces); empty when a
// piece is empty, "." or "..", as everywhere else a key path is refused.
std::wstring KeyPath(const std::wstring& keyPath) {
  if (keyPath.empty() || keyPath.find(L'\0') != std::wstring::npos) return {};
  std::wstring path;
  size_t pos = 0;
  for (;;) {
    const size_t sep = keyPath.find_first_of(L"\\/", pos);
    const std::wstring piece = keyPath.substr(pos, sep == std::wstring::npos ? std::wstring::npos : sep - pos);
    if (piece.empty() || piece == L"." || piece == L"..") return {};
    if (!path.empty()) path += L'\\';
    path += piece;
    if (sep == std::wstring::npos) return path;
    pos = sep + 1;
  }
}

}  // namespace

std::string RegistryRoot() {
  std::lock_guard<std::mutex> guard(gRootLock);
  return gTestRoot ? *gTestRoot : std::string(MACHINE_ROOT);
}

void SetRegistryRootForTest(std::optional<std::string> root) {
  std::lock_guard<std::mutex> guard(gRootLock);
  gTestRoot = std::move(root);
}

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
