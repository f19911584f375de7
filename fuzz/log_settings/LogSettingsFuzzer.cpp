// Arbitrary bytes as the log writer's settings file (etc/VRConfig.xml)
// through its reader. Whatever the file holds, the prepared-record count
// stays within its bounds, a refused file leaves the settings as they were,
// and reading the same file again gives the same settings.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>

#include "log/LogSettings.h"
#include "platform/FileSystem.h"
#include "platform/Text.h"

namespace {

const std::wstring& FilePath() {
  static const std::wstring path = [] {
    std::random_device random;
    auto dir = std::filesystem::temp_directory_path() / ("vrlogsettings-fuzz-" + std::to_string(random()));
    std::filesystem::create_directories(dir);
    return platform::Utf8ToWide((dir / "VRConfig.xml").string());
  }();
  return path;
}

void Check(bool condition) {
  if (!condition) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string path = platform::WideToUtf8(FilePath());
  // Removed first: rewriting a truncated file makes ext4 flush it on close.
  platform::RemoveFile(path);
  if (!platform::WriteWholeFile(path, std::string(reinterpret_cast<const char*>(data), size))) return 0;

  LogSettings settings;
  const bool read = settings.ReadFile(FilePath());
  Check(settings.idleCount >= 0 && settings.idleCount <= LOG_MAX_IDLE_COUNT);
  if (!read) {
    // Refused before the count is read: nothing was set.
    Check(settings.levelMask == 0 && settings.idleCount == 0);
  }
  LogSettings again;
  Check(again.ReadFile(FilePath()) == read);
  Check(again.levelMask == settings.levelMask && again.idleCount == settings.idleCount);
  return 0;
}
