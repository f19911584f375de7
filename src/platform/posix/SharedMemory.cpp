#include "platform/SharedMemory.h"

#include <errno.h>
#include <fcntl.h>
#include <sched.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include "platform/LastError.h"
#include "platform/posix/PosixObjectName.h"

namespace platform {
namespace {

// How often an open is retried when it races with another process that
// creates, initialises or abandons the same object at the same moment.
constexpr int OPEN_ATTEMPTS = 200;

// The holders lock is an open-file-description lock on the first byte of the
// object itself: per open, not per process (so two opens in one process are
// two holders), released by the kernel when the holder dies, and converted
// between shared and exclusive atomically.
int HoldersLock(int fd, short type, bool wait) {
  struct flock fl{};
  fl.l_type = type;
  fl.l_whence = SEEK_SET;
  fl.l_start = 0;
  fl.l_len = 1;
  for (;;) {
    if (fcntl(fd, wait ? F_OFD_SETLKW : F_OFD_SETLK, &fl) == 0) return 0;
    if (errno != EINTR) return errno;
  }
}

void Pause() {
  // Another process is between creating an object and setting its mode, or
  // between abandoning and re-initialising it: give it the processor.
  timespec ts{0, 200 * 1000};
  nanosleep(&ts, nullptr);
}

// Opens an existing object, or creates it: never O_CREAT on an object that
// exists, so that the protected_regular rule cannot refuse it. Never through
// a link. An object that this process may only read is opened for reading
// when `readOnlyAllowed`.
int OpenOrCreate(const std::string& path, mode_t mode, bool readOnlyAllowed, bool& readOnly, int& error) {
  readOnly = false;
  if (path.empty()) {
    error = ENOENT;  // its folder is missing or not safe
    return -1;
  }
  for (int attempt = 0; attempt < OPEN_ATTEMPTS; ++attempt) {
    int fd = open(path.c_str(), O_RDWR | O_NOFOLLOW | O_CLOEXEC);
    if (fd >= 0) return fd;
    error = errno;
    if (error == EACCES) {
      if (readOnlyAllowed) {
        fd = open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
        if (fd >= 0) {
          readOnly = true;
          return fd;
        }
      }
      // A creator may not have widened the mode past its umask yet.
      Pause();
      continue;
    }
    if (error != ENOENT) return -1;
    fd = open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
    if (fd >= 0) {
      if (fchmod(fd, mode) != 0) {
        error = errno;
        close(fd);
        return -1;
      }
      return fd;
    }
    error = errno;
    if (error != EEXIST) return -1;
    // Created by someone else in between: open it.
  }
  return -1;
}

}  // namespace

SharedMemory::~SharedMemory() { Close(); }

void SharedMemory::Close() {
  // Unmap before the holders lock goes, so that a fresh opener never resets
  // bytes that are still mapped here.
  if (data_ != nullptr) munmap(data_, size_);
  data_ = nullptr;
  size_ = 0;
  if (handle_ != INVALID_FILE_HANDLE) close(handle_);
  handle_ = INVALID_FILE_HANDLE;
  created_ = false;
  readOnly_ = false;
}

bool SharedMemory::Intact() const {
  if (handle_ == INVALID_FILE_HANDLE) return false;
  struct stat st{};
  return fstat(handle_, &st) == 0 && st.st_size >= static_cast<off_t>(size_);
}

bool SharedMemory::Open(const std::wstring& name, ObjectKind kind, size_t size, ObjectAccess access,
                        const Initialiser& initialise, const Validator& validate, Error* failure) {
  Close();
  if (size == 0) return Fail(failure, SystemError(EINVAL), false);
  int error = 0;
  bool readOnly = false;
  int fd = OpenOrCreate(ObjectPath(name, kind), posix::FileModeOf(access), access == ObjectAccess::EveryoneReads,
                        readOnly, error);
  if (fd < 0) return Fail(failure, SystemError(error), false);

  for (int attempt = 0; attempt < OPEN_ATTEMPTS; ++attempt) {
    // A reader cannot start an object afresh: it only shares.
    int rc = readOnly ? EAGAIN : HoldersLock(fd, F_WRLCK, false);
    if (rc == 0) {
      // Nobody else holds the object: start it afresh.
      void* data = MAP_FAILED;
      if (ftruncate(fd, 0) == 0 && ftruncate(fd, static_cast<off_t>(size)) == 0) {
        data = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
      }
      error = data == MAP_FAILED ? errno : 0;
      if (data != MAP_FAILED && initialise && !initialise(data, size)) error = EINVAL;
      if (error != 0) {
        if (data != MAP_FAILED) munmap(data, size);
        close(fd);
        return Fail(failure, SystemError(error), false);
      }
      // Atomic downgrade: no other opener slips in between.
      HoldersLock(fd, F_RDLCK, false);
      handle_ = fd;
      data_ = data;
      size_ = size;
      created_ = true;
      SetLastError(0);
      return true;
    }
    if (rc != EAGAIN && rc != EACCES) {
      error = rc;
      break;
    }
    // Held by others: wait until any initialiser is done, then share.
    rc = HoldersLock(fd, F_RDLCK, true);
    if (rc != 0) {
      error = rc;
      break;
    }
    struct stat st{};
    if (fstat(fd, &st) != 0) {
      error = errno;
      break;
    }
    if (st.st_size < static_cast<off_t>(size)) {
      // Its initialiser died before sizing it, or it is no object of ours.
      HoldersLock(fd, F_UNLCK, false);
      error = EINVAL;
      Pause();
      continue;
    }
    void* data = mmap(nullptr, size, readOnly ? PROT_READ : PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    if (data == MAP_FAILED) {
      error = errno;
      break;
    }
    if (validate && !validate(data, size)) {
      munmap(data, size);
      HoldersLock(fd, F_UNLCK, false);
      error = EINVAL;
      Pause();
      continue;
    }
    handle_ = fd;
    data_ = data;
    size_ = size;
    created_ = false;
    readOnly_ = readOnly;
    SetLastError(ERROR_ALREADY_EXISTS_CODE);
    return true;
  }
  close(fd);
  return Fail(failure, SystemError(error != 0 ? error : EAGAIN), false);
}

}  // namespace platform
