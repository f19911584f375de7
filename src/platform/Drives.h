// Local disks and their free space, for the crash dump folder.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace platform {

// Mount points of local disks: mounts whose source is a block device and
// that are mounted read-write, in /proc/self/mounts order. Each ends in '/'.
std::vector<std::string> MountedLocalDisks();

// Test seam: a fixed list replaces the system's; nullopt restores it.
void SetMountedLocalDisksForTest(std::optional<std::vector<std::string>> disks);

// Bytes available to the caller on the file system of `path`. False when
// the query fails.
bool FreeBytes(const std::string& path, uint64_t& bytes);

}  // namespace platform
