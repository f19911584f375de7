#include <gtest/gtest.h>

#include <filesystem>
#include <set>

#include "common/TestSupport.h"
#include "platform/Drives.h"
#include "util/Directories.h"
#include "util/FileSearch.h"
#include "util/FixedDrives.h"
#include "util/FormatText.h"

namespace {

TEST(Directories, CreateDirectoryPath) {
  vrtest::TempDir tmp;
  std::wstring base = tmp.wpath();
  // Only the folders up to the last separator are made.
  EXPECT_TRUE(CreateDirectoryPath(base + L"/x/y/"));
  EXPECT_TRUE(std::filesystem::is_directory(tmp.path() + "/x/y"));
  EXPECT_TRUE(CreateDirectoryPath(base + L"/p/q/file.txt"));
  EXPECT_TRUE(std::filesystem::is_directory(tmp.path() + "/p/q"));
  EXPECT_FALSE(std::filesystem::exists(tmp.path() + "/p/q/file.txt"));
  EXPECT_FALSE(CreateDirectoryPath(L""));
  EXPECT_TRUE(CreateDirectoryPath(base));  // exists already
  EXPECT_TRUE(CreateDirectoryPath(L"ab"));  // two characters: nothing to do
  tmp.Write("x/f", "");
  EXPECT_TRUE(CreateDirectoryPath(base + L"/x/f"));  // an existing file counts as done
}

TEST(FindFiles, OneExtensionIgnoresCaseAndSkipsFolders) {
  vrtest::TempDir tmp;
  tmp.Write("A.DMP", "");
  tmp.Write("b.dmp", "");
  tmp.Write("c.txt", "");
  tmp.Write("sub.dmp/d.dmp", "");
  tmp.Write("sub/e.dmp", "");
  std::set<std::wstring> found;
  FindFiles(tmp.wpath(), L".dmp", found, true, false);
  std::set<std::wstring> want{tmp.wpath() + L"/A.DMP", tmp.wpath() + L"/b.dmp"};
  EXPECT_EQ(found, want);
  found.clear();
  FindFiles(tmp.wpath() + L"/", L".dmp", found, false, true);
  // A folder is only searched when it matches the pattern, as a wildcard search lists it.
  EXPECT_EQ(found, (std::set<std::wstring>{L"A.DMP", L"b.dmp", L"d.dmp"}));
}

TEST(FindFiles, SeveralExtensionsCompareExactly) {
  vrtest::TempDir tmp;
  tmp.Write("a.dmp", "");
  tmp.Write("B.DMP", "");
  tmp.Write("c.log", "");
  tmp.Write("d", "");
  tmp.Write("sub/e.log", "");
  std::set<std::wstring> found;
  FindFiles(tmp.wpath(), L".dmp,.log", found, false, true);
  EXPECT_EQ(found, (std::set<std::wstring>{L"a.dmp", L"c.log", L"e.log"}));
  found.clear();
  FindFiles(tmp.wpath(), L"", found, false, true);
  EXPECT_TRUE(found.empty());
  FindFiles(tmp.wpath() + L"/none", L".dmp", found, false, true);
  EXPECT_TRUE(found.empty());
}

}  // namespace
