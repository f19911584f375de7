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

// Opens the lock file, never through a link: existing first, then
// exclusively new.
int OpenLockFile(const std::string& path) {
  if (path.empty()) {
    errno = ENOENT;
    return -1;
  }
  for (int attempt = 0; attempt < 3; ++attempt) {
    int fd = open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd >= 0 || errno != ENOENT) return fd;
    fd = open(path.c_str(), O_RDONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd >= 0) return fd;
    if (errno != EEXIST) return -1;
  }
  return -1;
}

}  // namespace

std::string InstanceLock::PathFor(const std::string& name) {
  std::string path = ObjectPath(Utf8ToWide(name), ObjectKind::Mutex);
  return path.empty() ? path : path + ".lock";
}

InstanceLock::~InstanceLock() { Release(); }

Error InstanceLock::Take(const std::string& name) {
  Release();
  int fd = OpenLockFile(PathFor(name));
  if (fd < 0) return SystemErrorNow();
  // Someone else's file (left by a service of another user, or planted)
  // is never taken for ours.
  struct stat st{};
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != geteuid()) {
    close(fd);
    return SystemError(EPERM);
  }
  if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
    const int e = errno;
    close(fd);
    return e == EWOULDBLOCK ? ErrorOf(ErrorKind::InUse) : SystemError(e);
  }
  handle_ = fd;
  return {};
}

void InstanceLock::Release() {
  if (handle_ == INVALID_FILE_HANDLE) return;
  // The file stays: removing it would race with a process that just opened it.
  close(handle_);
  handle_ = INVALID_FILE_HANDLE;
}

bool InstanceLock::IsHeld(const std::string& name) {
  std::string path = PathFor(name);
  if (path.empty()) return false;
  int fd = open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return false;
  bool held = flock(fd, LOCK_SH | LOCK_NB) != 0 && errno == EWOULDBLOCK;
  close(fd);
  return held;
}

}  // namespace platform
