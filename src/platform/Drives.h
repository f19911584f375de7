// Local disks and their free space, for the crash dump folder.
//
// A disk counts when it is fixed (not removable), local (hardware of this
// machine, not a file mounted as a disk), writable, and its root folder
// belongs to the machine's administrator (so a medium mounted for a user
// does not count). The dumps of a service run by the administrator hold its
// memory: they must not land on a medium that a user can take away or read.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace platform {

// The root folders of the fixed local disks, in the system's order. Each
// ends in the OS's separator: a mount point and '/' on Linux, a drive's
// root such as C:\ on Windows. Empty when there is none or the list cannot be read. Any
// thread (normal context: it allocates).
std::vector<std::string> MountedLocalDisks();

// Test seam: a fixed list replaces the system's; nullopt restores it.
void SetMountedLocalDisksForTest(std::optional<std::vector<std::string>> disks);

// Bytes available to the caller on the file system of `path`. False when
// the query fails.
bool FreeBytes(const std::string& path, uint64_t& bytes);

}  // namespace platform
