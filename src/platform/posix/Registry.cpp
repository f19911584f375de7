#include "platform/Registry.h"

#include <mutex>
#include <string_view>

#include "platform/FileSystem.h"
#include "platform/Text.h"

namespace platform {
namespace {
std::mutex gRootLock;
std::optional<std::string> gTestRoot;

// Maps a key path to its file below the root; empty when a piece is not a
// plain name.
std::string KeyFile(const std::string& root, const std::wstring& keyPath) {
  const std::string path = WideToUtf8(keyPath);
  if (path.empty() || path.find('\0') != std::string::npos) return {};
  std::string file = root;
  size_t pos = 0;
  for (;;) {
    size_t sep = path.find_first_of("\\/", pos);
    std::string_view piece = std::string_view(path).substr(pos, sep == std::string::npos ? std::string::npos : sep - pos);
    if (piece.empty() || piece == "." || piece == "..") return {};
    file += '/';
    file += piece;
    if (sep == std::string::npos) return file;
    pos = sep + 1;
  }
}
}  // namespace

std::string RegistryRoot() {
  std::lock_guard<std::mutex> guard(gRootLock);
  return gTestRoot ? *gTestRoot : std::string(REGISTRY_ROOT);
}

void SetRegistryRootForTest(std::optional<std::string> root) {
  std::lock_guard<std::mutex> guard(gRootLock);
  gTestRoot = std::move(root);
}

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
