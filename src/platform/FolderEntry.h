// What an entry of an open folder is, looked at without following a link:
// for code that deletes files it finds (the log retention) and must never
// act on a link or a folder that merely carries a fitting name.
#pragma once

#include "platform/OsTypes.h"

namespace platform {

// True when `name` (one component) in the folder opened as `folder` (see
// OpenFolder in SafeIo.h) is a regular file; false for a link (whatever it
// points at), a folder, anything else, or when it cannot be looked at.
// Any thread.
bool IsRegularFileIn(FileHandle folder, const char* name);

}  // namespace platform
