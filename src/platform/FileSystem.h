// Files and folders, UTF-8 paths. Child processes inherit none of the files
// opened here. Failures are described in an optional Error (Error.h).
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "platform/DirEntry.h"
#include "platform/Error.h"
#include "platform/OsTypes.h"

namespace platform {

bool Exists(const std::string& path);
bool IsDirectory(const std::string& path);
bool IsRegularFile(const std::string& path);

// Creates one folder, with the access the process's defaults give new
// folders. ok() on success; AlreadyExists when the name is taken.
Error MakeDirectory(const std::string& path);

// Lists a folder's entries other than "." and "..". False when it cannot be
// opened.
bool ListDirectory(const std::string& dir, std::vector<DirEntry>& out);

// The same for a folder opened with OpenFolder (SafeIo.h); the entries are
// looked at without following links (a link is listed as a file). The
// folder stays open and owned by the caller.
bool ListFolder(FileHandle folder, std::vector<DirEntry>& out);

bool RemoveFile(const std::string& path);

// Reads a whole regular file. False with the reason in *error on failure.
bool ReadWholeFile(const std::string& path, std::string& out, Error* error = nullptr);

// Reads the file `name` of `folder` only when nobody but `owner` (a user id)
// could have put it there or changed it: the folder is a folder itself (not
// a link), owned by `owner` and open to others no further than the mode
// bits `folderMode` (0755: nobody else writes; 0700: nobody else enters);
// the file is a regular file, not a link, owned by `owner` and at most
// `limit` bytes. A FIFO or device is never waited on, and nothing is read
// of a file that is too large. False with the reason in *error: NotFound,
// Unsafe (a link), NotAFolder, AccessDenied (another owner, a folder open to
// others), Invalid (not a regular file), TooLarge. On Windows the mode is
// not looked at (the folder's access list decides); owner 0 stands for the
// administration (LocalSystem, Administrators), whose folder must be owned
// by it, and a user's own folder is taken as its profile's access list
// keeps it. Any thread.
bool ReadOwnedFile(const std::string& folder, const std::string& name, uint32_t owner, uint32_t folderMode,
                   size_t limit, std::string& out, Error* error = nullptr);

// Writes a whole file (created readable by all, or truncated). False with
// the reason in *error.
bool WriteWholeFile(const std::string& path, const std::string& data, Error* error = nullptr);

// Creates the new file `path` (readable by all) with `data` and flushes it
// to the disk before answering. Never opens an existing file or follows a
// link: a taken name fails with AlreadyExists. On a failure after the
// creation the file is removed again. False with the reason in *error.
bool WriteNewFileSynced(const std::string& path, const std::string& data, Error* error = nullptr);

// Replaces the file `name` of the open folder `folder` (OpenFolder,
// SafeIo.h) with one holding `data`, so that a reader finds the old file or
// the whole new one, never a part or none: the bytes go to the new file
// `tempName` of the folder (readable by all; one left by a writer that
// ended half way is removed first), are flushed to the disk, and that file
// is renamed over `name` in one step. Every entry is reached through the
// folder's handle, never through a path resolved again or a link. False
// with the reason in *error; the temporary file is then removed. Any
// thread; one writer per name.
bool ReplaceFileIn(FileHandle folder, const std::string& name, const std::string& tempName, const std::string& data,
                   Error* error = nullptr);

// Flushes a folder's entries (a rename or creation in it) to the disk.
// False with the reason in *error.
bool SyncFolder(const std::string& path, Error* error = nullptr);

}  // namespace platform
