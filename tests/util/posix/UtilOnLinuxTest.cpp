// The utility layer where Linux answers otherwise than Windows: the ANSI
// code page, the executable's path, errno in reports, mount points as
// fixed drives, and glibc as the library to load.
#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "common/TestSupport.h"
#include "platform/AnsiText.h"
#include "platform/Drives.h"
#include "platform/Text.h"
#include "util/Directories.h"
#include "util/DllLoader.h"
#include "util/FixedDrives.h"
#include "util/FormatText.h"
#include "util/Paths.h"

namespace {

// UTF-8 stands for the ANSI code page on Linux only: Linux has none.
// (Windows' is the system locale's; the whole-process checks read a log
// written in 936.)
TEST(TextConversion, AnsiIsUtf8OnLinux) {
  EXPECT_EQ(platform::AnsiToWide("\xe4\xb8\xad"), L"中");
  EXPECT_EQ(platform::WideToAnsi(L"中x"), "\xe4\xb8\xad" "x");
}

// The executable's path from /proc/self/exe, folders ending in '/', and
// the program's name without ".exe".
TEST(ModulePaths, ExecutableAndCodeModule) {
  std::wstring path = GetModulePath();
  ASSERT_FALSE(path.empty());
  EXPECT_EQ(path, platform::Utf8ToWide(std::filesystem::canonical("/proc/self/exe").string()));
  std::wstring dir = GetModuleDirectory();
  EXPECT_EQ(dir.back(), L'/');
  EXPECT_EQ(dir + GetCodeModuleFileName(), path);  // this code is linked into the test executable
  EXPECT_EQ(GetCodeModuleFileName(), L"util_test");
}

// The expected report names Linux's errno (EEXIST 17); Windows reports its
// own code (183).
TEST(Directories, CreateDirectoryPathReportsTheFolderItCannotMake) {
  vrtest::TempDir tmp;
  tmp.Write("x/y", "a file in the way");
  vrtest::DebugCapture debug;
  EXPECT_FALSE(CreateDirectoryPath(tmp.wpath() + L"/x/y/z/"));
  auto reports = debug.Reports();
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_EQ(reports[0], FormatText(COMUTIL_FMT_CREATEDIR, COMUTIL_SOURCE, COMUTIL_LINE_CREATEDIR,
                                   (tmp.wpath() + L"/x/y").c_str(), 17u /* EEXIST */) +
                            L"\r\n");
  EXPECT_FALSE(std::filesystem::exists(tmp.path() + "/x/y/z"));
}

// Fixed drives are mount points ending in '/'; Windows' are drive roots.
TEST(Drives, RoomiestFixedDriveAndFreeSpace) {
  vrtest::TempDir a, b;
  // Two folders of one file system have the same free space: the earlier wins.
  platform::SetMountedLocalDisksForTest(std::vector<std::string>{a.path() + "/", b.path() + "/"});
  EXPECT_EQ(GetRoomiestFixedDrive(), a.wpath() + L"/");
  platform::SetMountedLocalDisksForTest(std::vector<std::string>{a.path() + "/missing/", b.path() + "/"});
  EXPECT_EQ(GetRoomiestFixedDrive(), b.wpath() + L"/");
  platform::SetMountedLocalDisksForTest(std::vector<std::string>{});
  EXPECT_EQ(GetRoomiestFixedDrive(), L"");
  platform::SetMountedLocalDisksForTest(std::nullopt);
  EXPECT_GT(GetFreeSpaceMB(a.wpath()), 0.0);
  EXPECT_EQ(GetFreeSpaceMB(L""), 0.0);
  EXPECT_EQ(GetFreeSpaceMB(a.wpath() + L"/nothing"), 0.0);
  for (const std::wstring& d : GetFixedDrives()) EXPECT_EQ(d.back(), L'/');
}

// Loads glibc (libc.so.6) as the library every process has.
TEST(DllLoader, LoadsAndReportsFailure) {
  CDLLLoader loader;
  EXPECT_FALSE(loader.Load(L"/nonexistent/libnothing.so"));
  EXPECT_FALSE(loader.IsLoaded());
  EXPECT_FALSE(loader.lastError().empty());
  EXPECT_EQ(loader.GetProc("strlen"), nullptr);
  ASSERT_TRUE(loader.Load(L"libc.so.6"));
  EXPECT_NE(loader.GetProc("strlen"), nullptr);
  EXPECT_EQ(loader.GetProc("no_such_symbol_here"), nullptr);
}

}  // namespace
