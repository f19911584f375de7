// Helpers of the thread tests: the drive list pointed at a temporary
// folder, and the dump files found there.
#pragma once
#include <optional>
#include <string>
#include <vector>

#include "platform/Drives.h"

namespace vrtest {

// Makes `root` (a folder path ending in '/') the only local disk while it lives.
class DriveSeam {
 public:
  explicit DriveSeam(std::vector<std::string> disks) { platform::SetMountedLocalDisksForTest(std::move(disks)); }
  ~DriveSeam() { platform::SetMountedLocalDisksForTest(std::nullopt); }
  DriveSeam(const DriveSeam&) = delete;
  DriveSeam& operator=(const DriveSeam&) = delete;
};

// The dump folder below a disk root.
std::string DumpFolder(const std::string& root);
// Names (not paths) of the regular files in a folder, sorted; empty when it is missing.
std::vector<std::string> FileNames(const std::string& folder);
// Names of the ".dmp" files in a folder, sorted.
std::vector<std::string> DumpNames(const std::string& folder);
// The executable's file name and base name (no extension), as UTF-8.
std::string ExecutableFileName();
std::string ExecutableBaseName();
std::string ReadFileBytes(const std::string& path);

}  // namespace vrtest
