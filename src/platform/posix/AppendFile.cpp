/*
 * Holds one descriptor per object and writes whole buffers at the end of its file. Each way of
 * opening first closes the descriptor held before and stores the new one only after its checks, so
 * a failed open leaves the object closed.
 */
#include "platform/AppendFile.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>

#include "platform/SafeIo.h"

namespace platform {
namespace {
// Most bytes passed to one write, for every AppendFile of the process; zero means no limit.
std::atomic<size_t> gWriteChunkLimit{0};
}

AppendFile::~AppendFile() { Close(); }

bool AppendFile::Open(const std::string& path, Error* error) {
  if (!Close(error)) return false;
  // O_APPEND: the kernel puts every write at the end, whoever else appends.
  int fd;
  do {
    fd = open(path.c_str(), O_RDWR | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return Fail(error, SystemErrorNow(), false);
  handle_ = fd;
  return true;
}

bool AppendFile::OpenInFolder(const std::string& folder, const std::string& name, Error* error) {
  if (!Close(error)) return false;
  Error folderError;
  const FileHandle dir = OpenFolder(folder.c_str(), &folderError);
  if (dir == INVALID_FILE_HANDLE) return Fail(error, folderError, false);
  // O_NONBLOCK only for the open (a FIFO would wait for a reader there).
  int fd;
  do {
    fd = openat(dir, name.c_str(), O_RDWR | O_APPEND | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0644);
  } while (fd < 0 && errno == EINTR);
  // Taken before close(dir), which may overwrite errno.
  const Error opened = fd < 0 ? SystemErrorNow() : Error();
  close(dir);
  if (fd < 0) return Fail(error, opened, false);
  struct stat st{};
  // F_SETFL replaces the status flags: O_APPEND alone drops O_NONBLOCK, while passing zero would
  // also end appending.
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || fcntl(fd, F_SETFL, O_APPEND) != 0) {
    const Error refused = S_ISREG(st.st_mode) ? SystemErrorNow() : SystemError(EINVAL);
    close(fd);
    return Fail(error, refused, false);
  }
  handle_ = fd;
  return true;
}

bool AppendFile::Create(const std::string& path, bool replace, Error* error) {
  if (!Close(error)) return false;
  int fd;
  do {
    // With `replace` an existing file is emptied; otherwise O_EXCL makes an existing name, even a
    // link, fail with EEXIST.
    fd = open(path.c_str(),
              O_RDWR | O_APPEND | O_CREAT | (replace ? O_TRUNC : O_EXCL) | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC,
              0644);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return Fail(error, errno == ELOOP ? ErrorOf(ErrorKind::Unsafe) : SystemErrorNow(), false);
  struct stat st{};
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || fcntl(fd, F_SETFL, O_APPEND) != 0) {
    const Error refused = S_ISREG(st.st_mode) ? SystemErrorNow() : ErrorOf(ErrorKind::Unsafe);
    close(fd);
    return Fail(error, refused, false);
  }
  handle_ = fd;
  return true;
}

bool AppendFile::Append(const void* data, size_t length, Error* error) {
  if (handle_ == INVALID_FILE_HANDLE) return Fail(error, SystemError(EBADF), false);
  const char* p = static_cast<const char*>(data);
  const size_t limit = gWriteChunkLimit.load(std::memory_order_relaxed);
  // A write may take fewer bytes than asked, so the loop goes on from where it stopped: with a
  // limit of 4, ten bytes go out as 4, 4 and 2. After a failure, bytes already written stay in the
  // file.
  while (length > 0) {
    size_t chunk = (limit != 0 && length > limit) ? limit : length;
    ssize_t n = write(handle_, p, chunk);
    if (n < 0) {
      if (errno == EINTR) continue;
      return Fail(error, SystemErrorNow(), false);
    }
    // A regular file never takes nothing without an error; treat it as one
    // rather than spin.
    if (n == 0) return Fail(error, SystemError(EIO), false);
    p += n;
    length -= static_cast<size_t>(n);
  }
  return true;
}

bool AppendFile::Close(Error* error) {
  if (handle_ == INVALID_FILE_HANDLE) return true;
  int fd = handle_;
  // Cleared before the close, so that even when it fails the object counts as closed and another
  // Close answers true.
  handle_ = INVALID_FILE_HANDLE;
  // Linux releases the descriptor even when close reports an error, so a
  // retry could close someone else's.
  if (close(fd) != 0) return Fail(error, SystemErrorNow(), false);
  return true;
}

void AppendFile::SetWriteChunkLimitForTest(size_t bytes) { gWriteChunkLimit.store(bytes, std::memory_order_relaxed); }

}  // namespace platform
