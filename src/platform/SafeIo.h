// Files, folders and memory for code that may run inside a fault handler
// (the crash dump writer): plain system calls, no heap, no locks. Every
// descriptor is close-on-exec. Folders and files are reached through an open
// folder descriptor and never through a link: a link planted where a folder
// or a file is expected makes the call fail instead of reaching elsewhere.
// Any thread, including a signal handler.
#pragma once
#include <cstddef>
#include <cstdint>

namespace platform {

// Memory outside the heap: zeroed, pages taken from the system only when
// first touched. Null on failure. The caller owns it until ReleaseMemory.
void* ReserveMemory(size_t bytes);
void ReleaseMemory(void* memory, size_t bytes);

// Opens the folder `path` (UTF-8) for use with the calls below; its last
// component must be a folder itself, not a link to one. The descriptor
// (owned by the caller, see CloseFile), or -1 with errno in *error.
int OpenFolder(const char* path, int* error = nullptr);

// Creates the folder `name` (one component) inside the folder `parent` if it
// is missing (mode 0755: others may look, only the owner adds or removes),
// then opens it as OpenFolder does. The descriptor, or -1 with the reason in
// *error: the creation's errno when the creation failed (EEXIST when
// something that is not a folder, or a link, holds the name), else the
// opening's.
int OpenOrMakeSubfolder(int parent, const char* name, int* error);

// Creates the new file `name` inside `folder` for writing, mode 0600 (a dump
// holds the process's memory), and takes an exclusive lock on it that
// marks it as being written. Never opens an existing file for writing and
// never follows a link: when the name is taken by a file that nobody is
// writing (no lock), that name is removed and the file created afresh; when
// it is taken by a file being written, by a link or by anything else, -1.
// The descriptor (owned by the caller, see CloseFile), or -1.
int CreateNewLockedFile(int folder, const char* name);

// Removes the entry `name` of `folder` (a link itself, never its target).
// False when it cannot be removed (a folder, say).
bool RemoveEntry(int folder, const char* name);

// Writes all of data at offset. False on any failure.
bool WriteFileAt(int fd, uint64_t offset, const void* data, size_t length);

// Closes the descriptor (and with it the lock).
void CloseFile(int fd);

}  // namespace platform
