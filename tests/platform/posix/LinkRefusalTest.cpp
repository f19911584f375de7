// Links, FIFOs and permission bits, the Linux way: new files and folders
// never follow a link, a folder's listing shows links as entries of their
// own, and FolderEntry never takes a link for a file. Linux only: mingw's
// std::filesystem makes no symbolic links (Windows' reparse points:
// win32/WindowsFilesTest.cpp).
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <map>

#include "common/TestSupport.h"
#include "platform/FileSystem.h"
#include "platform/FolderEntry.h"
#include "platform/SafeIo.h"

namespace {

namespace fs = std::filesystem;

TEST(FileSystem, NewFilesAndFoldersNeverFollowALink) {
  vrtest::TempDir dir, outside;
  outside.Write("victim", "keep");
  fs::create_symlink(outside.path() + "/victim", dir.path() + "/link");
  fs::create_symlink(outside.path() + "/missing", dir.path() + "/dangling");
  dir.Write("taken", "old");

  platform::Error error;
  ASSERT_TRUE(platform::WriteNewFileSynced(dir.path() + "/new", "data", &error)) << error.code();
  std::string bytes;
  ASSERT_TRUE(platform::ReadWholeFile(dir.path() + "/new", bytes));
  EXPECT_EQ(bytes, "data");
  for (const char* name : {"link", "dangling", "taken"}) {
    error = platform::Error();
    EXPECT_FALSE(platform::WriteNewFileSynced(dir.path() + "/" + name, "new", &error)) << name;
    EXPECT_EQ(error.code(), 17) << name;  // EEXIST
    EXPECT_EQ(error.kind(), platform::ErrorKind::AlreadyExists) << name;
  }
  ASSERT_TRUE(platform::ReadWholeFile(outside.path() + "/victim", bytes));
  EXPECT_EQ(bytes, "keep");
  EXPECT_FALSE(fs::exists(outside.path() + "/missing"));
  ASSERT_TRUE(platform::ReadWholeFile(dir.path() + "/taken", bytes));
  EXPECT_EQ(bytes, "old");
  EXPECT_FALSE(platform::WriteNewFileSynced(dir.path() + "/no-such-folder/new", "x", &error));
  EXPECT_EQ(error.code(), 2);  // ENOENT

  EXPECT_TRUE(platform::SyncFolder(dir.path(), &error));
  EXPECT_FALSE(platform::SyncFolder(dir.path() + "/no-such-folder", &error));
  EXPECT_EQ(error.code(), 2);

  // Listing a folder by descriptor: links are entries of their own.
  fs::create_directory_symlink(outside.path(), dir.path() + "/folder-link");
  fs::create_directory(dir.path() + "/sub");
  platform::FileHandle folder = platform::OpenFolder(dir.path().c_str());
  ASSERT_NE(folder, platform::INVALID_FILE_HANDLE);
  std::vector<platform::DirEntry> entries;
  ASSERT_TRUE(platform::ListFolder(folder, entries));
  ASSERT_TRUE(platform::ListFolder(folder, entries));  // again: the descriptor's position is not used up
  std::map<std::string, int> seen;
  for (const auto& e : entries) seen[e.name] += e.isDirectory ? 10 : 1;
  EXPECT_EQ(seen, (std::map<std::string, int>{{"dangling", 2}, {"folder-link", 2}, {"link", 2}, {"new", 2},
                                              {"sub", 20}, {"taken", 2}}));
  // A subfolder that is a link is neither made nor opened; a real one is.
  EXPECT_EQ(platform::OpenOrMakeSubfolder(folder, "folder-link", &error), platform::INVALID_FILE_HANDLE);
  EXPECT_EQ(error.code(), 17);
  platform::FileHandle sub = platform::OpenOrMakeSubfolder(folder, "fresh", &error);
  EXPECT_NE(sub, platform::INVALID_FILE_HANDLE);
  EXPECT_TRUE(fs::is_directory(dir.path() + "/fresh"));
  // Nobody but the owner may add or remove entries (whatever the umask).
  EXPECT_EQ(fs::status(dir.path() + "/fresh").permissions() & (fs::perms::group_write | fs::perms::others_write),
            fs::perms::none);
  platform::CloseFile(sub);
  platform::CloseFile(folder);
}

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
