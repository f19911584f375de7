/*
 * Finds the installation's folders from two sources, the executable's own location and a registry
 * value. ResolveEtcFilePath tries the first and falls back to the second, while
 * GetInstallDirectory uses the registry alone. Both read the value through ReadRegistryString,
 * with the key chosen by processor architecture.
 */
#include "config/InstallDirectory.h"

#include "platform/FileSystem.h"
#include "platform/Registry.h"
#include "platform/System.h"
#include "platform/Text.h"
#include "util/Paths.h"

namespace {

bool EndsWithSeparator(const std::wstring& path) {
  return !path.empty() && (path.back() == L'/' || path.back() == L'\\');
}

}  // namespace

bool IsNativeSystem64Bit() {
  const std::string machine = platform::MachineArchitecture();
  return machine == "x86_64" || machine == "ia64";
}

const wchar_t* InstallRegistryKey() { return IsNativeSystem64Bit() ? CONFIG_REGISTRY_KEY_64 : CONFIG_REGISTRY_KEY_32; }

bool ReadRegistryString(const std::wstring& keyPath, const std::wstring& valueName, std::wstring& value) {
  std::wstring raw;
  if (!platform::ReadRegistryValue(keyPath, valueName, raw)) return false;
  // The registry's limit is counted in UTF-16 code units.
  if (platform::Utf16Length(raw) > CONFIG_REGISTRY_VALUE_MAX_UNITS) return false;
  // The length limit applies to the raw value, before this cut; a value of "ab", a zero and "cd"
  // then becomes "ab".
  size_t zero = raw.find(L'\0');
  if (zero != std::wstring::npos) raw.resize(zero);
  value = std::move(raw);
  return true;
}

std::wstring GetInstallDirectory() {
  std::wstring result;
  // An empty value stays empty: adding a separator would turn it into a path to the root.
  if (ReadRegistryString(InstallRegistryKey(), CONFIG_APPPATH_VALUE, result) && !result.empty() &&
      !EndsWithSeparator(result)) {
    result += VR_PATH_SEPARATOR;
  }
  return result;
}

std::wstring ResolveEtcFilePath(const std::wstring& fileName) {
  std::wstring candidate = GetModuleDirectory() + CONFIG_ETC_AFTER_MODULE + fileName;
  const std::string narrow = platform::WideToUtf8(candidate);
  if (platform::Exists(narrow) && !platform::IsDirectory(narrow)) return candidate;

  std::wstring result;
  if (!ReadRegistryString(InstallRegistryKey(), CONFIG_APPPATH_VALUE, result)) return {};
  // The value is taken as stored: a trailing separator gives a doubled one,
  // which path resolution accepts.
  return result + CONFIG_ETC_AFTER_APPPATH + fileName;
}
