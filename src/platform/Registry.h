// Machine-wide string settings by key path and value name: what the Windows
// registry's HKEY_LOCAL_MACHINE answers there. On Linux a settings folder
// holds one file per key path (root REGISTRY_ROOT, "SOFTWARE\Morvanic" is the
// file SOFTWARE/Morvanic below it) with lines "Name=Value" in UTF-8: the
// first '=' splits, nothing is trimmed, a line starting with '#' is a
// comment, the last of duplicate names wins.
#pragma once
#include <optional>
#include <string>

namespace platform {

inline constexpr const char* REGISTRY_ROOT = "/etc/VRDataServer/registry";

// Reads the value `valueName` of the key `keyPath` (pieces separated by '\'
// or '/'; empty, "." and ".." pieces are refused so that a key path never
// leaves the settings folder). Names are compared byte for byte (case
// matters). False when the key file cannot be read (missing, a folder,
// unreadable) or holds no such value; `value` is then unchanged. The value
// comes back whole, invalid UTF-8 turned into U+FFFD; limits on its length
// are the caller's. Any thread.
bool ReadRegistryValue(const std::wstring& keyPath, const std::wstring& valueName, std::wstring& value);

// The settings folder in use.
std::string RegistryRoot();

// Test seam: another folder replaces REGISTRY_ROOT for the whole process;
// nullopt restores it. Not for production code.
void SetRegistryRootForTest(std::optional<std::string> root);

}  // namespace platform
