/*
 * Lists and reads dump files on disk and names the running executable. DumpNames filters the list
 * from FileNames, so it shares its order and its answer for a missing folder.
 */
#include "DumpTestSupport.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "platform/Module.h"

namespace vrtest {

std::string DumpFolder(const std::string& root) { return root + "/Morvanic/dump/"; }

std::vector<std::string> FileNames(const std::string& folder) {
  std::vector<std::string> names;
  // With an error code a missing folder gives an empty iteration instead of an exception.
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator(folder, ec)) {
    if (entry.is_regular_file()) names.push_back(entry.path().filename().string());
  }
  // Directory iteration has no specified order.
  std::sort(names.begin(), names.end());
  return names;
}

std::vector<std::string> DumpNames(const std::string& folder) {
  std::vector<std::string> names;
  for (const std::string& name : FileNames(folder)) {
    // The length test keeps size() - 4 from wrapping on short names and leaves out a bare ".dmp".
    if (name.size() > 4 && name.compare(name.size() - 4, 4, ".dmp") == 0) names.push_back(name);
  }
  return names;
}

std::string ExecutableFileName() { return std::filesystem::path(platform::ExecutablePath()).filename().string(); }

std::string ExecutableBaseName() { return std::filesystem::path(platform::ExecutablePath()).stem().string(); }

std::string ReadFileBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

}  // namespace vrtest
