// platform/FolderEntry: what an entry of an open folder is, never through a
// link.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

#include "common/TestSupport.h"
#include "platform/FolderEntry.h"
#include "platform/SafeIo.h"

namespace fs = std::filesystem;

namespace {

TEST(FolderEntry, OnlyARegularFileCountsAndALinkNeverDoes) {
  vrtest::TempDir dir;
  dir.Write("file", "x");
  dir.Write("sub/inner", "y");
  fs::create_symlink(dir.path() + "/file", dir.path() + "/link-to-file");
  fs::create_symlink(dir.path() + "/sub", dir.path() + "/link-to-folder");
  fs::create_symlink(dir.path() + "/missing", dir.path() + "/dangling");
  ASSERT_EQ(mkfifo((dir.path() + "/fifo").c_str(), 0600), 0);
  struct Case {
    const char* name;
    bool regular;
  };
  const Case cases[] = {
      {"file", true},       {"sub", false},      {"link-to-file", false}, {"link-to-folder", false},
      {"dangling", false},  {"fifo", false},     {"missing", false},
  };
  const platform::FileHandle folder = platform::OpenFolder(dir.path().c_str());
  ASSERT_NE(folder, platform::INVALID_FILE_HANDLE);
  for (const Case& c : cases) EXPECT_EQ(platform::IsRegularFileIn(folder, c.name), c.regular) << c.name;
  EXPECT_FALSE(platform::IsRegularFileIn(platform::INVALID_FILE_HANDLE, "file"));
  EXPECT_FALSE(platform::IsRegularFileIn(folder, nullptr));
  platform::CloseFile(folder);
}

}  // namespace
