// What the registry of every OS shares: the test seam in place of the
// machine's root and the pieces of a key path. The OS's Registry.cpp reads
// the values.
#include "platform/Registry.h"

#include <mutex>

#include "platform/RegistryKeys.h"

namespace platform {
namespace {
std::mutex gRootLock;
std::optional<std::string> gTestRoot;
}  // namespace

std::string RegistryRoot() {
  std::lock_guard<std::mutex> guard(gRootLock);
  return gTestRoot ? *gTestRoot : std::string(MachineRegistryRoot());
}

void SetRegistryRootForTest(std::optional<std::string> root) {
  std::lock_guard<std::mutex> guard(gRootLock);
  gTestRoot = std::move(root);
}

std::vector<std::wstring> KeyPathPieces(const std::wstring& keyPath) {
  if (keyPath.empty() || keyPath.find(L'\0') != std::wstring::npos) return {};
  std::vector<std::wstring> pieces;
  size_t pos = 0;
  for (;;) {
    const size_t sep = keyPath.find_first_of(L"\\/", pos);
    std::wstring piece = keyPath.substr(pos, sep == std::wstring::npos ? std::wstring::npos : sep - pos);
    if (piece.empty() || piece == L"." || piece == L"..") return {};
    pieces.push_back(std::move(piece));
    if (sep == std::wstring::npos) return pieces;
    pos = sep + 1;
  }
}

}  // namespace platform
