// Files, folders and memory for code that may run inside a fault handler
// (the crash dump writer): plain system calls, no heap, no locks. Child
// processes inherit none of the files. Folders and files are reached
// through an open folder and never through a link: a link planted where a
// folder or a file is expected makes the call fail instead of reaching
// elsewhere. Any thread, including a fault handler.
#pragma once
#include <cstddef>
#include <cstdint>

#include "platform/Error.h"
#include "platform/OsTypes.h"

namespace platform {

// Memory outside the heap: zeroed, pages taken from the system only when
// first touched. Null on failure. The caller owns it until ReleaseMemory.
void* ReserveMemory(size_t bytes);
void ReleaseMemory(void* memory, size_t bytes);

// Opens the folder `path` (UTF-8) for use with the calls below; its last
// component must be a folder itself, not a link to one. The folder (owned
// by the caller, see CloseFile), or INVALID_FILE_HANDLE with the reason in
// *error.
FileHandle OpenFolder(const char* path, Error* error = nullptr);

// Creates the folder `name` (one component) inside the folder `parent` if it
// is missing (readable by all, only the owner adds or removes entries), then
// opens it as OpenFolder does. The folder, or INVALID_FILE_HANDLE with the
// reason in *error: the creation's when the creation failed (AlreadyExists
// when something that is not a folder, or a link, holds the name), else the
// opening's. On Windows the folder is made with a protected access list
// (LocalSystem, Administrators and this process's user every right, Users
// reading and listing), and a folder already there is used only when
// LocalSystem, the Administrators or this process's user owns it: another
// owner's is refused as Unsafe (its code the name's being taken).
FileHandle OpenOrMakeSubfolder(FileHandle parent, const char* name, Error* error);

// Creates the new file `name` inside `folder` for writing, private to this
// user (a dump holds the process's memory), and takes an exclusive lock on
// it that marks it as being written. Never opens an existing file for
// writing and never follows a link: when the name is taken by a file that
// nobody is writing (no lock), that name is removed and the file created
// afresh; when it is taken by a file being written, by a link or by
// anything else, INVALID_FILE_HANDLE. The file is owned by the caller (see
// CloseFile).
FileHandle CreateNewLockedFile(FileHandle folder, const char* name);

// Removes the entry `name` of `folder` (a link itself, never its target).
// False when it cannot be removed (a folder, say).
bool RemoveEntry(FileHandle folder, const char* name);

// Writes all of data at offset. False on any failure.
bool WriteFileAt(FileHandle file, uint64_t offset, const void* data, size_t length);

// Closes the file or folder (and with it the lock).
void CloseFile(FileHandle file);

}  // namespace platform
