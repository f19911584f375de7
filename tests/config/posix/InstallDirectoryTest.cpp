// The installation directory over the settings folder that stands for the
// registry on Linux.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "config/InstallDirectory.h"
#include "config/InstallDirectoryFixture.h"

namespace {

using configtest::InstallDirectory;
using configtest::UniqueName;

// A failure of the Linux registry stand-in only: a folder in place of the key file reads
// as no value.
TEST_F(InstallDirectory, FolderInPlaceOfTheKeyFileIsNoValue) {
  const std::wstring name = UniqueName(dir_);
  std::filesystem::create_directories(registry_.root() + "/SOFTWARE/Wow6432Node/Morvanic");
  EXPECT_EQ(GetInstallDirectory(), L"");
  EXPECT_EQ(ResolveEtcFilePath(name), L"");
}

}  // namespace
