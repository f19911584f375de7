#include "platform/Drives.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <mutex>
#include <sstream>

#include "platform/posix/MountList.h"

namespace platform {
namespace {
std::mutex gSeamLock;
std::optional<std::vector<std::string>> gTestDisks;

// Stacking (a partition on LVM on encryption on RAID ...) is shallow in
// practice; the bound only keeps a strange tree from looping.
constexpr int kMaxStackDepth = 8;

// /proc/self/mounts escapes blanks and the like as \ooo.
std::string Unescape(const std::string& s) {
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '\\' && i + 3 < s.size() && s[i + 1] >= '0' && s[i + 1] <= '7' && s[i + 2] >= '0' &&
        s[i + 2] <= '7' && s[i + 3] >= '0' && s[i + 3] <= '7') {
      out.push_back(static_cast<char>((s[i + 1] - '0') * 64 + (s[i + 2] - '0') * 8 + (s[i + 3] - '0')));
      i += 3;
    } else {
      out.push_back(s[i]);
    }
  }
  return out;
}

bool ReadSmallFile(const std::string& path, std::string& text) {
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  text.clear();
  char buf[4096];
  for (;;) {
    ssize_t n = read(fd, buf, sizeof(buf));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    text.append(buf, static_cast<size_t>(n));
  }
  close(fd);
  return true;
}

bool Present(const std::string& path) {
  struct stat st{};
  return lstat(path.c_str(), &st) == 0;
}

bool HasOption(const std::string& options, const std::string& wanted) {
  std::istringstream in(options);
  std::string option;
  while (std::getline(in, option, ',')) {
    if (option == wanted) return true;
  }
  return false;
}

// Whether the block device whose sysfs folder is `dir` is backed by
// hardware of this machine; `removable` is set when any disk on the way
// says it is removable. The kernel resolves a link before a following
// "..", so "<partition>/.." is the partition's disk and
// "<holder>/slaves/<name>" the device it is stacked on.
bool HardwareBacked(const std::string& dir, bool& removable, int depth) {
  if (depth > kMaxStackDepth) return false;
  std::string disk = dir;
  if (!Present(dir + "/removable") && Present(dir + "/partition")) disk = dir + "/..";
  if (Present(disk + "/device")) {
    std::string value;
    if (!ReadSmallFile(disk + "/removable", value)) return false;  // unknown counts as not fixed
    if (value.compare(0, 1, "0") != 0) removable = true;
    return true;
  }
  DIR* d = opendir((disk + "/slaves").c_str());
  if (d == nullptr) return false;
  std::vector<std::string> below;
  while (dirent* e = readdir(d)) {
    std::string name = e->d_name;
    if (name != "." && name != "..") below.push_back(name);
  }
  closedir(d);
  // No hardware and nothing below: a loop device, a RAM disk, zram.
  if (below.empty()) return false;
  for (const std::string& name : below) {
    if (!HardwareBacked(disk + "/slaves/" + name, removable, depth + 1)) return false;
  }
  return true;
}

}  // namespace

std::vector<MountLine> ParseMountList(const std::string& text) {
  std::vector<MountLine> lines;
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream fields(line);
    std::string source, mountPoint, type, options;
    if (!(fields >> source >> mountPoint >> type >> options)) continue;
    MountLine m;
    m.source = Unescape(source);
    m.mountPoint = Unescape(mountPoint);
    if (m.mountPoint.empty() || m.mountPoint.back() != '/') m.mountPoint.push_back('/');
    m.options = options;
    lines.push_back(std::move(m));
  }
  return lines;
}

std::vector<std::string> FixedDisksOf(const std::vector<MountFacts>& mounts, const std::string& sysfsRoot) {
  std::vector<std::string> disks;
  for (const MountFacts& m : mounts) {
    if (!HasOption(m.line.options, "rw") || !m.blockDevice || !m.rootOwnedByRoot) continue;
    const std::string dir = sysfsRoot + "/dev/block/" + std::to_string(m.major) + ":" + std::to_string(m.minor);
    bool removable = false;
    if (!HardwareBacked(dir, removable, 0) || removable) continue;
    disks.push_back(m.line.mountPoint);
  }
  return disks;
}

std::vector<std::string> MountedLocalDisks() {
  {
    std::lock_guard<std::mutex> guard(gSeamLock);
    if (gTestDisks) return *gTestDisks;
  }
  std::string text;
  if (!ReadSmallFile("/proc/self/mounts", text)) return {};
  std::vector<MountFacts> mounts;
  for (MountLine& line : ParseMountList(text)) {
    MountFacts facts;
    struct stat st{};
    if (stat(line.source.c_str(), &st) == 0 && S_ISBLK(st.st_mode)) {
      facts.blockDevice = true;
      facts.major = major(st.st_rdev);
      facts.minor = minor(st.st_rdev);
      // Only now: looking at the root of a network mount could hang.
      facts.rootOwnedByRoot = stat(line.mountPoint.c_str(), &st) == 0 && st.st_uid == 0;
    }
    facts.line = std::move(line);
    mounts.push_back(std::move(facts));
  }
  return FixedDisksOf(mounts, "/sys");
}

void SetMountedLocalDisksForTest(std::optional<std::vector<std::string>> disks) {
  std::lock_guard<std::mutex> guard(gSeamLock);
  gTestDisks = std::move(disks);
}

bool FreeBytes(const std::string& path, uint64_t& bytes) {
  struct statvfs st{};
  if (path.empty() || statvfs(path.c_str(), &st) != 0) return false;
  bytes = static_cast<uint64_t>(st.f_bavail) * st.f_frsize;
  return true;
}

}  // namespace platform
