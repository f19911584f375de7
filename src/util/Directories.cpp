/*
 * Walks up from the wanted path to the nearest existing folder, collecting the missing ones, then
 * creates them from the outermost inward and stops at the first failure.
 */
#include "util/Directories.h"

#include <vector>

#include "platform/FileSystem.h"
#include "platform/Text.h"
#include "util/DebugOutput.h"

namespace {

size_t LastSeparator(const std::wstring& path) { return path.find_last_of(L"\\/"); }

std::string ToNarrowPath(const std::wstring& path) { return platform::WideToUtf8(path); }

}  // namespace

bool CreateDirectoryPath(const std::wstring& path) {
  if (path.empty()) return false;
  if (platform::Exists(ToNarrowPath(path))) return true;
  // One or two characters, such as C:, count as done and nothing is created.
  if (path.size() <= 2) return true;
  std::vector<std::wstring> missing;
  // For a/b/c.txt the end is 3, so a/b is checked first and then a; without a separator the whole
  // path is taken as the folder.
  size_t end = LastSeparator(path);
  if (end == std::wstring::npos) end = path.size();
  while (end != std::wstring::npos && end > 0) {
    std::wstring prefix = path.substr(0, end);
    if (platform::IsDirectory(ToNarrowPath(prefix))) break;
    missing.push_back(prefix);
    if (prefix.size() <= 2) break;  // a drive name such as C:
    end = prefix.find_last_of(L"\\/");
  }
  for (auto it = missing.rbegin(); it != missing.rend(); ++it) {
    const platform::Error err = platform::MakeDirectory(ToNarrowPath(*it));
    // Another creator may have won the race; a file of that name is a failure.
    if (!err.ok() && !(err.kind() == platform::ErrorKind::AlreadyExists && platform::IsDirectory(ToNarrowPath(*it)))) {
      OutputDebugFormat(COMUTIL_FMT_CREATEDIR, COMUTIL_SOURCE, COMUTIL_LINE_CREATEDIR, it->c_str(),
                        static_cast<unsigned>(err.code()));
      return false;
    }
  }
  return true;
}
