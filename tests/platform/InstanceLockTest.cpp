#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "platform/InstanceLock.h"

namespace {

std::string TestName() { return "Global\\vrtest/instance_" + std::to_string(getpid()); }

TEST(InstanceLock, SecondHolderIsRefusedUntilTheFirstLetsGo) {
  const std::string name = TestName();
  platform::InstanceLock first, second;
  EXPECT_FALSE(platform::InstanceLock::IsHeld(name));
  ASSERT_EQ(first.Take(name), platform::InstanceLock::LOCK_TAKEN);
  EXPECT_TRUE(platform::InstanceLock::IsHeld(name));
  EXPECT_EQ(second.Take(name), platform::InstanceLock::LOCK_HELD_ELSEWHERE);
  EXPECT_FALSE(second.Held());
  first.Release();
  EXPECT_FALSE(platform::InstanceLock::IsHeld(name));
  EXPECT_EQ(second.Take(name), platform::InstanceLock::LOCK_TAKEN);
  second.Release();
  unlink(platform::InstanceLock::PathFor(name).c_str());
}

TEST(InstanceLock, FileIsOpenToEveryUserAndNamedSafely) {
  const std::string name = TestName();
  std::string path = platform::InstanceLock::PathFor(name);
  EXPECT_EQ(path.find("vrtest/"), std::string::npos);  // '/' never splits the name
  mode_t old = umask(077);
  platform::InstanceLock lock;
  ASSERT_EQ(lock.Take(name), platform::InstanceLock::LOCK_TAKEN);
  umask(old);
  struct stat st{};
  ASSERT_EQ(stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0666u);
  lock.Release();
  unlink(path.c_str());
}

TEST(InstanceLock, ReleasedWhenTheHolderDies) {
  const std::string name = TestName() + "_child";
  pid_t child = fork();
  if (child == 0) {
    platform::InstanceLock lock;
    if (lock.Take(name) != platform::InstanceLock::LOCK_TAKEN) _exit(1);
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
  EXPECT_EQ(lock.Take(name), platform::InstanceLock::LOCK_TAKEN);
  lock.Release();
  unlink(platform::InstanceLock::PathFor(name).c_str());
}

}  // namespace
