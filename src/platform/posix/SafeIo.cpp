#include "platform/SafeIo.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <unistd.h>

namespace platform {

void* ReserveMemory(size_t bytes) {
  if (bytes == 0) return nullptr;
  void* p = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  return p == MAP_FAILED ? nullptr : p;
}

void ReleaseMemory(void* memory, size_t bytes) {
  if (memory != nullptr && bytes != 0) munmap(memory, bytes);
}

int CreateLockedFile(const char* path) {
  if (path == nullptr || *path == 0) return -1;
  // Not O_TRUNC: a second writer of the same name must not cut the first
  // one's file while it is being written. It truncates only once it holds
  // the lock, so the file is replaced once the first writer has closed it.
  int fd = open(path, O_WRONLY | O_CREAT | O_CLOEXEC | O_NOCTTY, 0600);
  if (fd < 0) return -1;
  if (flock(fd, LOCK_EX | LOCK_NB) != 0 || ftruncate(fd, 0) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

bool WriteFileAt(int fd, uint64_t offset, const void* data, size_t length) {
  const char* p = static_cast<const char*>(data);
  while (length > 0) {
    ssize_t n = pwrite(fd, p, length, static_cast<off_t>(offset));
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    if (n == 0) return false;
    p += n;
    offset += static_cast<uint64_t>(n);
    length -= static_cast<size_t>(n);
  }
  return true;
}

void CloseFile(int fd) {
  if (fd >= 0) close(fd);
}

}  // namespace platform
