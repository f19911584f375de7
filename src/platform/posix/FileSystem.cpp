/*
 * Answers questions about paths, lists folders, and reads and writes whole files through plain
 * descriptors. The listings share ReadEntries and differ in whether links are followed. The
 * writers differ in strength: WriteWholeFile overwrites in place, WriteNewFileSynced refuses an
 * existing name and flushes, and ReplaceFileIn flushes a temporary file and renames it over the
 * target. Syncing a file does not cover its folder's entry, which is what SyncFolder flushes.
 */
#include "platform/FileSystem.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/SafeIo.h"

namespace platform {

bool Exists(const std::string& path) {
  struct stat st{};
  return !path.empty() && stat(path.c_str(), &st) == 0;
}

bool IsDirectory(const std::string& path) {
  struct stat st{};
  return !path.empty() && stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool IsRegularFile(const std::string& path) {
  struct stat st{};
  return !path.empty() && stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

Error MakeDirectory(const std::string& path) {
  // 0777 before the umask: the process's defaults decide who else may look.
  if (mkdir(path.c_str(), 0777) == 0) return Error();
  return SystemErrorNow();
}

namespace {

// Reads every entry of an open folder but "." and "..", and closes it.
// `statAt` answers what the name stands for (following links or not, as the
// caller wants).
template <typename StatAt>
void ReadEntries(DIR* d, std::vector<DirEntry>& out, StatAt statAt) {
  while (dirent* e = readdir(d)) {
    std::string name = e->d_name;
    if (name == "." || name == "..") continue;
    DirEntry entry;
    entry.name = name;
    struct stat st{};
    // A name whose stat fails, such as a dangling link when links are followed, is still listed,
    // just not marked as a directory here.
    if (statAt(name, st) && S_ISDIR(st.st_mode)) {
      entry.isDirectory = true;
      // Needs a name without a leading dot and the owner's write bit: "src" with mode 0755
      // qualifies, ".git" or a folder with mode 0555 does not.
      entry.plainDirectory = name[0] != '.' && (st.st_mode & S_IWUSR) != 0;
    }
    out.push_back(std::move(entry));
  }
  closedir(d);
}

}  // namespace

// Appends to out without clearing it. stat follows links, so a link to a folder is listed as a
// directory.
bool ListDirectory(const std::string& dir, std::vector<DirEntry>& out) {
  DIR* d = opendir(dir.empty() ? "." : dir.c_str());
  if (d == nullptr) return false;
  std::string base = dir;
  // "var" becomes "var/", while an empty dir stays empty, so names resolve against the current
  // directory just as opendir(".") does.
  if (!base.empty() && base.back() != '/') base.push_back('/');
  ReadEntries(d, out, [&](const std::string& name, struct stat& st) { return stat((base + name).c_str(), &st) == 0; });
  return true;
}

bool ListFolder(FileHandle folder, std::vector<DirEntry>& out) {
  // fdopendir takes the descriptor over: give it a copy of the caller's.
  int copy = fcntl(folder, F_DUPFD_CLOEXEC, 0);
  if (copy < 0) return false;
  DIR* d = fdopendir(copy);
  if (d == nullptr) {
    close(copy);
    return false;
  }
  rewinddir(d);  // the copy shares its position with the caller's descriptor
  ReadEntries(d, out, [&](const std::string& name, struct stat& st) {
    // Relative to the caller's descriptor, so the answer holds even if the folder is renamed
    // meanwhile; a link to a folder is not a directory here.
    return fstatat(folder, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0;
  });
  return true;
}

bool RemoveFile(const std::string& path) { return unlink(path.c_str()) == 0; }

// A failed read leaves the part read so far in out, so callers must check the result before using
// it.
bool ReadWholeFile(const std::string& path, std::string& out, Error* error) {
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    if (error) *error = SystemError(errno);
    return false;
  }
  struct stat st{};
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    int e = S_ISDIR(st.st_mode) ? EISDIR : errno;
    close(fd);
    if (error) *error = SystemError(e);
    return false;
  }
  out.clear();
  // Only a size hint: the loop below runs until read returns 0, so a file that grows meanwhile is
  // still read to its end.
  out.reserve(static_cast<size_t>(st.st_size));
  char buf[65536];
  for (;;) {
    ssize_t n = read(fd, buf, sizeof(buf));
    if (n < 0) {
      if (errno == EINTR) continue;
      int e = errno;
      close(fd);
      if (error) *error = SystemError(e);
      return false;
    }
    if (n == 0) break;
    out.append(buf, static_cast<size_t>(n));
  }
  close(fd);
  return true;
}

namespace {

// The errno for a folder or file that `owner` alone could not have made.
int OwnedByAlone(int fd, uid_t owner, mode_t allowed, bool folder) {
  struct stat st{};
  if (fstat(fd, &st) != 0) return errno;
  if (folder ? !S_ISDIR(st.st_mode) : !S_ISREG(st.st_mode)) return folder ? ENOTDIR : EINVAL;
  // Permission bits outside allowed are refused: mode 0775 against allowed 0755 leaves 0020, the
  // group's write bit, and gives EACCES. Bits above 0777, such as the sticky bit, are not looked
  // at.
  if (st.st_uid != owner || (st.st_mode & 0777 & ~allowed) != 0) return EACCES;
  return 0;
}

}  // namespace

// Checks the opened folder first, then opens the file relative to that same descriptor, so
// swapping the path in between cannot change which folder was checked. From there e carries the
// first failure past the later steps to one common cleanup.
bool ReadOwnedFile(const std::string& folder, const std::string& name, uint32_t owner, uint32_t folderMode,
                   size_t limit, std::string& out, Error* error) {
  Error folderError;
  const int dir = OpenFolder(folder.c_str(), &folderError);
  if (dir < 0) return Fail(error, folderError, false);
  int e = OwnedByAlone(dir, owner, folderMode, true);
  // O_NONBLOCK: a FIFO's open would wait for a writer.
  const int fd = e != 0 ? -1 : openat(dir, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (e == 0 && fd < 0) e = errno;
  close(dir);
  // With 0777 allowed no permission bit can fail, so the file is judged by its type and owner
  // alone.
  if (e == 0) e = OwnedByAlone(fd, owner, 0777, false);
  struct stat st{};
  if (e == 0 && fstat(fd, &st) != 0) e = errno;
  // Refuses a file already too large before the buffer is allocated.
  if (e == 0 && static_cast<uint64_t>(st.st_size) > limit) e = EFBIG;
  out.clear();
  if (e == 0) {
    // One byte more than allowed: a file that grew since the fstat is
    // refused as well.
    out.resize(limit + 1);
    size_t got = 0;
    while (got < out.size()) {
      ssize_t n = read(fd, &out[got], out.size() - got);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) e = errno;
      if (n <= 0) break;
      got += static_cast<size_t>(n);
    }
    out.resize(got);
    // With a limit of 100 the buffer holds 101 bytes: got of 100 passes, 101 means the file is too
    // long.
    if (e == 0 && got > limit) e = EFBIG;
  }
  if (fd >= 0) close(fd);
  if (e != 0) {
    out.clear();
    return Fail(error, SystemError(e), false);
  }
  return true;
}

// Truncates the existing file first and does not flush to disk, so a failure midway leaves a
// partial file under the real name.
bool WriteWholeFile(const std::string& path, const std::string& data, Error* error) {
  int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) {
    if (error) *error = SystemError(errno);
    return false;
  }
  size_t done = 0;
  while (done < data.size()) {
    ssize_t n = write(fd, data.data() + done, data.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      int e = errno;
      close(fd);
      if (error) *error = SystemError(e);
      return false;
    }
    done += static_cast<size_t>(n);
  }
  if (close(fd) != 0) {
    if (error) *error = SystemError(errno);
    return false;
  }
  return true;
}

namespace {

// Writes all of `data` to the new file `fd`, flushes and closes it: 0 or
// the errno of the first failure.
int WriteSyncedAndClose(int fd, const std::string& data) {
  int failure = 0;
  size_t done = 0;
  while (done < data.size() && failure == 0) {
    ssize_t n = write(fd, data.data() + done, data.size() - done);
    // An interrupted write sets neither failure nor done, so the loop simply tries the same bytes
    // again.
    if (n < 0 && errno != EINTR) failure = errno;
    if (n > 0) done += static_cast<size_t>(n);
  }
  if (failure == 0 && fsync(fd) != 0) failure = errno;
  // Closes on every path, so callers must not close fd again; a close error counts only when
  // nothing failed earlier.
  if (close(fd) != 0 && failure == 0) failure = errno;
  return failure;
}

}  // namespace

bool WriteNewFileSynced(const std::string& path, const std::string& data, Error* error) {
  int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY, 0644);
  if (fd < 0) {
    if (error) *error = SystemError(errno);
    return false;
  }
  if (int failure = WriteSyncedAndClose(fd, data); failure != 0) {
    // O_EXCL proved that this call created the file, so removing the partial one cannot delete
    // somebody's earlier file.
    unlink(path.c_str());
    if (error) *error = SystemError(failure);
    return false;
  }
  return true;
}

bool ReplaceFileIn(FileHandle folder, const std::string& name, const std::string& tempName, const std::string& data,
                   Error* error) {
  // A slash would let a name lead out of the folder, so both must be single components.
  if (folder < 0 || name.empty() || tempName.empty() || name.find('/') != std::string::npos ||
      tempName.find('/') != std::string::npos) {
    return Fail(error, ErrorOf(ErrorKind::Invalid), false);
  }
  // Clears a temporary file left by an interrupted run, which would otherwise make the O_EXCL open
  // fail with EEXIST.
  unlinkat(folder, tempName.c_str(), 0);
  int fd = openat(folder, tempName.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY, 0644);
  if (fd < 0) return Fail(error, SystemError(errno), false);
  // Readable by all whatever the umask: vrctl of any user reads it.
  int failure = fchmod(fd, 0644) == 0 ? 0 : errno;
  // Closed here only because WriteSyncedAndClose, which closes it otherwise, is skipped after a
  // failed fchmod.
  if (failure != 0) close(fd);
  if (failure == 0) failure = WriteSyncedAndClose(fd, data);
  // The rename comes after the flush and swaps the name in one step: readers see the old content
  // or the complete new one.
  if (failure == 0 && renameat(folder, tempName.c_str(), folder, name.c_str()) != 0) failure = errno;
  if (failure != 0) {
    unlinkat(folder, tempName.c_str(), 0);
    return Fail(error, SystemError(failure), false);
  }
  return true;
}

bool SyncFolder(const std::string& path, Error* error) {
  int fd = open(path.empty() ? "." : path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) {
    if (error) *error = SystemError(errno);
    return false;
  }
  int failure = fsync(fd) == 0 ? 0 : errno;
  close(fd);
  if (failure != 0) {
    if (error) *error = SystemError(failure);
    return false;
  }
  return true;
}

}  // namespace platform
