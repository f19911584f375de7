// The single-instance lock as every OS has it (InstanceLockFileTest.cpp
// checks Linux's lock file).
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <system_error>

#include "platform/InstanceLock.h"
#include "platform/ProcessId.h"

namespace {

std::string TestName() { return "Global\\vrtest/instance_" + std::to_string(platform::SelfProcessId()); }

// Linux leaves the lock's file behind; Windows has none (the name is a
// kernel object's, no file is there to remove).
void RemoveLockFile(const std::string& name) {
  std::error_code ignored;
  std::filesystem::remove(platform::InstanceLock::PathFor(name), ignored);
}

TEST(InstanceLock, SecondHolderIsRefusedUntilTheFirstLetsGo) {
  const std::string name = TestName();
  platform::InstanceLock first, second;
  EXPECT_FALSE(platform::InstanceLock::IsHeld(name));
  ASSERT_TRUE(first.Take(name).ok());
  EXPECT_TRUE(platform::InstanceLock::IsHeld(name));
  EXPECT_EQ(second.Take(name).kind(), platform::ErrorKind::InUse);
  EXPECT_FALSE(second.Held());
  first.Release();
  EXPECT_FALSE(platform::InstanceLock::IsHeld(name));
  EXPECT_TRUE(second.Take(name).ok());
  second.Release();
  RemoveLockFile(name);
}

}  // namespace
