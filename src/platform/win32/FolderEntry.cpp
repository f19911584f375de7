#include "platform/FolderEntry.h"

#include "platform/win32/WidePath.h"

namespace platform {

bool IsRegularFileIn(FileHandle folder, const char* name) {
  wchar_t path[WIDE_PATH_UNITS];
  if (!EntryPathIn(folder, name, path, WIDE_PATH_UNITS)) return false;
  // The entry itself is looked at: a link or junction answers its own
  // reparse-point attribute, never its target's.
  const HANDLE entry = OpenEntryItself(path, FILE_READ_ATTRIBUTES);
  if (entry == INVALID_HANDLE_VALUE) return false;
  DWORD attributes = 0;
  const bool regular = AttributesOf(entry, attributes) && IsPlainFile(attributes) &&
                       GetFileType(entry) == FILE_TYPE_DISK;
  CloseHandle(entry);
  return regular;
}

}  // namespace platform
