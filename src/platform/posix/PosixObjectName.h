// How the named objects of ObjectName.h become files on Linux: the name
// each kind of object gets, and the folder of the machine-wide ones. Internal
// to the POSIX platform layer (and its tests).
#pragma once
#include <sys/types.h>

#include <string>

#include "platform/ObjectName.h"

namespace platform::posix {

// The runtime folder of the machine-wide objects of a service run by root.
inline constexpr const char* RUNTIME_FOLDER = "/run/VRDataServer";

// The POSIX name of a named object: "/" (not for channels), the test prefix
// if one is set, "VR.", the scope ("G" machine-wide, "U<uid>" per user), the
// kind, and the name after its "Global\" or "Local\" prefix in UTF-8 with
// '/' and '%' escaped as %2F and %25. Each kind gets its own name, so an
// event and a semaphore of the same name never share (and corrupt) one
// object. Names that would not fit (NAME_MAX for shared memory, 107 bytes
// for a socket) are cut and end in a hash of the whole name, so that two
// long names stay apart. Any thread.
std::string PosixObjectName(const std::wstring& name, ObjectKind kind);

// The file mode of an object made for `access`: 0600, 0644 or 0666. Set
// explicitly after the creation, whatever the umask.
mode_t FileModeOf(ObjectAccess access);

}  // namespace platform::posix
