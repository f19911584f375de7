// vre2eforeign: what another local user (an unprivileged account) may try
// on the service's machine-wide objects, one try per run, for the
// whole-process tests. It prints one line "KEY=VALUE" per result and keeps
// running, when asked to, until its standard input ends, so that what it
// holds stays held while the test looks.
//
//   lock          create the instance lock's file and hold flock on it
//   bind          bind the control channel's name first
//   set-stopped   set the stopped event
//   store         register in the store, then on "truncate" cut its object
//   hold-all      hold a whole-file lock on every file of the machine's
//                 folder it can open, and on per-user signal files of root
//                 that it plants first in /dev/shm
//   truncate-loop empty and regrow every file of the machine's folder it
//                 can write, over and over, until a line or the end of input
//   names         write two user lists (the same key twice) into the store
#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <iostream>
#include <string>
#include <thread>
#include <vector>

#include "platform/InstanceLock.h"
#include "platform/LocalChannel.h"
#include "platform/NamedEvent.h"
#include "platform/SharedMemory.h"
#include "platform/ObjectName.h"
#include "platform/posix/PosixObjectName.h"
#include "platform/Text.h"
#include "service/ZIDovivivImpl.h"
#include "shm/VRSharedArea.h"
#include "shm/VRSharedMemArray.h"

namespace {

void Say(const std::string& line) { std::cout << line << '\n' << std::flush; }

void WaitForEnd() {
  std::string line;
  while (std::getline(std::cin, line)) {
  }
}

int TryLock() {
  // By hand in the machine's folder, as any program could try: create the
  // file (or open it) and hold flock on it.
  const std::string machine = platform::MachineRuntimeFolder() + "/" +
                              platform::posix::PosixObjectName(platform::Utf8ToWide(SERVICE_INSTANCE_MUTEX_NAME),
                                                        platform::ObjectKind::Mutex)
                                  .substr(1) +
                              ".lock";
  int fd = open(machine.c_str(), O_RDONLY | O_CREAT | O_CLOEXEC, 0666);
  Say("opened=" + std::string(fd >= 0 ? "1" : "0") + " errno=" + std::to_string(fd >= 0 ? 0 : errno));
  if (fd >= 0) Say("flocked=" + std::string(flock(fd, LOCK_EX | LOCK_NB) == 0 ? "1" : "0"));
  // As the platform layer takes it for this user: in its own folder.
  platform::InstanceLock lock;
  const platform::Error result = lock.Take(SERVICE_INSTANCE_MUTEX_NAME);
  Say("taken=" + std::string(result.ok() ? "1" : "0") +
      " path=" + platform::InstanceLock::PathFor(SERVICE_INSTANCE_MUTEX_NAME));
  WaitForEnd();
  return 0;
}

int TryBind() {
  // The name in the machine's folder, as a program that knows the layout
  // would try it.
  const std::string machine =
      platform::MachineRuntimeFolder() + "/" + platform::posix::PosixObjectName(SERVICE_CONTROL_CHANNEL_NAME, platform::ObjectKind::Channel);
  platform::LocalChannelReceiver first;
  int error = first.Bind(machine, platform::ObjectAccess::Everyone).code();
  Say("machine-bound=" + std::string(error == 0 ? "1" : "0") + " error=" + std::to_string(error));
  // And as the channel library would bind it for this user.
  const std::string path = platform::ObjectPath(SERVICE_CONTROL_CHANNEL_NAME, platform::ObjectKind::Channel);
  platform::LocalChannelReceiver receiver;
  error = receiver.Bind(path, platform::ObjectAccess::Everyone).code();
  Say("bound=" + std::string(error == 0 ? "1" : "0") + " path=" + path);
  WaitForEnd();
  return 0;
}

int TrySetStopped() {
  platform::NamedEvent stopped;
  if (!stopped.Open(SERVICE_STOPPED_EVENT_NAME, platform::ObjectAccess::EveryoneReads, true, false)) {
    Say("opened=0");
    return 0;
  }
  Say(std::string("opened=1 readonly=") + (stopped.created() ? "created" : stopped.readOnly() ? "1" : "0"));
  stopped.Set();
  Say(std::string("set-done state=") + (stopped.Wait(0) ? "1" : "0"));
  WaitForEnd();
  return 0;
}

int UseStore() {
  VRSharedMemArray store;
  Say("index=" + std::to_string(store.userIndex()) + " creator=" + (store.impl().creator() ? "1" : "0"));
  std::string line;
  while (std::getline(std::cin, line)) {
    if (line != "truncate") continue;
    const std::string path = platform::ObjectPath(SMA_BASE_NAME, platform::ObjectKind::SharedMemory);
    Say("truncated=" + std::string(truncate(path.c_str(), 16) == 0 ? "1" : "0"));
  }
  return 0;
}

// The files of the machine's folder, as names.
std::vector<std::string> MachineFiles() {
  std::vector<std::string> files;
  const std::string folder = platform::MachineRuntimeFolder();
  if (DIR* dir = opendir(folder.c_str())) {
    while (dirent* e = readdir(dir)) {
      if (e->d_name[0] != '.') files.push_back(folder + "/" + e->d_name);
    }
    closedir(dir);
  }
  return files;
}

// The whole file, or when a holder's shared lock on its first byte is in
// the way, everything after it.
bool LockWholeFile(int fd, bool exclusive) {
  struct flock fl{};
  fl.l_type = static_cast<short>(exclusive ? F_WRLCK : F_RDLCK);
  fl.l_whence = SEEK_SET;
  if (fcntl(fd, F_OFD_SETLK, &fl) == 0) return true;
  fl.l_start = 1;
  return fcntl(fd, F_OFD_SETLK, &fl) == 0;
}

int HoldAll() {
  int held = 0, planted = 0;
  std::vector<int> open;
  // Root's key signals are per-user objects in /dev/shm, a folder every user
  // may write: made here first, they would be another user's.
  for (const wchar_t* key : {SMA_KEY_USER_INDEX, SMA_KEY_USER_NAMES}) {
    std::string path = platform::ObjectPath(std::wstring(key) + SMA_KEY_SIGNAL_SUFFIX, platform::ObjectKind::Event);
    const std::string mine = "VR.U" + std::to_string(getuid()) + ".";
    const size_t at = path.find(mine);
    if (at == std::string::npos) continue;
    path.replace(at, mine.size(), "VR.U0.");
    int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd < 0) continue;
    fchmod(fd, 0666);
    open.push_back(fd);
    if (LockWholeFile(fd, true)) ++planted;
  }
  Say("planted=" + std::to_string(planted));
  std::string order;
  std::getline(std::cin, order);
  for (const std::string& path : MachineFiles()) {
    bool writable = true;
    int fd = ::open(path.c_str(), O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
      writable = false;
      fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    }
    if (fd < 0) continue;
    open.push_back(fd);
    if (LockWholeFile(fd, writable)) ++held;
  }
  Say("held=" + std::to_string(held));
  WaitForEnd();
  return 0;
}

int TruncateLoop() {
  std::atomic<bool> stop{false};
  std::thread reader([&] {
    std::string line;
    std::getline(std::cin, line);  // any line, or the end, stops it
    stop = true;
  });
  long cuts = 0;
  Say("cutting");
  while (!stop) {
    for (const std::string& path : MachineFiles()) {
      int fd = ::open(path.c_str(), O_WRONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
      if (fd < 0) continue;
      // Emptied, then a size that passes a check made before the bytes are
      // touched.
      if (ftruncate(fd, 0) == 0 && ftruncate(fd, 48) == 0) ++cuts;
      close(fd);
    }
  }
  reader.join();
  Say("cuts=" + std::to_string(cuts));
  return 0;
}

// Two entries of the user list: the store finds the first, and a removal of
// it leaves the second for the users' signals to be made of.
int WriteNames() {
  platform::SharedMemory area;
  if (!area.Open(SMA_BASE_NAME, platform::ObjectKind::SharedMemory, SMA_AREA_SIZE, platform::ObjectAccess::Everyone)) {
    Say("opened=0");
    return 0;
  }
  std::vector<uint8_t> bytes(SMA_AREA_SIZE, 0);
  VRSharedArea image(bytes.data(), SMA_AREA_SIZE);
  image.Format(SMA_AREA_SIZE);
  uint32_t offset = SMA_HEADER_SIZE, entries = 0, count = 0;
  int next = 0;
  for (int list = 0; list < 2; ++list) {
    std::string names;
    while (names.size() < (SMA_AREA_SIZE - 2 * SMA_ENTRY_HEADER_SIZE - SMA_HEADER_SIZE) / 2 - 8) {
      names += (names.empty() ? "" : ";") + std::to_string(next++);
      ++count;
    }
    const std::u16string key = ToKeyUnits(SMA_KEY_USER_NAMES);
    for (size_t i = 0; i < key.size(); ++i) {
      bytes[offset + 2 * i] = static_cast<uint8_t>(key[i]);
      bytes[offset + 2 * i + 1] = static_cast<uint8_t>(key[i] >> 8);
    }
    const uint32_t length = static_cast<uint32_t>(names.size());
    for (int b = 0; b < 4; ++b) bytes[offset + SMA_KEY_BYTES + b] = static_cast<uint8_t>(length >> (8 * b));
    std::copy(names.begin(), names.end(), bytes.begin() + offset + SMA_ENTRY_HEADER_SIZE);
    offset += SMA_ENTRY_HEADER_SIZE + length;
    ++entries;
  }
  bytes[0] = static_cast<uint8_t>(entries);
  Say("written=" + std::string(area.Write(0, bytes.data(), bytes.size()) ? "1" : "0") +
      " entries=" + std::to_string(count));
  WaitForEnd();
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string role = argc > 1 ? argv[1] : "";
  if (role == "lock") return TryLock();
  if (role == "bind") return TryBind();
  if (role == "set-stopped") return TrySetStopped();
  if (role == "store") return UseStore();
  if (role == "hold-all") return HoldAll();
  if (role == "truncate-loop") return TruncateLoop();
  if (role == "names") return WriteNames();
  return 2;
}
