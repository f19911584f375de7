// platform/FolderEntry: what an entry of an open folder is. (Links, which
// each OS makes its own way: LinkRefusalTest.cpp on Linux,
// win32/WindowsFilesTest.cpp on Windows.)
#include <gtest/gtest.h>

#include "common/TestSupport.h"
#include "platform/FileSystem.h"
#include "platform/FolderEntry.h"
#include "platform/SafeIo.h"

namespace {

TEST(FolderEntry, OnlyAFileCounts) {
  vrtest::TempDir dir;
  dir.Write("file", "x");
  dir.Write("empty", "");
  dir.Write("sub/inner", "y");
  struct Case {
    const char* name;
    bool regular;
  };
  const Case cases[] = {{"file", true}, {"empty", true}, {"sub", false}, {"missing", false}};
  const platform::FileHandle folder = platform::OpenFolder(dir.path().c_str());
  ASSERT_NE(folder, platform::INVALID_FILE_HANDLE);
  for (const Case& c : cases) EXPECT_EQ(platform::IsRegularFileIn(folder, c.name), c.regular) << c.name;
  EXPECT_FALSE(platform::IsRegularFileIn(platform::INVALID_FILE_HANDLE, "file"));
  EXPECT_FALSE(platform::IsRegularFileIn(folder, nullptr));
  // The folder's handle is used, not a path: a file made after the opening
  // is found, and one removed is gone.
  dir.Write("later", "z");
  EXPECT_TRUE(platform::IsRegularFileIn(folder, "later"));
  ASSERT_TRUE(platform::RemoveFile(dir.path() + "/file"));
  EXPECT_FALSE(platform::IsRegularFileIn(folder, "file"));
  platform::CloseFile(folder);
}

}  // namespace
