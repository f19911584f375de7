/*
 * Reads the kernel's /proc/self entries afresh on each call, keeping no state between calls.
 */
#include "LoadedLibraries.h"

#include <filesystem>
#include <fstream>

namespace sensortest {

bool IsMapped(const std::string& path) {
  // The kernel lists resolved paths, so symlinks and dot segments must go before the substring
  // search.
  std::string real = std::filesystem::weakly_canonical(path).string();
  std::ifstream maps("/proc/self/maps");
  std::string line;
  while (std::getline(maps, line)) {
    if (line.find(real) != std::string::npos) return true;
  }
  return false;
}

size_t ThreadCount() {
  size_t n = 0;
  // One directory per thread, the caller's included: a single-threaded process gives 1.
  for (auto it = std::filesystem::directory_iterator("/proc/self/task"); it != std::filesystem::directory_iterator();
       ++it)
    ++n;
  return n;
}

const bool kLibraryThreadEndsWithItsBody = true;

}  // namespace sensortest
