#include "platform/ObjectName.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <pwd.h>
#include <stdlib.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <mutex>

#include "platform/Debug.h"
#include "platform/FileSystem.h"
#include "platform/Text.h"
#include "platform/posix/PosixObjectName.h"

namespace platform {
namespace {

// sun_path less its terminating NUL.
constexpr size_t SOCKET_PATH_MAX = sizeof(sockaddr_un{}.sun_path) - 1;

std::string& Prefix() {
  static std::string prefix = [] {
    const char* value = getenv(OBJECT_PREFIX_VARIABLE);
    return value != nullptr && IsSafeObjectPrefix(value) ? std::string(value) : std::string();
  }();
  return prefix;
}

// Set by a service that runs for an ordinary user: its machine-wide objects
// are in its own folder, whatever a root service has elsewhere.
std::atomic<bool> gOwnFolderClaimed{false};
// A refused folder of this user is said once per process, not per object.
std::atomic<bool> gOwnFolderRefusalSaid{false};

const char* KindTag(ObjectKind kind) {
  switch (kind) {
    case ObjectKind::SharedMemory: return "shm";
    case ObjectKind::Semaphore: return "sem";
    case ObjectKind::Event: return "evt";
    case ObjectKind::Mutex: return "mtx";
    case ObjectKind::Channel: return "chn";
  }
  return "obj";
}

bool StartsWith(const std::wstring& text, const wchar_t* head) {
  return text.compare(0, std::char_traits<wchar_t>::length(head), head) == 0;
}

uint64_t Fnv1a(const std::string& text) {
  uint64_t h = 0xcbf29ce484222325ull;
  for (unsigned char c : text) {
    h ^= c;
    h *= 0x100000001b3ull;
  }
  return h;
}

// Cuts `full` to `limit` bytes ending in a hash of the whole, never
// leaving half of a UTF-8 sequence before the hash.
std::string CutWithHash(std::string full, size_t limit) {
  if (full.size() <= limit) return full;
  char hash[20];
  std::snprintf(hash, sizeof(hash), "~%016llx", static_cast<unsigned long long>(Fnv1a(full)));
  full.resize(limit - 17);
  while (!full.empty() && (static_cast<unsigned char>(full.back()) & 0xC0) == 0x80) full.pop_back();
  if (!full.empty() && (static_cast<unsigned char>(full.back()) & 0xC0) == 0xC0) full.pop_back();
  return full + hash;
}

// 0 when `path` is a folder itself (no link), owned by `owner` and open to
// nobody beyond `mode` (a folder made here is given `mode`); else ELOOP,
// ENOTDIR, EPERM or the errno of the open.
int CheckFolder(const std::string& path, uid_t owner, bool created, mode_t mode) {
  int fd = open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) {
    int error = errno;
    // A link is refused as ENOTDIR by O_DIRECTORY: tell it apart.
    struct stat st{};
    if (lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) error = ELOOP;
    return error;
  }
  struct stat st{};
  int error = 0;
  if (fstat(fd, &st) != 0) {
    error = errno;
  } else if (st.st_uid != owner) {
    error = EPERM;
  } else if (created && fchmod(fd, mode) != 0) {
    error = errno;  // the umask must not narrow what clients may enter
  } else if (!created && (st.st_mode & 0777 & ~mode) != 0) {
    error = EPERM;
  }
  close(fd);
  return error;
}

// Makes `path` (its parent must exist) or checks the one that is there.
int MakeFolder(const std::string& path, uid_t owner, mode_t mode) {
  if (path.empty()) return ENOENT;
  bool created = mkdir(path.c_str(), mode) == 0;
  if (!created && errno != EEXIST) return errno;
  return CheckFolder(path, owner, created, mode);
}

// The home folder of the effective user: $HOME, else the user database's.
std::string HomeFolder() {
  const char* home = getenv("HOME");
  if (home != nullptr && home[0] == '/') return home;
  passwd entry{};
  passwd* found = nullptr;
  char buffer[4096];
  if (getpwuid_r(geteuid(), &entry, buffer, sizeof(buffer), &found) != 0 || found == nullptr) return std::string();
  return found->pw_dir != nullptr && found->pw_dir[0] == '/' ? std::string(found->pw_dir) : std::string();
}

std::string InFolder(const std::string& folder, const std::string& file, ObjectKind kind) {
  std::string path = folder + "/" + file;
  if (kind != ObjectKind::Channel) return path;
  // A socket's path must fit sun_path: cut the file name, not the folder.
  if (path.size() <= SOCKET_PATH_MAX || folder.size() + 1 + 18 > SOCKET_PATH_MAX) return path;
  return folder + "/" + CutWithHash(file, SOCKET_PATH_MAX - folder.size() - 1);
}

// The user's own folder, made when missing (its parent too: a home without
// ~/.cache), or empty when it is not this user's alone: a link, another
// owner or open to others is refused, and said once on the debug channel.
// Root has none: its own objects stay in the machine's folder.
int MakeOwnFolder(std::string& folder) {
  folder = UserRuntimeFolder();
  if (folder.empty()) return ENOENT;
  int error = MakeFolder(folder, geteuid(), 0700);
  if (error == ENOENT) {
    const std::string parent = folder.substr(0, folder.rfind('/'));
    if (!parent.empty() && mkdir(parent.c_str(), 0700) == 0) error = MakeFolder(folder, geteuid(), 0700);
  }
  if (error != 0 && error != ENOENT && !gOwnFolderRefusalSaid.exchange(true)) {
    DebugWrite(RUNTIME_DEBUG_USER_FOLDER_REFUSED + Utf8ToWide(folder));
  }
  return error;
}

std::string OwnFolder() {
  std::string folder;
  return MakeOwnFolder(folder) == 0 ? folder : std::string();
}

// Root keeps its objects in the machine's folder, and makes it when it is
// missing (a service started by hand).
std::string RootFolder() {
  const std::string machine = MachineRuntimeFolder();
  return MakeFolder(machine, 0, 0755) == 0 ? machine : std::string();
}

}  // namespace

bool IsMachineWideName(const std::wstring& name) { return StartsWith(name, L"Global\\"); }

uint32_t CurrentUserId() { return static_cast<uint32_t>(getuid()); }

std::string posix::PosixObjectName(const std::wstring& name, ObjectKind kind) {
  std::wstring bare = name;
  std::string scope;
  if (IsMachineWideName(name)) {
    bare = name.substr(7);
    scope = "G";
  } else {
    if (StartsWith(name, L"Local\\")) bare = name.substr(6);
    scope = "U" + std::to_string(CurrentUserId());
  }
  std::string head = kind == ObjectKind::Channel ? "" : "/";
  if (!Prefix().empty()) head += Prefix() + ".";
  head += "VR." + scope + "." + KindTag(kind) + ".";

  std::string tail;
  for (char c : WideToUtf8(bare)) {
    if (c == '/') {
      tail += "%2F";
    } else if (c == '%') {
      tail += "%25";
    } else if (c == '\0') {
      tail += "%00";
    } else {
      tail.push_back(c);
    }
  }
  // The leading '/' of a shared-memory name is not part of the file name.
  return CutWithHash(head + tail, kind == ObjectKind::Channel ? NAME_MAX : NAME_MAX + 1);
}

mode_t posix::FileModeOf(ObjectAccess access) {
  switch (access) {
    case ObjectAccess::Everyone: return 0666;
    case ObjectAccess::EveryoneReads: return 0644;
    case ObjectAccess::CurrentUser: return 0600;
  }
  return 0600;
}

std::string MachineRuntimeFolder() {
  return Prefix().empty() ? std::string(posix::RUNTIME_FOLDER) : "/dev/shm/" + Prefix() + ".run";
}

std::string UserRuntimeFolder() {
  // Root trusts no folder that a user could have made or pointed elsewhere.
  if (geteuid() == 0) return std::string();
  const std::string uid = std::to_string(geteuid());
  if (!Prefix().empty()) return "/dev/shm/" + Prefix() + ".u" + uid;
  const char* xdg = getenv("XDG_RUNTIME_DIR");
  if (xdg != nullptr && xdg[0] == '/') return std::string(xdg) + "/VRDataServer";
  // Never a shared folder such as /tmp, where another user could take the
  // name first. Under the home, whose entries only its user makes; in the
  // cache, since nothing kept here must outlive the processes that use it,
  // and short, since a socket's whole path must fit 107 bytes.
  const std::string home = HomeFolder();
  return home.empty() ? home : home + "/.cache/VRDataServer";
}

std::string ObjectPath(const std::wstring& name, ObjectKind kind) {
  std::string file = posix::PosixObjectName(name, kind);
  if (!file.empty() && file[0] == '/') file.erase(0, 1);
  if (!IsMachineWideName(name)) {
    if (kind != ObjectKind::Channel) return "/dev/shm/" + file;
    std::string own = geteuid() == 0 ? RootFolder() : OwnFolder();
    return own.empty() ? own : InFolder(own, file, kind);
  }
  if (geteuid() == 0) {
    const std::string machine = RootFolder();
    return machine.empty() ? machine : InFolder(machine, file, kind);
  }
  const std::string machine = MachineRuntimeFolder();
  if (!gOwnFolderClaimed.load() && CheckFolder(machine, 0, false, 0755) == 0) {
    std::string path = InFolder(machine, file, kind);
    struct stat st{};
    if (lstat(path.c_str(), &st) == 0) return path;
  }
  // Objects this user has to create go to its own folder: the machine's
  // folder is root's alone.
  std::string own = OwnFolder();
  return own.empty() ? own : InFolder(own, file, kind);
}

Error ClaimRuntimeFolder(std::string& folder) {
  if (geteuid() == 0) {
    folder = MachineRuntimeFolder();
    return SystemError(MakeFolder(folder, 0, 0755));
  }
  int error = MakeOwnFolder(folder);
  if (error != 0) return SystemError(error);
  if (!gOwnFolderClaimed.exchange(true)) {
    DebugWrite(RUNTIME_DEBUG_USER_FOLDER + Utf8ToWide(folder));
  }
  return Error();
}

void SetObjectNamePrefixForTest(const std::string& prefix) {
  Prefix() = prefix;
  gOwnFolderClaimed = false;
  gOwnFolderRefusalSaid = false;
  if (prefix.empty()) {
    unsetenv(OBJECT_PREFIX_VARIABLE);
  } else {
    setenv(OBJECT_PREFIX_VARIABLE, prefix.c_str(), 1);
  }
}

const std::string& ObjectNamePrefixForTest() { return Prefix(); }

namespace {

// Removes a folder of test objects and what is in it (flat: the runtime
// folders hold no folders).
bool RemoveFlatFolder(const std::string& path) {
  std::vector<DirEntry> entries;
  if (ListDirectory(path, entries)) {
    for (const DirEntry& e : entries) unlink((path + "/" + e.name).c_str());
  }
  return rmdir(path.c_str()) == 0;
}

}  // namespace

int RemoveTestObjects() {
  if (Prefix().empty()) return 0;
  std::vector<DirEntry> entries;
  if (!ListDirectory("/dev/shm", entries)) return 0;
  int removed = 0;
  const std::string objects = Prefix() + ".VR.";
  const std::string folders = Prefix() + ".";
  for (const DirEntry& e : entries) {
    if (e.name.compare(0, objects.size(), objects) == 0) {
      if (shm_unlink(("/" + e.name).c_str()) == 0) ++removed;
    } else if (e.name.compare(0, folders.size(), folders) == 0) {
      if (RemoveFlatFolder("/dev/shm/" + e.name)) ++removed;
    }
  }
  return removed;
}

}  // namespace platform
