// Machine-wide string settings by key path and value name: what the Windows
// registry's HKEY_LOCAL_MACHINE answers there. On Linux a settings folder
// (root /etc/VRDataServer/registry) holds one file per key path
// ("SOFTWARE\Morvanic" is the file SOFTWARE/Morvanic below it) with lines
// "Name=Value" in UTF-8: the first '=' splits, nothing is trimmed, a line
// starting with '#' is a comment, the last of duplicate names wins.
#pragma once
#include <optional>
#include <string>

namespace platform {

// Reads the value `valueName` of the key `keyPath` (pieces separated by '\'
// or '/'; empty, "." and ".." pieces are refused so that a key path never
// leaves the settings). Names are compared as the system compares them (on
// Linux byte for byte: case matters). False when the key cannot be read
// (missing; on Linux also a folder or an unreadable file) or holds no such
// value; `value` is then unchanged. The value comes back
// whole, invalid UTF-8 turned into U+FFFD; limits on its length are the
// caller's. Any thread.
bool ReadRegistryValue(const std::wstring& keyPath, const std::wstring& valueName, std::wstring& value);

// The root in use: the machine's own (on Linux the settings folder, on
// Windows "HKEY_LOCAL_MACHINE") or the one a test has set.
std::string RegistryRoot();

// Test seam: another root replaces the machine's own for the whole process
// (on Linux a folder; on Windows a key path below HKEY_CURRENT_USER, which
// a test can write without the administrator's rights); nullopt restores
// it. Not for production code.
void SetRegistryRootForTest(std::optional<std::string> root);

}  // namespace platform
