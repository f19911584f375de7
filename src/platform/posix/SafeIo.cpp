#include "platform/SafeIo.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace platform {
namespace {

constexpr int kFolderFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
constexpr int kNewFileFlags = O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY;

// The new file with its lock, or -1 (errno set) when the name is taken.
int CreateExclusive(int folder, const char* name) {
  int fd = openat(folder, name, kNewFileFlags, 0600);
  if (fd < 0) return -1;
  if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
    // Someone else opened our new file and locked it: theirs now.
    close(fd);
    errno = EWOULDBLOCK;
    return -1;
  }
  return fd;
}

// A regular file under `name` that no writer holds: only such a file may be
// replaced. It is opened for reading only (nothing is cut) and without
// following a link.
bool IsAbandonedFile(int folder, const char* name) {
  int fd = openat(folder, name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) return false;
  struct stat st{};
  bool abandoned = fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && flock(fd, LOCK_SH | LOCK_NB) == 0;
  close(fd);
  return abandoned;
}

}  // namespace

void* ReserveMemory(size_t bytes) {
  if (bytes == 0) return nullptr;
  void* p = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  return p == MAP_FAILED ? nullptr : p;
}

void ReleaseMemory(void* memory, size_t bytes) {
  if (memory != nullptr && bytes != 0) munmap(memory, bytes);
}

FileHandle OpenFolder(const char* path, Error* error) {
  int fd = path == nullptr || *path == 0 ? (errno = ENOENT, -1) : open(path, kFolderFlags);
  if (fd < 0 && error != nullptr) {
    // O_DIRECTORY answers ENOTDIR for a link to a folder: tell it apart.
    int e = errno;
    struct stat st{};
    if (e == ENOTDIR && lstat(path, &st) == 0 && S_ISLNK(st.st_mode)) e = ELOOP;
    *error = SystemError(e);
  }
  return fd;
}

FileHandle OpenOrMakeSubfolder(FileHandle parent, const char* name, Error* error) {
  // 0755: others may look, only the owner adds or removes.
  int made = mkdirat(parent, name, 0755) == 0 ? 0 : errno;
  int fd = openat(parent, name, kFolderFlags);
  if (fd < 0 && error != nullptr) *error = SystemError(made != 0 ? made : errno);
  return fd;
}

FileHandle CreateNewLockedFile(FileHandle folder, const char* name) {
  if (name == nullptr || *name == 0) return -1;
  int fd = CreateExclusive(folder, name);
  if (fd >= 0 || errno != EEXIST) return fd;
  // Only a dump of the same name from the same millisecond can be there; it
  // is replaced once its writer is done, as a file opened for replacing
  // would be, but by removing the name: nothing is ever cut or written
  // through a link.
  if (!IsAbandonedFile(folder, name) || unlinkat(folder, name, 0) != 0) return -1;
  return CreateExclusive(folder, name);
}

bool RemoveEntry(FileHandle folder, const char* name) { return unlinkat(folder, name, 0) == 0; }

bool WriteFileAt(FileHandle fd, uint64_t offset, const void* data, size_t length) {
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

void CloseFile(FileHandle fd) {
  if (fd >= 0) close(fd);
}

}  // namespace platform
