// Files and folders, UTF-8 paths. Every descriptor is opened close-on-exec.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

namespace platform {

bool Exists(const std::string& path);
bool IsDirectory(const std::string& path);
bool IsRegularFile(const std::string& path);

// Creates one folder (mode 0777 before umask). 0 on success or errno.
int MakeDirectory(const std::string& path);

struct DirEntry {
  std::string name;
  bool isDirectory = false;
  // A folder with no further attribute: on Linux, a folder that is not
  // hidden (leading dot) and is writable by its owner.
  bool plainDirectory = false;
};

// Lists a folder's entries other than "." and "..". False when it cannot be
// opened.
bool ListDirectory(const std::string& dir, std::vector<DirEntry>& out);

// The same for a folder opened with OpenFolder (SafeIo.h); the entries are
// looked at without following links (a link is listed as a file). The
// descriptor stays open and owned by the caller.
bool ListFolder(int folder, std::vector<DirEntry>& out);

bool RemoveFile(const std::string& path);

// Reads a whole regular file. False with errno in *error on failure.
bool ReadWholeFile(const std::string& path, std::string& out, int* error = nullptr);

// Writes a whole file (created or truncated, mode 0644). False with errno.
bool WriteWholeFile(const std::string& path, const std::string& data, int* error = nullptr);

// Creates the new file `path` (mode 0644) with `data` and flushes it to the
// disk before answering. Never opens an existing file or follows a link: a
// taken name fails with EEXIST. On a failure after the creation the file is
// removed again. False with errno in *error.
bool WriteNewFileSynced(const std::string& path, const std::string& data, int* error = nullptr);

// Flushes a folder's entries (a rename or creation in it) to the disk.
// False with errno in *error.
bool SyncFolder(const std::string& path, int* error = nullptr);

}  // namespace platform
