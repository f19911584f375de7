#include "platform/AppendFile.h"

#include <errno.h>
#include <fcntl.h>
#include <unistd.h>

#include <atomic>

namespace platform {
namespace {
std::atomic<size_t> gWriteChunkLimit{0};
}

AppendFile::~AppendFile() {
  int ignored = 0;
  Close(&ignored);
}

bool AppendFile::Open(const std::string& path, int* error) {
  if (!Close(error)) return false;
  int fd;
  do {
    fd = open(path.c_str(), O_RDWR | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) {
    if (error) *error = errno;
    return false;
  }
  fd_ = fd;
  return true;
}

bool AppendFile::Append(const void* data, size_t length, int* error) {
  if (fd_ < 0) {
    if (error) *error = EBADF;
    return false;
  }
  const char* p = static_cast<const char*>(data);
  const size_t limit = gWriteChunkLimit.load(std::memory_order_relaxed);
  while (length > 0) {
    size_t chunk = (limit != 0 && length > limit) ? limit : length;
    ssize_t n = write(fd_, p, chunk);
    if (n < 0) {
      if (errno == EINTR) continue;
      if (error) *error = errno;
      return false;
    }
    if (n == 0) {
      // A regular file never takes nothing without an error; treat it as
      // one rather than spin.
      if (error) *error = EIO;
      return false;
    }
    p += n;
    length -= static_cast<size_t>(n);
  }
  return true;
}

bool AppendFile::Close(int* error) {
  if (fd_ < 0) return true;
  int fd = fd_;
  fd_ = -1;
  // Linux releases the descriptor even when close reports an error, so a
  // retry could close someone else's.
  if (close(fd) != 0) {
    if (error) *error = errno;
    return false;
  }
  return true;
}

void AppendFile::SetWriteChunkLimitForTest(size_t bytes) { gWriteChunkLimit.store(bytes, std::memory_order_relaxed); }

}  // namespace platform
