/*
 * Converts the platform's disk list to wide text and finds the roomiest disk by querying each one
 * in turn.
 */
#include "util/FixedDrives.h"

#include <cstdint>

#include "platform/Drives.h"
#include "platform/FileSystem.h"
#include "platform/Text.h"

std::vector<std::wstring> GetFixedDrives() {
  std::vector<std::wstring> out;
  for (const std::string& disk : platform::MountedLocalDisks()) out.push_back(platform::Utf8ToWide(disk));
  return out;
}

double GetFreeSpaceMB(const std::wstring& path) {
  if (path.empty()) return 0;
  std::string narrow = platform::WideToUtf8(path);
  if (!platform::IsDirectory(narrow)) return 0;
  uint64_t bytes = 0;
  if (!platform::FreeBytes(narrow, bytes)) return 0;
  // The shift divides by 1048576 and drops the remainder: 1572864 bytes give 1.
  return static_cast<double>(bytes >> 20);
}

std::wstring GetRoomiestFixedDrive() {
  std::wstring best;
  double bestFree = 0;
  for (const std::wstring& drive : GetFixedDrives()) {
    double freeMB = GetFreeSpaceMB(drive);
    // Sizes are whole numbers, so the margin just demands strictly more; a drive reporting 0 is
    // never chosen.
    if (freeMB - bestFree > 1e-8) {
      best = drive;
      bestFree = freeMB;
    }
  }
  return best;
}
