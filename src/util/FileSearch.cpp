/*
 * Picks files by extension from folder listings. Both entry points split the extension list into a
 * set and let SelectFiles part the entries into files and subfolders; FindFiles lists the folder
 * itself and can descend, while FindFilesAmong takes a ready listing and ignores the subfolders.
 * Matches are added to the caller's set, whose earlier contents stay.
 */
#include "util/FileSearch.h"

#include "platform/FileSystem.h"
#include "platform/Text.h"
#include "util/Paths.h"
#include "util/TextPieces.h"

namespace {

bool IsSeparator(wchar_t c) { return c == L'\\' || c == L'/'; }

bool EndsWithIgnoringCase(const std::wstring& name, const std::wstring& suffix) {
  if (suffix.size() > name.size()) return false;
  return ToLowerCopy(name.substr(name.size() - suffix.size())) == ToLowerCopy(suffix);
}

// The files among one folder's entries that the extension list selects
// (see FindFiles); plain subfolders go to `subfolders`.
void SelectFiles(const std::vector<platform::DirEntry>& entries, const std::set<std::wstring>& exts,
                 std::vector<std::wstring>& files, std::vector<std::wstring>& subfolders) {
  for (const platform::DirEntry& entry : entries) {
    std::wstring name = platform::Utf8ToWide(entry.name);
    // The pattern "*<ext>" with one extension, "*.*" (everything) otherwise.
    if (exts.size() == 1 && !EndsWithIgnoringCase(name, *exts.begin())) continue;
    // With one extension the test above has already run on folders too: for .log, a subfolder
    // named old is not searched, but one named old.log is.
    if (entry.plainDirectory) {
      subfolders.push_back(std::move(name));
      continue;
    }
    // The dot is part of the compared text, so with .log,.dmp the file a.log matches and a.LOG
    // does not.
    if (exts.size() > 1 && exts.count(GetFileExtension(name)) == 0) continue;
    files.push_back(std::move(name));
  }
}

}  // namespace

void FindFiles(const std::wstring& directory, const std::wstring& extensions, std::set<std::wstring>& found,
               bool fullPaths, bool recurse) {
  std::wstring folder = directory;
  if (folder.empty() || !IsSeparator(folder.back())) folder.push_back(L'/');
  std::set<std::wstring> exts = SplitToSet(extensions);
  if (exts.empty()) return;
  std::vector<platform::DirEntry> entries;
  if (!platform::ListDirectory(platform::WideToUtf8(folder), entries)) return;
  std::vector<std::wstring> files, subfolders;
  SelectFiles(entries, exts, files, subfolders);
  if (recurse) {
    for (const std::wstring& sub : subfolders) FindFiles(folder + sub, extensions, found, fullPaths, recurse);
  }
  // Without full paths, files of the same name in different subfolders become one entry.
  for (const std::wstring& name : files) found.insert(fullPaths ? folder + name : name);
}

void FindFilesAmong(const std::vector<platform::DirEntry>& entries, const std::wstring& extensions,
                    std::set<std::wstring>& found) {
  std::set<std::wstring> exts = SplitToSet(extensions);
  if (exts.empty()) return;
  std::vector<std::wstring> files, subfolders;
  SelectFiles(entries, exts, files, subfolders);
  found.insert(files.begin(), files.end());
}
