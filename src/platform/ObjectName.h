// Names of the machine's named objects (shared memory, semaphores, events,
// locks, channels) and who may open them. "Global\NAME" is one object for
// the whole machine; any other name is one object per user, as a name in a
// logon's local name space is. One function maps both to POSIX names.
#pragma once
#include <cstdint>
#include <string>

namespace platform {

// Each kind gets its own POSIX name, so an event and a semaphore of the same
// name never share (and corrupt) one object.
enum class ObjectKind { SharedMemory, Semaphore, Event, Mutex, Channel };

// Who may open an object that this process creates: only its own user
// (mode 0600), or every user of the machine (mode 0666 whatever the umask).
enum class ObjectAccess { CurrentUser, Everyone };

// True for "Global\..." names.
bool IsMachineWideName(const std::wstring& name);

// The POSIX name of a named object: "/" (not for channels), the test prefix
// if one is set, "VR.", the scope ("G" machine-wide, "U<uid>" per user), the
// kind, and the name after its "Global\" or "Local\" prefix in UTF-8 with
// '/' and '%' escaped as %2F and %25. Names that would not fit (NAME_MAX for
// shared memory, 107 bytes for an abstract socket) are cut and end in a hash
// of the whole name, so that two long names stay apart. Any thread.
std::string PosixObjectName(const std::wstring& name, ObjectKind kind);

// The real user id of this process.
uint32_t CurrentUserId();

// Test seam: every name mapped afterwards carries `prefix`, so that parallel
// test processes and a running service never meet. Empty restores the
// production names. Set it before any object is opened.
void SetObjectNamePrefixForTest(const std::string& prefix);
const std::string& ObjectNamePrefixForTest();

// Test seam: deletes every shared-memory object whose name carries the
// current test prefix (nothing without one). Answers how many went.
int RemoveTestObjects();

}  // namespace platform
