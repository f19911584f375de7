// Which mounts count as fixed local disks on Linux (the mount list and sysfs) (the crash dump's
// placement), over sample mount lists and a small sysfs tree of its own.
#include <gtest/gtest.h>

#include <filesystem>

#include "common/TestSupport.h"
#include "platform/Drives.h"
#include "platform/posix/MountList.h"

namespace {

namespace fs = std::filesystem;

// Six lines of text give four entries: the line without fields and the blank one are dropped
// without stopping the rest, so indices here count parsed mounts, not input lines.
TEST(Drives, ParseMountList) {
  const std::string text =
      "/dev/sda1 / ext4 rw,relatime 0 0\n"
      "/dev/sdb1 /media/user/My\\040Stick vfat rw,nosuid,uid=1000 0 0\n"
      "tmpfs /run tmpfs rw,nosuid 0 0\n"
      "broken-line\n"
      "\n"
      "/dev/sdc1 /back\\134slash ext4 ro 0 0\n";
  std::vector<platform::MountLine> lines = platform::ParseMountList(text);
  ASSERT_EQ(lines.size(), 4u);
  EXPECT_EQ(lines[0].source, "/dev/sda1");
  EXPECT_EQ(lines[0].mountPoint, "/");
  EXPECT_EQ(lines[0].options, "rw,relatime");
  // The mount list writes a space as \040 and a backslash as \134, in octal. Parsing decodes them
  // and ends the mount point with a slash, while the root mount stays a single "/".
  EXPECT_EQ(lines[1].mountPoint, "/media/user/My Stick/");
  EXPECT_EQ(lines[1].options, "rw,nosuid,uid=1000");
  EXPECT_EQ(lines[2].source, "tmpfs");
  EXPECT_EQ(lines[3].mountPoint, "/back\\slash/");
}

// A sysfs tree as the kernel lays it out: block devices under devices/,
// dev/block/M:m links to them, partitions inside their disk's folder,
// stacked devices (LVM, encryption) listing what they sit on in slaves/.
class FakeSysfs {
 public:
  FakeSysfs() {
    Disk("devices/pci0/block/sda", "0", true);
    Part("devices/pci0/block/sda/sda1", "8:1");
    Part("devices/pci0/block/sda/sda2", "8:2");
    Link("dev/block/8:0", "../../devices/pci0/block/sda");
    Disk("devices/usb1/block/sdb", "1", true);  // a USB stick
    Part("devices/usb1/block/sdb/sdb1", "8:17");
    Part("devices/usb1/block/sdb/sdb2", "8:18");
    Disk("devices/pci0/block/nvme0n1", "0", true);
    Part("devices/pci0/block/nvme0n1/nvme0n1p1", "259:1");
    // With nullptr the "removable" file is left out altogether. The disk still has its "device"
    // folder, so case 8:32 shows that silence about removal counts as not fixed.
    Disk("devices/pci0/block/sdc", nullptr, true);  // says nothing about removal
    Link("dev/block/8:32", "../../devices/pci0/block/sdc");
    // "removable" says 0 here as on a fixed disk; what sets loop0 and zram0 apart is the lack of a
    // "device" folder. The empty slaves folder must not make loop0 pass either.
    Disk("devices/virtual/block/loop0", "0", false);  // a file behind it
    fs::create_directories(root_.path() + "/devices/virtual/block/loop0/slaves");
    Link("dev/block/7:0", "../../devices/virtual/block/loop0");
    Disk("devices/virtual/block/zram0", "0", false);
    Link("dev/block/251:0", "../../devices/virtual/block/zram0");
    Stacked("dm-0", "254:0", {"../../../../pci0/block/sda/sda2"});
    Stacked("dm-1", "254:1", {"../../../../usb1/block/sdb/sdb2"});
    Stacked("dm-2", "254:2", {"../../loop0"});
    // Needs the walk through slaves to go down twice: dm-3 to dm-0 to sda2, and beside it the NVMe
    // partition. Both ends are fixed disks, so 254:3 counts as fixed.
    Stacked("dm-3", "254:3", {"../../dm-0", "../../../../pci0/block/nvme0n1/nvme0n1p1"});
  }
  std::string path() const { return root_.path(); }

 private:
  void Disk(const std::string& dir, const char* removable, bool hardware) {
    fs::create_directories(root_.path() + "/" + dir);
    if (removable != nullptr) root_.Write(dir + "/removable", std::string(removable) + "\n");
    if (hardware) fs::create_directories(root_.path() + "/" + dir + "/device");
  }
  // A partition gets neither "removable" nor "device"; those exist only in the disk's folder above
  // it, so the answer for 8:1 has to come from sda.
  void Part(const std::string& dir, const std::string& numbers) {
    root_.Write(dir + "/partition", "1\n");
    Link("dev/block/" + numbers, "../../" + dir);
  }
  // Targets in `below` are relative to the slaves folder: from devices/virtual/block/dm-0/slaves,
  // four steps up reach devices/. A wrong number of steps leaves a dangling link without any error
  // here.
  void Stacked(const std::string& name, const std::string& numbers, const std::vector<std::string>& below) {
    const std::string dir = "devices/virtual/block/" + name;
    Disk(dir, "0", false);
    fs::create_directories(root_.path() + "/" + dir + "/slaves");
    for (const std::string& target : below) {
      fs::create_symlink(target, root_.path() + "/" + dir + "/slaves/" + fs::path(target).filename().string());
    }
    Link("dev/block/" + numbers, "../../" + dir);
  }
  // The target is stored as given and resolved from the link's own folder, so "../../" in
  // dev/block leads to the root of the tree. Linking the same number twice throws.
  void Link(const std::string& at, const std::string& target) {
    fs::create_directories(fs::path(root_.path() + "/" + at).parent_path());
    fs::create_symlink(target, root_.path() + "/" + at);
  }
  vrtest::TempDir root_;
};

TEST(Drives, WhichMountsAreFixedDisks) {
  FakeSysfs sys;
  struct Case {
    const char* what;
    const char* options;
    bool block;
    // Looked up as dev/block/major:minor in the fake tree; a new case needs a matching link there,
    // unless, like 9:9, it is meant to be unknown.
    uint32_t major, minor;
    bool rootOwnedByRoot;
    bool fixed;
  } cases[] = {
      {"partition of a fixed disk", "rw,relatime", true, 8, 1, true, true},
      {"the fixed disk itself", "rw", true, 8, 0, true, true},
      {"mounted read-only", "ro,relatime", true, 8, 1, true, false},
      {"\"rw\" only inside another option", "ro,errors=rw", true, 8, 1, true, false},
      {"partition of a USB stick", "rw", true, 8, 17, true, false},
      {"root folder belongs to a user (FAT with uid=)", "rw,uid=1000", true, 8, 1, false, false},
      {"not a block device (tmpfs, NFS)", "rw", false, 0, 0, true, false},
      {"loop device over a file", "rw", true, 7, 0, true, false},
      {"compressed RAM disk", "rw", true, 251, 0, true, false},
      {"LVM on a fixed disk's partition", "rw", true, 254, 0, true, true},
      {"LVM on a USB stick", "rw", true, 254, 1, true, false},
      {"device mapper over a loop device", "rw", true, 254, 2, true, false},
      {"stacked twice, over fixed disks only", "rw", true, 254, 3, true, true},
      {"NVMe partition", "rw,noatime", true, 259, 1, true, true},
      {"disk that does not say whether it is removable", "rw", true, 8, 32, true, false},
      {"block device unknown to sysfs", "rw", true, 9, 9, true, false},
  };
  std::vector<platform::MountFacts> mounts;
  std::vector<std::string> expected;
  int index = 0;
  for (const Case& c : cases) {
    platform::MountFacts m;
    // The same source for every case, so the outcome cannot rest on the device's name.
    m.line.source = "/dev/x";
    // A number of its own for each mount point lets the final comparison show which case was
    // wrongly kept or dropped.
    m.line.mountPoint = "/mnt/" + std::to_string(index++) + "/";
    m.line.options = c.options;
    m.blockDevice = c.block;
    m.major = c.major;
    m.minor = c.minor;
    m.rootOwnedByRoot = c.rootOwnedByRoot;
    // Each case on its own, then all of them in one list, in order.
    std::vector<std::string> alone = platform::FixedDisksOf({m}, sys.path());
    EXPECT_EQ(alone.size(), c.fixed ? 1u : 0u) << c.what;
    if (c.fixed) expected.push_back(m.line.mountPoint);
    mounts.push_back(m);
  }
  // Expects /mnt/0/, /mnt/1/, /mnt/9/, /mnt/12/ and /mnt/13/ in input order. The first two lie on
  // the same disk, and both must stay in the list.
  EXPECT_EQ(platform::FixedDisksOf(mounts, sys.path()), expected);
  // The system's own list has the same shape.
  for (const std::string& disk : platform::MountedLocalDisks()) EXPECT_EQ(disk.back(), '/');
}

}  // namespace
