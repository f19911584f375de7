// Finding files by extension in a folder, as the service prunes its log
// files and crash dumps. Any thread.
#pragma once
#include <set>
#include <string>
#include <vector>

#include "platform/DirEntry.h"

// Adds the files of directory whose extension is in the comma-separated
// list to found (full paths or names; searched recursively on request).
// With one extension it matches as a wildcard would, ignoring letter case;
// with several, GetFileExtension must be one of them exactly. Names are kept
// as they are on disk: the file system is case-sensitive on Linux.
void FindFiles(const std::wstring& directory, const std::wstring& extensions, std::set<std::wstring>& found,
               bool fullPaths, bool recurse);

// FindFiles' choice among the entries of one folder already listed (such as
// platform::ListFolder's listing of a folder opened without following
// links, where a link is a file by its own name): the names (not paths) of
// its matching files; no subfolder is searched.
void FindFilesAmong(const std::vector<platform::DirEntry>& entries, const std::wstring& extensions,
                    std::set<std::wstring>& found);
