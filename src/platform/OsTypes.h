// The handle types of the OS, named by role. Shared headers use only these
// names; what a handle is (a descriptor, a HANDLE, a SOCKET) is said once per
// OS in the folder of that OS, chosen here as the only place that knows which
// OS the build is for.
#pragma once

#if defined(_WIN32)
#include "platform/win32/OsTypes.h"
#else
#include "platform/posix/OsTypes.h"
#endif
