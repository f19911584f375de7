// How Linux tells the fixed local disks of Drives.h: from the mount list
// (/proc/self/mounts) and the block devices of sysfs. Internal to the POSIX
// platform layer (and its tests).
//
// A mount counts as a fixed local disk when it is mounted read-write, its
// source is a block device backed by hardware of this machine (directly,
// through its parent disk for a partition, or through every device it is
// stacked on, for LVM, RAID or encryption; a loop device over a file does
// not count), none of those disks is removable, and the root folder of the
// mounted file system belongs to root (so a FAT stick mounted with a user's
// uid does not count).
#pragma once
#include <cstdint>
#include <string>
#include <vector>

namespace platform {

// One line of the mount list: source, mount point (escapes undone, ending
// in '/'), options as written.
struct MountLine {
  std::string source;
  std::string mountPoint;
  std::string options;
};
// Parses the text of /proc/self/mounts; lines that do not parse are skipped.
std::vector<MountLine> ParseMountList(const std::string& text);

// What the rule needs to know about one mount beyond its line.
struct MountFacts {
  MountLine line;
  bool blockDevice = false;  // the source is a block device node
  uint32_t major = 0;        // ... with these device numbers
  uint32_t minor = 0;
  bool rootOwnedByRoot = false;  // the mounted file system's root folder belongs to uid 0
};

// The rule above over given facts, with the block devices described by the
// sysfs tree at `sysfsRoot` ("/sys" on a running system; a test builds a
// small tree of its own): the mount points that count as fixed disks.
std::vector<std::string> FixedDisksOf(const std::vector<MountFacts>& mounts, const std::string& sysfsRoot);

}  // namespace platform
