/*
 * Wraps a C stdio stream, held in file_ as an untyped pointer, but opens the descriptor itself so
 * that it controls the flags and can check the file type. Open sets file_ only after every check
 * has passed; Size, Seek, Read and Write then share that stream's one position. Failures return
 * false or -1, with the cause in *error when the caller gave one. Without an open stream the calls
 * report EBADF, except Close, which succeeds.
 */
#include "platform/FileStream.h"

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

namespace platform {

namespace {
FILE* AsFile(void* f) { return static_cast<FILE*>(f); }
}  // namespace

bool FileStream::Open(const std::string& path, const char* mode, Error* error) {
  Drop();
  int flags = O_CLOEXEC;
  const bool read = strcmp(mode, "rb") == 0;
  if (read) flags |= O_RDONLY | O_NONBLOCK;  // a FIFO must not block the open
  else if (strcmp(mode, "wb") == 0) flags |= O_WRONLY | O_CREAT | O_TRUNC;
  else if (strcmp(mode, "ab") == 0) flags |= O_WRONLY | O_CREAT | O_APPEND;
  else {
    if (error != nullptr) *error = SystemError(EINVAL);
    return false;
  }
  int fd = ::open(path.c_str(), flags, 0644);
  if (fd < 0) {
    if (error != nullptr) *error = SystemError(errno);
    return false;
  }
  if (read) {
    // Only regular files are read: a FIFO or a device could block or never end.
    struct stat st{};
    int bad = 0;
    if (fstat(fd, &st) != 0) bad = errno;
    else if (S_ISDIR(st.st_mode)) bad = EISDIR;
    else if (!S_ISREG(st.st_mode)) bad = EINVAL;
    // O_NONBLOCK served the open alone; it is cleared before stdio takes the descriptor.
    if (bad == 0 && fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK) != 0) bad = errno;
    if (bad != 0) {
      ::close(fd);
      if (error != nullptr) *error = SystemError(bad);
      return false;
    }
  }
  FILE* f = fdopen(fd, mode);
  if (f == nullptr) {
    // Saved first, because close may overwrite errno.
    int e = errno;
    ::close(fd);
    if (error != nullptr) *error = SystemError(e);
    return false;
  }
  file_ = f;
  return true;
}

// Measures by seeking to the end, then goes back to offset 0, so the caller's earlier position is
// lost.
int64_t FileStream::Size(Error* error) {
  if (file_ == nullptr) {
    if (error != nullptr) *error = SystemError(EBADF);
    return -1;
  }
  FILE* f = AsFile(file_);
  if (fseeko(f, 0, SEEK_END) != 0) {
    if (error != nullptr) *error = SystemError(errno);
    return -1;
  }
  off_t size = ftello(f);
  if (size < 0 || fseeko(f, 0, SEEK_SET) != 0) {
    if (error != nullptr) *error = SystemError(errno);
    return -1;
  }
  return static_cast<int64_t>(size);
}

bool FileStream::Seek(int64_t offset, Error* error) {
  if (file_ == nullptr || fseeko(AsFile(file_), static_cast<off_t>(offset), SEEK_SET) != 0) {
    if (error != nullptr) *error = SystemError(file_ == nullptr ? EBADF : errno);
    return false;
  }
  return true;
}

int64_t FileStream::Read(void* buffer, size_t length, Error* error) {
  if (file_ == nullptr) {
    if (error != nullptr) *error = SystemError(EBADF);
    return -1;
  }
  FILE* f = AsFile(file_);
  size_t got = fread(buffer, 1, length, f);
  // A short count without ferror is the end of the file: with 10 bytes left, a length of 64
  // returns 10 and the next call 0.
  if (got < length && ferror(f)) {
    if (error != nullptr) *error = SystemError(errno != 0 ? errno : EIO);
    clearerr(f);
    return -1;
  }
  return static_cast<int64_t>(got);
}

bool FileStream::Write(const void* data, size_t length, Error* error) {
  if (file_ == nullptr) {
    if (error != nullptr) *error = SystemError(EBADF);
    return false;
  }
  // fwrite may only fill the stdio buffer, so a full disk can first show up in Close.
  if (length > 0 && fwrite(data, 1, length, AsFile(file_)) != length) {
    if (error != nullptr) *error = SystemError(errno != 0 ? errno : EIO);
    return false;
  }
  return true;
}

bool FileStream::Close(Error* error) {
  if (file_ == nullptr) return true;
  FILE* f = AsFile(file_);
  // Cleared before fclose, since the stream is gone even when fclose fails; a second Close must
  // not touch it.
  file_ = nullptr;
  if (fclose(f) != 0) {
    if (error != nullptr) *error = SystemError(errno);
    return false;
  }
  return true;
}

}  // namespace platform
