#include "log/LogFile.h"

#include "platform/AnsiText.h"
#include "platform/Text.h"

LogFile::~LogFile() {
  Flush();
  file_.Close();
}

bool LogFile::Open(const std::wstring& path, platform::Error* error) {
  Flush();
  collected_.clear();
  path_ = path;
  if (!file_.Close(error)) return false;
  // Reached through its folder, never through a link planted under the
  // day's name: the writer runs as root and appends wherever the name leads.
  const std::string narrow = platform::WideToUtf8(path);
  const size_t slash = narrow.find_last_of("/\\");
  if (slash == std::string::npos) return file_.OpenInFolder(".", narrow, error);
  return file_.OpenInFolder(slash == 0 ? narrow.substr(0, 1) : narrow.substr(0, slash), narrow.substr(slash + 1), error);
}

bool LogFile::Append(const std::wstring& text) {
  if (!file_.IsOpen()) return false;
  // Converted in place, whole, to the system's ANSI code page: a zero
  // character inside a message must not cut off the rest of the line and
  // its line end.
  platform::AppendAnsi(text, collected_);
  if (collected_.size() >= COLLECT_LIMIT) return Flush();
  return true;
}

bool LogFile::Flush() {
  if (collected_.empty()) return true;
  if (!file_.IsOpen()) {
    collected_.clear();
    return false;
  }
  bool written = file_.Append(collected_.data(), collected_.size());
  collected_.clear();
  if (!written) {
    // The rest of this date's lines are dropped until the date changes.
    file_.Close();
    return false;
  }
  return true;
}
