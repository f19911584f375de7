#include "platform/InstanceLock.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/ObjectName.h"
#include "platform/Text.h"

namespace platform {
namespace {

const char* LockFolder() {
  static const char* folder = access("/run/lock", W_OK) == 0 ? "/run/lock/" : "/dev/shm/";
  return folder;
}

// The lock file of a name: the named-object mapping ("Global\" machine-wide,
// other names per user, the test prefix, '/' escaped) without its leading '/'.
std::string FileNameFor(const std::string& name) {
  std::string mapped = PosixObjectName(Utf8ToWide(name), ObjectKind::Mutex);
  if (!mapped.empty() && mapped[0] == '/') mapped.erase(0, 1);
  return mapped + ".lock";
}

// Opens the lock file for every user: existing first (a creating open of
// another user's file in a sticky folder is refused), then exclusively new.
int OpenLockFile(const std::string& path) {
  for (int attempt = 0; attempt < 3; ++attempt) {
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd >= 0 || errno != ENOENT) return fd;
    fd = open(path.c_str(), O_RDONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd >= 0) {
      fchmod(fd, 0666);  // whatever the umask
      return fd;
    }
    if (errno != EEXIST) return -1;
  }
  return -1;
}

}  // namespace

std::string InstanceLock::PathFor(const std::string& name) { return LockFolder() + FileNameFor(name); }

InstanceLock::~InstanceLock() { Release(); }

InstanceLock::Result InstanceLock::Take(const std::string& name) {
  Release();
  int fd = OpenLockFile(PathFor(name));
  if (fd < 0) {
    error_ = errno;
    return LOCK_FAILED;
  }
  if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
    int e = errno;
    close(fd);
    if (e == EWOULDBLOCK) return LOCK_HELD_ELSEWHERE;
    error_ = e;
    return LOCK_FAILED;
  }
  fd_ = fd;
  return LOCK_TAKEN;
}

void InstanceLock::Release() {
  if (fd_ < 0) return;
  // The file stays: removing it would race with a process that just opened it.
  close(fd_);
  fd_ = -1;
}

bool InstanceLock::IsHeld(const std::string& name) {
  int fd = open(PathFor(name).c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  bool held = flock(fd, LOCK_SH | LOCK_NB) != 0 && errno == EWOULDBLOCK;
  close(fd);
  return held;
}

}  // namespace platform
