// Installation directory: the 64-bit test, the registry value and its
// limits, and where an etc file is looked for. (posix/InstallDirectoryTest.cpp:
// a failure of the Linux registry stand-in.)
#include <gtest/gtest.h>

#include <filesystem>
#include <optional>

#include "common/TestRegistry.h"
#include "common/TestSupport.h"
#include "config/InstallDirectory.h"
#include "config/InstallDirectoryFixture.h"
#include "platform/FileSystem.h"
#include "platform/Registry.h"
#include "platform/System.h"
#include "platform/Text.h"
#include "util/Paths.h"

namespace {

using configtest::InstallDirectory;
using configtest::UniqueName;

// The OS's path separator, as the paths made here join their pieces.
const std::wstring SEP = VR_PATH_SEPARATOR;

TEST_F(InstallDirectory, SixtyFourBitMachines) {
  struct {
    const char* machine;
    bool is64;
  } cases[] = {{"x86_64", true}, {"ia64", true}, {"aarch64", false}, {"i686", false},
               {"X86_64", false}, {"", false}};
  for (const auto& c : cases) {
    platform::SetMachineArchitectureForTest(c.machine);
    EXPECT_EQ(IsNativeSystem64Bit(), c.is64) << c.machine;
    EXPECT_STREQ(InstallRegistryKey(), c.is64 ? CONFIG_REGISTRY_KEY_64 : CONFIG_REGISTRY_KEY_32) << c.machine;
  }
}

TEST_F(InstallDirectory, KeyFollowsTheMachine) {
  registry_.SetValue(CONFIG_REGISTRY_KEY_64, CONFIG_APPPATH_VALUE, L"/opt/wow");
  registry_.SetValue(CONFIG_REGISTRY_KEY_32, CONFIG_APPPATH_VALUE, L"/opt/native");
  EXPECT_EQ(GetInstallDirectory(), L"/opt/wow" + SEP);
  platform::SetMachineArchitectureForTest("aarch64");
  EXPECT_EQ(GetInstallDirectory(), L"/opt/native" + SEP);
}

// The registry hands over 1024 bytes with the zero: 511 UTF-16 units of
// text. A character beyond the BMP takes two of them.
TEST_F(InstallDirectory, ValueLengthLimit) {
  const std::wstring astral = L"\U0001F600";
  struct {
    std::wstring value;
    bool accepted;
  } cases[] = {
      {std::wstring(511, L'a'), true},
      {std::wstring(512, L'a'), false},
      {std::wstring(509, L'a') + astral, true},
      {std::wstring(510, L'a') + astral, false},
      {std::wstring(200, L'中'), true},
  };
  for (const auto& c : cases) {
    SetAppPath(c.value);
    std::wstring value = L"unchanged";
    EXPECT_EQ(ReadRegistryString(CONFIG_REGISTRY_KEY_64, CONFIG_APPPATH_VALUE, value), c.accepted)
        << c.value.size();
    EXPECT_EQ(value, c.accepted ? c.value : L"unchanged");
  }
  // The text ends at its first zero character.
  SetAppPath(std::wstring(L"/opt\0tail", 9));
  std::wstring value;
  ASSERT_TRUE(ReadRegistryString(CONFIG_REGISTRY_KEY_64, CONFIG_APPPATH_VALUE, value));
  EXPECT_EQ(value, L"/opt");
}

TEST_F(InstallDirectory, RegistryBranch) {
  const std::wstring name = UniqueName(dir_);  // surely not next to the executable
  struct {
    const char* what;
    std::optional<std::wstring> appPath;
    std::wstring installDir;
    std::wstring resolved;
  } cases[] = {
      {"no trailing separator", L"/opt/vr", L"/opt/vr" + SEP, L"/opt/vr" + SEP + L"etc" + SEP + name},
      {"trailing separator", L"/opt/vr/", L"/opt/vr/", L"/opt/vr/" + SEP + L"etc" + SEP + name},
      {"trailing backslash", L"C:\\Prog\\", L"C:\\Prog\\", L"C:\\Prog\\" + SEP + L"etc" + SEP + name},
      {"empty value", L"", L"", SEP + L"etc" + SEP + name},
      {"missing value", std::nullopt, L"", L""},
      {"value too long", std::wstring(512, L'a'), L"", L""},
  };
  for (const auto& c : cases) {
    SetAppPath(c.appPath);
    EXPECT_EQ(GetInstallDirectory(), c.installDir) << c.what;
    EXPECT_EQ(ResolveEtcFilePath(name), c.resolved) << c.what;
  }
  // No key at all.
  registry_.RemoveKey(CONFIG_REGISTRY_KEY_64);
  EXPECT_EQ(GetInstallDirectory(), L"");
  EXPECT_EQ(ResolveEtcFilePath(name), L"");
}

// The etc folder next to the executable is shared with other test binaries;
// the entry made here has a name of its own and is removed again.
class ModuleEtcEntry {
 public:
  explicit ModuleEtcEntry(std::wstring name) : name_(std::move(name)) {
    path_ = platform::WideToUtf8(GetModuleDirectory() + CONFIG_ETC_AFTER_MODULE + name_);
    std::filesystem::create_directories(std::filesystem::path(path_).parent_path());
  }
  ~ModuleEtcEntry() { std::filesystem::remove_all(path_); }
  const std::wstring& name() const { return name_; }
  const std::string& path() const { return path_; }

 private:
  std::wstring name_;
  std::string path_;
};

TEST_F(InstallDirectory, FileNextToTheExecutableWins) {
  ModuleEtcEntry entry(UniqueName(dir_));
  SetAppPath(L"/opt/elsewhere");

  // A folder of that name does not count: the registry branch is taken.
  std::filesystem::create_directories(entry.path());
  EXPECT_EQ(ResolveEtcFilePath(entry.name()), L"/opt/elsewhere" + SEP + L"etc" + SEP + entry.name());

  std::filesystem::remove(entry.path());
  ASSERT_TRUE(platform::WriteWholeFile(entry.path(), ""));
  EXPECT_EQ(ResolveEtcFilePath(entry.name()), GetModuleDirectory() + L"etc" + SEP + entry.name());
  // ... even when the registry does not name the installation at all.
  SetAppPath(std::nullopt);
  EXPECT_EQ(ResolveEtcFilePath(entry.name()), GetModuleDirectory() + L"etc" + SEP + entry.name());
}

}  // namespace
