// The machine test. (The registry's checks need a store to write to, which
// each OS has its own: RegistrySettingsFolderTest.cpp for Linux's settings
// folder, win32/WindowsObjectsTest.cpp for the Windows registry.)
#include <gtest/gtest.h>

#include <string>

#include "platform/System.h"

namespace {

TEST(System, MachineArchitecture) {
  std::string real = platform::MachineArchitecture();
  EXPECT_FALSE(real.empty());
  platform::SetMachineArchitectureForTest("ia64");
  EXPECT_EQ(platform::MachineArchitecture(), "ia64");
  platform::SetMachineArchitectureForTest(std::nullopt);
  EXPECT_EQ(platform::MachineArchitecture(), real);
}

}  // namespace
