// A file opened for appending: every write lands at the current end of the
// file, even while another process appends to the same file, so no size has
// to be read before a write. UTF-8 paths; child processes do not inherit
// the file. One thread at a time.
#pragma once
#include <cstddef>
#include <string>

#include "platform/Error.h"
#include "platform/OsTypes.h"

namespace platform {

class AppendFile {
 public:
  AppendFile() = default;
  ~AppendFile();  // closes, ignoring errors
  AppendFile(const AppendFile&) = delete;
  AppendFile& operator=(const AppendFile&) = delete;

  // Closes the file that is open, then opens `path` for reading and
  // appending, creating it (readable by all, as a log is) when it does not
  // exist and keeping its contents when it does. False with the reason in
  // *error when the earlier file cannot be closed or the open fails; no file
  // is open then.
  bool Open(const std::string& path, Error* error = nullptr);
  // The same for the file `name` of `folder`, where neither the folder's
  // last component nor the file may be a link, and the file must be a
  // regular one: a link planted under the file's name fails the open
  // (Unsafe) instead of leading the appends elsewhere.
  bool OpenInFolder(const std::string& folder, const std::string& name, Error* error = nullptr);
  // Closes the file that is open, then creates `path` anew for appending
  // (readable by all): a name taken by a file fails with AlreadyExists,
  // unless `replace`, which empties that file instead. Never follows a link
  // under the name and never opens anything but a regular file (Unsafe).
  // False with the reason in *error; no file is open then.
  bool Create(const std::string& path, bool replace, Error* error = nullptr);
  bool IsOpen() const { return handle_ != INVALID_FILE_HANDLE; }

  // Writes every byte at the end of the file: a short write goes on where
  // it stopped, an interrupted one is repeated. False with the reason in
  // *error when a write fails (the file stays open; some bytes may have
  // landed).
  bool Append(const void* data, size_t length, Error* error = nullptr);

  // False with the reason in *error when closing fails; the file is closed
  // either way. Closing a file that is not open succeeds.
  bool Close(Error* error = nullptr);

  // Test seam: each write system call is given at most `bytes` bytes (0
  // lifts the limit), so that tests see the short writes a full pipe, a
  // signal or a quota can cause. Process-wide.
  static void SetWriteChunkLimitForTest(size_t bytes);

 private:
  FileHandle handle_ = INVALID_FILE_HANDLE;
};

}  // namespace platform
