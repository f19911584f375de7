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
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <iostream>
#include <string>

#include "platform/InstanceLock.h"
#include "platform/LocalChannel.h"
#include "platform/NamedEvent.h"
#include "platform/ObjectName.h"
#include "platform/posix/PosixObjectName.h"
#include "platform/Text.h"
#include "service/ZIDovivivImpl.h"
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
  platform::InstanceLock::Result result = lock.Take(SERVICE_INSTANCE_MUTEX_NAME);
  Say("taken=" + std::string(result == platform::InstanceLock::LOCK_TAKEN ? "1" : "0") +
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

}  // namespace

int main(int argc, char** argv) {
  const std::string role = argc > 1 ? argv[1] : "";
  if (role == "lock") return TryLock();
  if (role == "bind") return TryBind();
  if (role == "set-stopped") return TrySetStopped();
  if (role == "store") return UseStore();
  return 2;
}
