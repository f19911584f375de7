#include "platform/Drives.h"

#include <mntent.h>
#include <sys/stat.h>
#include <sys/statvfs.h>

#include <mutex>

namespace platform {
namespace {
std::mutex gSeamLock;
std::optional<std::vector<std::string>> gTestDisks;

// /proc/self/mounts escapes blanks and the like as \ooo.
std::string Unescape(const char* s) {
  std::string out;
  for (size_t i = 0; s[i] != 0; ++i) {
    if (s[i] == '\\' && s[i + 1] >= '0' && s[i + 1] <= '7' && s[i + 2] && s[i + 3]) {
      out.push_back(static_cast<char>((s[i + 1] - '0') * 64 + (s[i + 2] - '0') * 8 + (s[i + 3] - '0')));
      i += 3;
    } else {
      out.push_back(s[i]);
    }
  }
  return out;
}
}  // namespace

std::vector<std::string> MountedLocalDisks() {
  {
    std::lock_guard<std::mutex> guard(gSeamLock);
    if (gTestDisks) return *gTestDisks;
  }
  std::vector<std::string> disks;
  FILE* f = setmntent("/proc/self/mounts", "re");
  if (f == nullptr) return disks;
  mntent entry{};
  char buf[4096];
  while (getmntent_r(f, &entry, buf, sizeof(buf)) != nullptr) {
    struct stat st{};
    if (stat(entry.mnt_fsname, &st) != 0 || !S_ISBLK(st.st_mode)) continue;
    if (hasmntopt(&entry, "rw") == nullptr) continue;
    std::string dir = Unescape(entry.mnt_dir);
    if (dir.empty() || dir.back() != '/') dir.push_back('/');
    disks.push_back(dir);
  }
  endmntent(f);
  return disks;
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
