// Entries of a folder reached through the folder's open handle, never by a
// path the system resolves again later: the kernel's own relative open
// (NtCreateFile with a root directory) and rename (NtSetInformationFile
// with one), so that a folder renamed, or replaced by a junction, after it
// was opened and checked cannot steer a create, rename or delete
// elsewhere. Internal to the Windows platform layer.
//
// Threads: any thread; nothing is shared.
#pragma once
#include <string>

#include "platform/OsTypes.h"

namespace platform::win32 {

// Opens or creates the entry `name` (one component) of `folder` itself,
// never what a reparse point there leads to. `disposition` is the kernel's
// (FOLDER_ENTRY_OPEN, FOLDER_ENTRY_CREATE: never an existing entry);
// `kind` what it must be (a created entry: a file unless Folder); a
// created entry gets `security` (null: what the folder passes on). The
// handle (synchronous, not inherited), or INVALID_HANDLE_VALUE with the
// thread's last error set.
inline constexpr unsigned long FOLDER_ENTRY_OPEN = 1;
inline constexpr unsigned long FOLDER_ENTRY_CREATE = 2;
enum class EntryKind { Any, File, Folder };
HANDLE OpenEntryIn(HANDLE folder, const std::wstring& name, DWORD access, unsigned long disposition, EntryKind kind,
                   SECURITY_ATTRIBUTES* security = nullptr);
// The same for a zero-terminated name; allocates nothing (SafeIo's calls,
// which may run in a fault handler, use it).
HANDLE OpenEntryIn(HANDLE folder, const wchar_t* name, DWORD access, unsigned long disposition, EntryKind kind,
                   SECURITY_ATTRIBUTES* security = nullptr);

// Renames the open entry `entry` (opened with DELETE) to `newName` of
// `folder`, replacing an entry of that name when `replace` (in one step: a
// reader finds the old or the new one). False with the last error set.
bool RenameEntryInto(HANDLE entry, HANDLE folder, const std::wstring& newName, bool replace);

// Removes the open entry (opened with DELETE) once its last handle closes.
// False with the last error set.
bool MarkForDeletion(HANDLE entry);

}  // namespace platform::win32
