// vrtest::TempDir (common/TestSupport.h) for the Windows build of the
// platform tests, which links no more of tests/common than this: a fresh
// folder under the system's temporary folder, removed with its contents.
#include <windows.h>

#include <atomic>
#include <filesystem>
#include <fstream>

#include "common/TestSupport.h"
#include "platform/Text.h"

namespace vrtest {

TempDir::TempDir() {
  namespace fs = std::filesystem;
  const fs::path base = fs::temp_directory_path();
  // The process id and a counter make the name; CreateDirectoryW refuses
  // a taken one, so two processes never share a folder.
  static std::atomic<unsigned> counter{0};
  for (int attempt = 0; attempt < 1000; ++attempt) {
    const fs::path candidate =
        base / ("vrtest-" + std::to_string(GetCurrentProcessId()) + "-" + std::to_string(++counter));
    if (CreateDirectoryW(candidate.c_str(), nullptr)) {
      path_ = platform::WideToUtf8(candidate.wstring());
      return;
    }
  }
}

TempDir::~TempDir() {
  if (path_.empty()) return;
  std::error_code ec;
  std::filesystem::remove_all(platform::Utf8ToWide(path_), ec);
}

std::wstring TempDir::wpath() const { return platform::Utf8ToWide(path_); }

void TempDir::Write(const std::string& relative, const std::string& bytes) const {
  const std::filesystem::path p = std::filesystem::path(wpath()) / platform::Utf8ToWide(relative);
  std::filesystem::create_directories(p.parent_path());
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

}  // namespace vrtest
