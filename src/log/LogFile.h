// LogFile: the one open log file of the writer, appended to in UTF-8 (the
// narrow encoding of this platform's log files, without a byte-order mark).
// Appended text is collected and written with one system call when the
// writer runs out of queued records or has collected COLLECT_LIMIT bytes,
// so that a busy writer does not pay a system call per line while an idle
// one leaves nothing unwritten. Writer thread only.
#pragma once
#include <cstddef>
#include <string>

#include "platform/AppendFile.h"

class LogFile {
 public:
  LogFile() = default;
  ~LogFile();  // writes what is collected, then closes
  LogFile(const LogFile&) = delete;
  LogFile& operator=(const LogFile&) = delete;

  // Writes out what is collected for the open file and closes it, then
  // opens `path` for appending (created when missing, contents kept),
  // refusing a link or anything but a regular file under its name and a
  // link as its folder.
  // False with the reason in *error when the earlier file
  // cannot be closed or `path` cannot be opened; no file is open then.
  bool Open(const std::wstring& path, platform::Error* error);
  bool IsOpen() const { return file_.IsOpen(); }
  const std::wstring& Path() const { return path_; }

  // Adds `text` (converted to UTF-8) to the collected bytes, and writes
  // them out when COLLECT_LIMIT is reached. Nothing when no file is open.
  // False when a write failed: the file is closed then and the collected
  // bytes are lost.
  bool Append(const std::wstring& text);

  // Writes out the collected bytes. True when there was nothing to write or
  // everything was written; on a failed write as Append.
  bool Flush();

  static constexpr size_t COLLECT_LIMIT = 64 * 1024;

 private:
  platform::AppendFile file_;
  std::wstring path_;
  std::string collected_;
};
