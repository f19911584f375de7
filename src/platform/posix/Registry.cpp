// The registry on Linux: a settings folder, one file per key path (see
// platform/Registry.h).
#include "platform/Registry.h"

#include <string_view>
#include <vector>

#include "platform/FileSystem.h"
#include "platform/RegistryKeys.h"
#include "platform/Text.h"

namespace platform {
namespace {

// The settings folder that stands for HKEY_LOCAL_MACHINE on Linux.
constexpr const char* REGISTRY_ROOT = "/etc/VRDataServer/registry";

// Maps a key path to its file below the root; empty when a piece is not a
// plain name.
std::string KeyFile(const std::string& root, const std::wstring& keyPath) {
  const std::vector<std::wstring> pieces = KeyPathPieces(keyPath);
  if (pieces.empty()) return {};
  std::string file = root;
  for (const std::wstring& piece : pieces) {
    file += '/';
    file += WideToUtf8(piece);
  }
  return file;
}

}  // namespace

const char* MachineRegistryRoot() { return REGISTRY_ROOT; }

bool ReadRegistryValue(const std::wstring& keyPath, const std::wstring& valueName, std::wstring& value) {
  const std::string file = KeyFile(RegistryRoot(), keyPath);
  if (file.empty()) return false;
  std::string bytes;
  if (!ReadWholeFile(file, bytes)) return false;  // missing, a folder, or unreadable
  const std::string name = WideToUtf8(valueName);

  std::optional<std::string_view> found;
  std::string_view rest(bytes);
  while (!rest.empty()) {
    size_t end = rest.find('\n');
    std::string_view line = rest.substr(0, end);
    rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
    if (line.empty() || line.front() == '#') continue;
    size_t eq = line.find('=');
    if (eq == std::string_view::npos) continue;
    if (line.substr(0, eq) == name) found = line.substr(eq + 1);  // the last one wins
  }
  if (!found) return false;
  value = Utf8ToWide(*found);
  return true;
}

}  // namespace platform
