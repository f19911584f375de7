/*
 * Tells whether a name in an open folder is a regular file itself; a link to one is not.
 */
#include "platform/FolderEntry.h"

#include <fcntl.h>
#include <sys/stat.h>

namespace platform {

bool IsRegularFileIn(FileHandle folder, const char* name) {
  struct stat st {};
  return folder >= 0 && name != nullptr && fstatat(folder, name, &st, AT_SYMLINK_NOFOLLOW) == 0 &&
         S_ISREG(st.st_mode);
}

}  // namespace platform
