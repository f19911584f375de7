// The settings folder that stands for the registry on Linux.
#include <gtest/gtest.h>

#include <filesystem>

#include "common/TestSupport.h"
#include "platform/Registry.h"
#include "platform/Text.h"

namespace {

// Each test gets its own temporary folder, and the registry root is a subfolder of it, so a test
// can also place files just outside the root. A key is a file below the root, and each value is a
// name=value line in that file.
class SettingsFolder : public ::testing::Test {
 protected:
  void SetUp() override { platform::SetRegistryRootForTest(dir_.path() + "/registry"); }
  // Passing nullopt drops the override, so the temporary path does not stay in force once dir_ is
  // gone.
  void TearDown() override { platform::SetRegistryRootForTest(std::nullopt); }
  // LineFormat calls this for the same key in each case and relies on the new content replacing
  // the old.
  void Key(const std::string& relative, const std::string& bytes) { dir_.Write("registry/" + relative, bytes); }

  vrtest::TempDir dir_;
};

TEST_F(SettingsFolder, LineFormat) {
  struct {
    const char* what;
    // A std::string rather than a C string, so the zero byte case can carry its full length:
    // "AppPath=" is 8 bytes, and a, the zero byte, b and the line feed make 12.
    std::string file;
    const wchar_t* name;
    bool found;
    std::wstring value;
  } cases[] = {
      {"plain", "AppPath=/opt/vr\n", L"AppPath", true, L"/opt/vr"},
      {"no final line feed", "AppPath=/opt/vr", L"AppPath", true, L"/opt/vr"},
      {"first = splits", "AppPath=a=b\n", L"AppPath", true, L"a=b"},
      {"nothing trimmed", "AppPath= /x \t\n", L"AppPath", true, L" /x \t"},
      {"CR stays", "AppPath=/x\r\n", L"AppPath", true, L"/x\r"},
      {"blank before name", " AppPath=/x\n", L"AppPath", false, L""},
      {"comment", "#AppPath=/x\n", L"AppPath", false, L""},
      {"last duplicate wins", "AppPath=/a\nOther=1\nAppPath=/b\n", L"AppPath", true, L"/b"},
      {"names keep their case", "apppath=/x\n", L"AppPath", false, L""},
      {"empty value", "AppPath=\n", L"AppPath", true, L""},
      {"line without =", "AppPath\n", L"AppPath", false, L""},
      {"empty name", "=default\n", L"", true, L"default"},
      {"UTF-8 value", "AppPath=/opt/\xe8\xa7\xa3\n", L"AppPath", true, L"/opt/解"},
      {"invalid UTF-8", "AppPath=/a\xff\n", L"AppPath", true, L"/a\xFFFD"},
      {"zero byte kept", std::string("AppPath=a\0b\n", 12), L"AppPath", true, std::wstring(L"a\0b", 3)},
      {"empty file", "", L"AppPath", false, L""},
  };
  for (const auto& c : cases) {
    Key("SOFTWARE/Morvanic", c.file);
    // The marker text tells a failed read, which must leave the output alone, from a value that
    // was found but is empty.
    std::wstring value = L"unchanged";
    EXPECT_EQ(platform::ReadRegistryValue(L"SOFTWARE\\Morvanic", c.name, value), c.found) << c.what;
    EXPECT_EQ(value, c.found ? c.value : L"unchanged") << c.what;
  }
}

TEST_F(SettingsFolder, KeyPaths) {
  Key("SOFTWARE/Morvanic", "AppPath=/opt/vr\n");
  // This file sits beside the root and holds a valid AppPath line. A key that climbed out with
  // ".." would therefore find a value, so those cases can't pass merely because the target is
  // missing.
  dir_.Write("outside", "AppPath=/evil\n");
  // The folder has to exist, or the SOFTWARE\Folder case would only repeat the missing key case.
  std::filesystem::create_directories(dir_.path() + "/registry/SOFTWARE/Folder");
  struct {
    const wchar_t* key;
    bool found;
  } cases[] = {
      {L"SOFTWARE\\Morvanic", true},
      {L"SOFTWARE/Morvanic", true},
      {L"SOFTWARE\\Missing", false},
      {L"SOFTWARE\\Folder", false},  // a folder in place of the key file
      {L"SOFTWARE", false},
      {L"SOFTWARE\\\\Morvanic", false},
      {L"\\SOFTWARE\\Morvanic", false},
      {L"SOFTWARE\\Morvanic\\", false},
      {L"SOFTWARE\\.\\Morvanic", false},
      {L"..\\outside", false},
      {L"SOFTWARE\\..\\..\\outside", false},
      {L"", false},
  };
  for (const auto& c : cases) {
    std::wstring value;
    EXPECT_EQ(platform::ReadRegistryValue(c.key, L"AppPath", value), c.found) << platform::WideToUtf8(c.key);
  }
}

TEST_F(SettingsFolder, RootSeam) {
  EXPECT_EQ(platform::RegistryRoot(), dir_.path() + "/registry");
  // Resetting here, ahead of TearDown, is what makes the default path visible to the test; the
  // second reset in TearDown changes nothing.
  platform::SetRegistryRootForTest(std::nullopt);
  EXPECT_EQ(platform::RegistryRoot(), "/etc/VRDataServer/registry");
}

}  // namespace
