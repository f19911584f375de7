// Paths on Windows: UTF-8 names made UTF-16, and the entries of a folder
// that is open as a handle (SafeIo.h's OpenFolder). Win32 has no calls
// relative to an open folder; an entry is reached through the folder's own
// final path, which the system answers for the handle, so a folder renamed
// or replaced by a link after it was opened is not followed by name.
// Internal to the Windows platform layer.
//
// Nothing here allocates or locks: SafeIo's calls, which may run in a fault
// handler, use it with buffers on their stack.
//
// Threads: any thread; nothing is shared.
#pragma once
#include <cstddef>

#include "platform/OsTypes.h"

namespace platform {

// Room for the paths these calls make: far more than the folders the
// service reaches through them (the log and dump folders), and small
// enough for a fault handler's stack.
inline constexpr size_t WIDE_PATH_UNITS = 1024;

// `utf8` as UTF-16 in out[0, capacity), zero-terminated. False (with
// ERROR_INVALID_NAME or ERROR_FILENAME_EXCED_RANGE as the thread's last
// error) when it is empty, not valid UTF-8 or does not fit.
bool WidePathOf(const char* utf8, wchar_t* out, size_t capacity);

// The path of the entry `name` of the open folder `folder`. `name` must be
// one component: not empty, without '\', '/' or ':' (a colon would name a
// stream of a file, not a file), and not ending in '.' or ' ' (which also
// refuses "." and ".."). False with the thread's last error set otherwise.
bool EntryPathIn(HANDLE folder, const char* name, wchar_t* out, size_t capacity);

// What the entry open as `handle` is, by its own attributes (for a handle
// opened with FILE_FLAG_OPEN_REPARSE_POINT: the link itself, not its
// target). False when the attributes cannot be read.
bool AttributesOf(HANDLE handle, DWORD& attributes);

// Whether attributes describe a plain file: no folder, no reparse point
// (link, junction, mount point), no device.
constexpr bool IsPlainFile(DWORD attributes) {
  return (attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DEVICE)) == 0;
}

// Whether they describe a folder that is no reparse point.
constexpr bool IsRealFolder(DWORD attributes) {
  return (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0 && (attributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0;
}

// Opens `path` itself, never what a reparse point there points at, with
// `access`; shared for reading, writing and deleting, so that nobody else
// is kept out. Folders open too. INVALID_HANDLE_VALUE with the thread's
// last error on failure. The handle is not inherited.
HANDLE OpenEntryItself(const wchar_t* path, DWORD access);

}  // namespace platform
