// The single-instance lock as Linux keeps it, in a lock file: its mode,
// what is planted at its name, and a holder killed while holding it.
// (InstanceLockTest.cpp holds the checks every OS shares.)
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <vector>

#include "platform/InstanceLock.h"

namespace {

std::string TestName() { return "Global\\vrtest/instance_" + std::to_string(getpid()); }

TEST(InstanceLock, FileIsTheHoldersOwnAndNamedSafely) {
  const std::string name = TestName();
  std::string path = platform::InstanceLock::PathFor(name);
  ASSERT_FALSE(path.empty());
  EXPECT_EQ(path.find("vrtest/"), std::string::npos);  // '/' never splits the name
  mode_t old = umask(0);
  platform::InstanceLock lock;
  ASSERT_TRUE(lock.Take(name).ok());
  umask(old);
  struct stat st{};
  ASSERT_EQ(stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u) << "nobody else may open it, let alone hold it";
  lock.Release();
  unlink(path.c_str());
}

// What somebody else put at the lock's name is never taken for the lock,
// and is told apart from a running instance.
TEST(InstanceLock, AFileThatIsNotOursIsUnusable) {
  const std::string name = TestName() + "_planted";
  const std::string path = platform::InstanceLock::PathFor(name);
  ASSERT_FALSE(path.empty());
  const std::string target = path + ".target";
  struct Case {
    const char* what;
    std::function<void()> plant;
    int error;
    bool needsRoot;
  };
  const std::vector<Case> cases = {
      {"a link", [&] { close(open(target.c_str(), O_CREAT | O_WRONLY, 0600)); symlink(target.c_str(), path.c_str()); }, ELOOP, false},
      {"a folder", [&] { mkdir(path.c_str(), 0700); }, EPERM, false},
      {"another user's file", [&] { close(open(path.c_str(), O_CREAT | O_WRONLY, 0666)); EXPECT_EQ(chown(path.c_str(), 65534, 65534), 0); }, EPERM, true},
  };
  for (const Case& c : cases) {
    if (c.needsRoot && geteuid() != 0) continue;
    SCOPED_TRACE(c.what);
    c.plant();
    platform::InstanceLock lock;
    const platform::Error error = lock.Take(name);
    EXPECT_TRUE(platform::InstanceLock::Unusable(error));
    EXPECT_EQ(error.code(), c.error);
    EXPECT_FALSE(lock.Held());
    unlink(path.c_str());
    rmdir(path.c_str());
    unlink(target.c_str());
  }
}

TEST(InstanceLock, ReleasedWhenTheHolderDies) {
  const std::string name = TestName() + "_child";
  pid_t child = fork();
  if (child == 0) {
    platform::InstanceLock lock;
    if (!lock.Take(name).ok()) _exit(1);
    pause();  // killed below while holding the lock
    _exit(0);
  }
  ASSERT_GT(child, 0);
  bool seen = false;
  for (int i = 0; i < 5000 && !seen; ++i) {
    seen = platform::InstanceLock::IsHeld(name);
    if (!seen) usleep(1000);
  }
  EXPECT_TRUE(seen);
  kill(child, SIGKILL);
  int status = 0;
  waitpid(child, &status, 0);
  EXPECT_FALSE(platform::InstanceLock::IsHeld(name));
  platform::InstanceLock lock;
  EXPECT_TRUE(lock.Take(name).ok());
  lock.Release();
  unlink(platform::InstanceLock::PathFor(name).c_str());
}

}  // namespace
