// Names of the machine's named objects (shared memory, semaphores, events,
// locks, channels) and who may open them. "Global\NAME" is one object for
// the whole machine; any other name is one object per user, as a name in a
// logon's local name space is.
//
// Machine-wide objects live in one place that only the machine's
// administrator may write to, so that no ordinary user can take or replace
// a name before the service, as only a privileged process can create names
// in the platform's machine-wide name space. A process of an ordinary user
// cannot create objects there: it uses the objects it finds there, and
// keeps the ones it has to create in a place of its own user (development
// runs). On Linux each object is a file (see ObjectPath).
#pragma once
#include <cstdint>
#include <string>

#include "platform/Error.h"

namespace platform {

// Each kind of object has names of its own, so an event and a semaphore of
// the same name never share (and corrupt) one object.
enum class ObjectKind { SharedMemory, Semaphore, Event, Mutex, Channel };

// Who may open an object that this process creates: only its own user,
// every user of the machine for reading and waiting while only its own user
// may change it, or every user for everything; whatever defaults the
// process has for new objects.
enum class ObjectAccess { CurrentUser, EveryoneReads, Everyone };

// Test seam of whole processes: an environment variable whose value every
// process of this code base (the service, vrctl, the channel library)
// takes as its object-name prefix (see SetObjectNamePrefixForTest), so that
// a test can run the real executables beside an installed service. Without
// it, production names.
inline constexpr const char* OBJECT_PREFIX_VARIABLE = "VRDATASERVER_TEST_OBJECT_PREFIX";

// True when `prefix` holds only ASCII letters, digits, '_' and '-': a
// prefix from OBJECT_PREFIX_VARIABLE is taken only then, so that the
// environment can never point a process at another folder or name space.
bool IsSafeObjectPrefix(const std::string& prefix);

// Debug report, once per process, of a service that is not run by root and
// therefore keeps its machine-wide objects in its user's own folder: this
// text followed by the folder.
inline constexpr const wchar_t* RUNTIME_DEBUG_USER_FOLDER =
    L"VRDataServer: not run by root; machine-wide objects for this user only, in ";

// Debug report, once per process, of a process of an ordinary user whose
// own folder is refused (a link, another owner, or open to others): this
// text followed by the folder. Its objects then fail to open.
inline constexpr const wchar_t* RUNTIME_DEBUG_USER_FOLDER_REFUSED =
    L"VRDataServer: own runtime folder refused (a link, another user's, or not mode 0700): ";

// Debug report of a service on Windows that found the machine's runtime
// folder's name held by something it did not make (a link, a file, or a
// folder owned by another user) and moved that aside: this text followed by
// where it went.
inline constexpr const wchar_t* RUNTIME_DEBUG_FOLDER_MOVED_ASIDE =
    L"VRDataServer: runtime folder held by another user's entry, moved aside to ";

// True for "Global\..." names.
bool IsMachineWideName(const std::wstring& name);

// The file that stands for a named object, for the platform layer and for
// tests that look at it. Per-user objects: the system's shared-memory folder
// (channels: the user's runtime folder; root's: the machine's). Machine-wide
// objects: the runtime folder of a process run by the administrator; for
// any other process the runtime folder if the object is there, else the
// user's own runtime folder, used only when it is this user's alone (a
// folder itself, owned by the user, mode 0700). Names too long for the system are cut and end in a hash of the
// whole name, so that two long names stay apart. Empty when the folder it
// needs is missing and cannot be made, or is not safe (a link, another
// owner, writable by others): an open of "" fails. Any thread.
std::string ObjectPath(const std::wstring& name, ObjectKind kind);

// The service's start: makes sure its runtime folder exists and is safe
// (administrator: the machine's runtime folder, readable by all, refused
// when it is a link, not a folder, owned by another user or writable by
// others; an ordinary user: its own folder, said once on the debug
// channel, refused also when open to others than its user), and answers it
// in `folder`. The reason on failure (Unsafe for a link, NotAFolder,
// AccessDenied for a foreign owner or a folder open to others, NotFound
// for a user without a runtime folder or home); its code() is what the
// service logs. On Windows, where every user may add folders to
// ProgramData, an administrator's start moves what holds the machine
// folder's name aside instead (see RUNTIME_DEBUG_FOLDER_MOVED_ASIDE) and
// makes the folder anew, readable by Users, written by the administration
// alone; Unsafe only when that cannot be moved. Any thread.
Error ClaimRuntimeFolder(std::string& folder);

// The runtime folder of this user for objects it must create itself
// (Linux: $XDG_RUNTIME_DIR/VRDataServer, or $HOME/.cache/VRDataServer
// without it; with a test prefix, /dev/shm/<prefix>.u<uid>). Empty for root
// (effective user 0), which never looks in a folder another user could
// have made, and when there is no home. Not created or checked here.
std::string UserRuntimeFolder();
// The machine-wide runtime folder (Linux: /run/VRDataServer, or with a test
// prefix /dev/shm/<prefix>.run). Not created here.
std::string MachineRuntimeFolder();

// The real user id of this process.
uint32_t CurrentUserId();

// Test seam: every name mapped afterwards carries `prefix`, and the runtime
// folders move beside the test objects, so that parallel test processes and a
// running service never meet. It also sets OBJECT_PREFIX_VARIABLE, so that
// libraries loaded and processes started afterwards follow. Empty restores
// the production names. Set it before any object is opened and before
// threads start.
void SetObjectNamePrefixForTest(const std::string& prefix);
const std::string& ObjectNamePrefixForTest();

// Test seam: deletes every object and runtime folder whose name carries the
// current test prefix (nothing without one). Answers how many went.
int RemoveTestObjects();

}  // namespace platform
