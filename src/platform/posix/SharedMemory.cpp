#include "platform/SharedMemory.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <vector>

#include "platform/posix/Futex.h"
#include "platform/posix/ObjectLock.h"
#include "platform/posix/PosixObjectName.h"

namespace platform::posix {
namespace {

int SetLock(int fd, uint64_t offset, short type) {
  struct flock fl{};
  fl.l_type = type;
  fl.l_whence = SEEK_SET;
  fl.l_start = static_cast<off_t>(offset);
  fl.l_len = 1;
  for (;;) {
    if (fcntl(fd, F_OFD_SETLK, &fl) == 0) return 0;
    if (errno != EINTR) return errno;
  }
}

}  // namespace

int LockByte(int fd, uint64_t offset, RangeLock kind, uint64_t deadlineMs) {
  // There is no timed wait for these locks: try, then sleep a little longer
  // each time (from 50 us, fair holders let go within microseconds, up to
  // 2 ms, so a long wait costs little processor time).
  long pauseNs = 50 * 1000;
  for (;;) {
    int rc = SetLock(fd, offset, kind == RangeLock::Exclusive ? F_WRLCK : F_RDLCK);
    if (rc != EAGAIN && rc != EACCES) return rc;
    if (MonotonicMs() >= deadlineMs) return EAGAIN;
    timespec ts{0, pauseNs};
    nanosleep(&ts, nullptr);
    if (pauseNs < 2 * 1000 * 1000) pauseNs *= 2;
  }
}

void UnlockByte(int fd, uint64_t offset) { SetLock(fd, offset, F_UNLCK); }

}  // namespace platform::posix

namespace platform {
namespace {

// How often an open is retried when it races with another process that
// creates, initialises or abandons the same object at the same moment.
constexpr int OPEN_ATTEMPTS = 200;

// The holders lock is an open-file-description lock on the first byte of the
// object itself: per open, not per process (so two opens in one process are
// two holders), released by the kernel when the holder dies, and converted
// between shared and exclusive atomically.
constexpr uint64_t HOLDERS_BYTE = 0;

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
int OpenOrCreate(const std::string& path, mode_t mode, bool readOnlyAllowed, bool mayCreate, uint64_t deadline,
                 bool& readOnly, int& error) {
  readOnly = false;
  if (path.empty()) {
    error = ENOENT;  // its folder is missing or not safe
    return -1;
  }
  for (int attempt = 0; attempt < OPEN_ATTEMPTS; ++attempt) {
    // O_NONBLOCK: a FIFO planted under the name must not hold the open.
    int fd = open(path.c_str(), O_RDWR | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
    if (fd >= 0) return fd;
    error = errno;
    if (error == EACCES) {
      if (readOnlyAllowed) {
        fd = open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
        if (fd >= 0) {
          readOnly = true;
          return fd;
        }
      }
      if (posix::MonotonicMs() >= deadline) return -1;
      // A creator may not have widened the mode past its umask yet.
      Pause();
      continue;
    }
    if (error != ENOENT || !mayCreate) return -1;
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

// 0 when the open file is a plain file that its name's scope allows:
// owned by this user, or for a machine-wide name by the administrator, who
// alone may write the machine's folder. A per-user name lies in a folder
// every user may write, where anyone could have made it first.
int CheckOwner(int fd, const std::wstring& name) {
  struct stat st{};
  if (fstat(fd, &st) != 0) return errno;
  if (!S_ISREG(st.st_mode)) return EACCES;
  if (st.st_uid == geteuid()) return 0;
  return IsMachineWideName(name) && st.st_uid == 0 ? 0 : EACCES;
}

}  // namespace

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

bool SharedMemory::Read(size_t offset, void* buffer, size_t length) const {
  if (handle_ == INVALID_FILE_HANDLE || offset + length > size_) return false;
  auto* out = static_cast<uint8_t*>(buffer);
  while (length > 0) {
    ssize_t n = pread(handle_, out, length, static_cast<off_t>(offset));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;  // cut short by another process
    out += n;
    offset += static_cast<size_t>(n);
    length -= static_cast<size_t>(n);
  }
  return true;
}

bool SharedMemory::Write(size_t offset, const void* buffer, size_t length) {
  if (handle_ == INVALID_FILE_HANDLE || readOnly_ || offset + length > size_) return false;
  auto* in = static_cast<const uint8_t*>(buffer);
  while (length > 0) {
    ssize_t n = pwrite(handle_, in, length, static_cast<off_t>(offset));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    in += n;
    offset += static_cast<size_t>(n);
    length -= static_cast<size_t>(n);
  }
  return true;
}

bool SharedMemory::OpenObject(const std::wstring& name, ObjectKind kind, size_t size, ObjectAccess access,
                              bool existingOnly, const Initialiser& initialise, const Validator& validate,
                              Error* failure) {
  Close();
  if (size == 0) return Fail(failure, SystemError(EINVAL), false);
  const uint64_t deadline = posix::MonotonicMs() + OBJECT_WAIT_LIMIT_MS;
  int error = 0;
  bool readOnly = false;
  int fd = OpenOrCreate(ObjectPath(name, kind), posix::FileModeOf(access),
                        access == ObjectAccess::EveryoneReads, !existingOnly, deadline, readOnly, error);
  if (fd < 0) return Fail(failure, SystemError(error), false);
  error = CheckOwner(fd, name);
  if (error != 0) {
    close(fd);
    return Fail(failure, SystemError(error), false);
  }
  // The bytes go through the descriptor (see Read): a copy is checked or
  // made here, and the mapping is only an address for futex waits.
  std::vector<uint8_t> bytes(size);
  for (int attempt = 0; attempt < OPEN_ATTEMPTS; ++attempt) {
    // A reader cannot start an object afresh: it only shares.
    int rc = readOnly ? EAGAIN : posix::LockByte(fd, HOLDERS_BYTE, posix::RangeLock::Exclusive, 0);
    if (rc == 0 && existingOnly) {
      // Nobody holds it: it is gone, whatever file is left behind.
      error = ENOENT;
      break;
    }
    if (rc == 0) {
      // Nobody else holds the object: start it afresh.
      std::fill(bytes.begin(), bytes.end(), 0);
      if (initialise && !initialise(bytes.data(), size)) {
        error = EINVAL;
        break;
      }
      void* data = MAP_FAILED;
      handle_ = fd;
      size_ = size;
      if (ftruncate(fd, 0) == 0 && ftruncate(fd, static_cast<off_t>(size)) == 0 && Write(0, bytes.data(), size)) {
        data = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
      }
      error = data == MAP_FAILED ? (errno != 0 ? errno : EIO) : 0;
      if (error != 0) {
        handle_ = INVALID_FILE_HANDLE;
        size_ = 0;
        break;
      }
      // Atomic downgrade: no other opener slips in between.
      posix::LockByte(fd, HOLDERS_BYTE, posix::RangeLock::Shared, 0);
      data_ = data;
      created_ = true;
      return true;
    }
    if (rc != EAGAIN) {
      error = rc;
      break;
    }
    // Held by others: wait until any initialiser is done, then share.
    rc = posix::LockByte(fd, HOLDERS_BYTE, posix::RangeLock::Shared, deadline);
    if (rc != 0) {
      error = rc == EAGAIN ? EBUSY : rc;
      break;
    }
    handle_ = fd;
    size_ = size;
    const bool complete = Read(0, bytes.data(), size);
    handle_ = INVALID_FILE_HANDLE;
    size_ = 0;
    if (!complete || (validate && !validate(bytes.data(), size))) {
      // Its initialiser died before it was done, or it is no object of ours.
      posix::UnlockByte(fd, HOLDERS_BYTE);
      error = EINVAL;
      if (posix::MonotonicMs() >= deadline) break;
      Pause();
      continue;
    }
    void* data = mmap(nullptr, size, readOnly ? PROT_READ : PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    if (data == MAP_FAILED) {
      error = errno;
      break;
    }
    handle_ = fd;
    data_ = data;
    size_ = size;
    created_ = false;
    readOnly_ = readOnly;
    return true;
  }
  close(fd);
  return Fail(failure, SystemError(error != 0 ? error : EAGAIN), false);
}

}  // namespace platform
