// The calls of the crash dump's placement and writing that each OS makes
// its own way, held to what the headers promise: the disks and their free
// space (Drives.h), the fault handler's folders and files (SafeIo.h) and
// the files and folders of FileSystem.h. (How Linux picks its disks:
// MountListTest.cpp; links: LinkRefusalTest.cpp and
// win32/WindowsFilesTest.cpp.)
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <map>

#include "common/TestSupport.h"
#include "platform/Drives.h"
#include "platform/FileSystem.h"
#include "platform/SafeIo.h"

namespace {

namespace fs = std::filesystem;

// The read is checked with EXPECT because ASSERT cannot be used in a function that returns a
// value. A failed read is therefore reported with its path, and the caller's comparison still
// runs.
std::string Contents(const std::string& path) {
  std::string bytes;
  EXPECT_TRUE(platform::ReadWholeFile(path, bytes)) << path;
  return bytes;
}

TEST(Drives, SystemDisksAreFoldersWithFreeSpaceAndTheSeamReplacesThem) {
  const std::vector<std::string> system = platform::MountedLocalDisks();
  for (const std::string& disk : system) {
    // Has to stop the test on failure: back() on an empty string is undefined.
    ASSERT_FALSE(disk.empty());
    EXPECT_TRUE(disk.back() == '/' || disk.back() == '\\') << disk;
    EXPECT_TRUE(platform::IsDirectory(disk)) << disk;
    uint64_t bytes = 0;
    EXPECT_TRUE(platform::FreeBytes(disk, bytes)) << disk;
  }
  vrtest::TempDir a;
  platform::SetMountedLocalDisksForTest(std::vector<std::string>{a.path() + "/"});
  EXPECT_EQ(platform::MountedLocalDisks(), std::vector<std::string>{a.path() + "/"});
  // Passing nullopt ends the override, which would otherwise outlive this test. The check before
  // it is an EXPECT, which does not return, so this line is reached even when that check fails.
  // Comparing with the list read at the start shows that nothing of the override remains.
  platform::SetMountedLocalDisksForTest(std::nullopt);
  EXPECT_EQ(platform::MountedLocalDisks(), system);
}

TEST(Drives, FreeBytesAreTheCallersAvailableSpace) {
  vrtest::TempDir dir;
  uint64_t bytes = 0;
  ASSERT_TRUE(platform::FreeBytes(dir.path(), bytes));
  // Another process may write meanwhile: the two answers are close, not
  // equal. The total or the space kept for the administrator would be
  // further off on any disk that is in use.
  const uint64_t available = fs::space(dir.path()).available;
  // 256 shifted left by 20 is 268,435,456 bytes, or 256 MiB.
  const uint64_t slack = uint64_t{256} << 20;
  // The slack is added to the other side and never subtracted: with 100 MiB free, an unsigned
  // available - slack would wrap round to a huge number.
  EXPECT_LE(bytes, available + slack);
  EXPECT_GE(bytes + slack, available);
  for (const std::string& path : {std::string(), dir.path() + "/missing/deeper"}) {
    bytes = 12345;
    EXPECT_FALSE(platform::FreeBytes(path, bytes)) << path;
  }
}

TEST(SafeIo, FoldersOpenAndAreMadeOnlyWhereAFolderIs) {
  vrtest::TempDir dir;
  dir.Write("file", "x");
  struct Case {
    std::string path;
    platform::ErrorKind kind;  // None: the folder opens
  };
  const Case cases[] = {
      {dir.path(), platform::ErrorKind::None},
      {dir.path() + "/file", platform::ErrorKind::NotAFolder},
      {dir.path() + "/missing", platform::ErrorKind::NotFound},
      {"", platform::ErrorKind::NotFound},
  };
  for (const Case& c : cases) {
    platform::Error error;
    // The error object is new for each row, so the kind compared below comes from this call alone,
    // and a successful open must leave it at None.
    const platform::FileHandle folder = platform::OpenFolder(c.path.c_str(), &error);
    EXPECT_EQ(folder != platform::INVALID_FILE_HANDLE, c.kind == platform::ErrorKind::None) << c.path;
    EXPECT_EQ(error.kind(), c.kind) << c.path;
    // Also reached by the three rows that fail to open, so CloseFile must accept
    // INVALID_FILE_HANDLE.
    platform::CloseFile(folder);
  }
  const platform::FileHandle folder = platform::OpenFolder(dir.path().c_str());
  ASSERT_NE(folder, platform::INVALID_FILE_HANDLE);
  platform::Error error;
  for (int round = 0; round < 2; ++round) {  // made, then found
    const platform::FileHandle sub = platform::OpenOrMakeSubfolder(folder, "fresh", &error);
    EXPECT_NE(sub, platform::INVALID_FILE_HANDLE) << round;
    // The subfolder's handle reaches into the subfolder.
    const platform::FileHandle inner = platform::OpenOrMakeSubfolder(sub, "inner", &error);
    EXPECT_NE(inner, platform::INVALID_FILE_HANDLE) << round;
    platform::CloseFile(inner);
    platform::CloseFile(sub);
  }
  // Checked by full path, to show where the folders were made: had the handle of "fresh" referred
  // to its parent, "inner" would lie beside "fresh" and not in it.
  EXPECT_TRUE(fs::is_directory(dir.path() + "/fresh/inner"));
  // Cleared so that the kind read below can only come from the refused call.
  error = platform::Error();
  EXPECT_EQ(platform::OpenOrMakeSubfolder(folder, "file", &error), platform::INVALID_FILE_HANDLE);
  EXPECT_EQ(error.kind(), platform::ErrorKind::AlreadyExists);
  EXPECT_EQ(Contents(dir.path() + "/file"), "x");
  platform::CloseFile(folder);
}

// A file counts as abandoned once the handle that created it is closed. The test therefore holds
// the first handle open for the refused attempt, then closes it and tries the same name again.
TEST(SafeIo, NewLockedFilesReplaceOnlyAnAbandonedFile) {
  vrtest::TempDir dir;
  fs::create_directory(dir.path() + "/sub");
  const platform::FileHandle folder = platform::OpenFolder(dir.path().c_str());
  ASSERT_NE(folder, platform::INVALID_FILE_HANDLE);
  const platform::FileHandle first = platform::CreateNewLockedFile(folder, "a.dmp");
  ASSERT_NE(first, platform::INVALID_FILE_HANDLE);
  // Written out of order, as a dump's streams are.
  ASSERT_TRUE(platform::WriteFileAt(first, 4, "XY", 2));
  // Fills bytes 0 to 3, which the write at offset 4 had skipped. Together the two writes give six
  // bytes, "abcdXY", so each one must use its own offset and not the end of the file.
  ASSERT_TRUE(platform::WriteFileAt(first, 0, "abcd", 4));
  // Its writer is at work: the name is not taken over.
  EXPECT_EQ(platform::CreateNewLockedFile(folder, "a.dmp"), platform::INVALID_FILE_HANDLE);
  // Closing gives up the lock, and this alone makes the second creation below succeed.
  platform::CloseFile(first);
  EXPECT_EQ(Contents(dir.path() + "/a.dmp"), "abcdXY");
  // Abandoned now: replaced by a new, empty file.
  const platform::FileHandle second = platform::CreateNewLockedFile(folder, "a.dmp");
  ASSERT_NE(second, platform::INVALID_FILE_HANDLE);
  platform::CloseFile(second);
  EXPECT_EQ(Contents(dir.path() + "/a.dmp"), "");
  // A folder holding the name is never replaced.
  EXPECT_EQ(platform::CreateNewLockedFile(folder, "sub"), platform::INVALID_FILE_HANDLE);
  EXPECT_TRUE(fs::is_directory(dir.path() + "/sub"));
  EXPECT_EQ(platform::CreateNewLockedFile(folder, ""), platform::INVALID_FILE_HANDLE);

  // The folder is empty, so the refusal is because it is a folder and not because of anything
  // inside it.
  EXPECT_FALSE(platform::RemoveEntry(folder, "sub"));
  EXPECT_TRUE(fs::is_directory(dir.path() + "/sub"));
  EXPECT_TRUE(platform::RemoveEntry(folder, "a.dmp"));
  EXPECT_FALSE(fs::exists(dir.path() + "/a.dmp"));
  // The name is already gone, so a second removal reports failure and not a silent success.
  EXPECT_FALSE(platform::RemoveEntry(folder, "a.dmp"));
  platform::CloseFile(folder);
}

TEST(SafeIo, ReservedMemoryIsZeroedAndWritable) {
  EXPECT_EQ(platform::ReserveMemory(0), nullptr);
  // 196,708 bytes: 100 more than 48 pages of 4096, so the end of the block falls inside a page. A
  // size rounded down to whole pages would leave the last 100 bytes outside the block.
  const size_t bytes = 3 * 65536 + 100;
  auto* p = static_cast<unsigned char*>(platform::ReserveMemory(bytes));
  ASSERT_NE(p, nullptr);
  // Must come before the memset, which overwrites the zeros being checked.
  EXPECT_TRUE(std::all_of(p, p + bytes, [](unsigned char b) { return b == 0; }));
  std::memset(p, 0xA5, bytes);
  EXPECT_EQ(p[bytes - 1], 0xA5);
  // The release takes the size as well as the pointer, so a caller has to keep the size it
  // reserved.
  platform::ReleaseMemory(p, bytes);
}

TEST(FileSystem, WholeFilesAndNewFiles) {
  vrtest::TempDir dir;
  const std::string path = dir.path() + "/whole";
  platform::Error error;
  // The length of 19 is 9 characters, the zero byte and 9 more. Without it the string would end at
  // the zero, and the test would not show that such bytes survive both writing and reading.
  ASSERT_TRUE(platform::WriteWholeFile(path, std::string("long text\0with zero", 19), &error));
  EXPECT_EQ(Contents(path), std::string("long text\0with zero", 19));
  ASSERT_TRUE(platform::WriteWholeFile(path, "short", &error));  // cut, not overlaid
  EXPECT_EQ(Contents(path), "short");
  std::string bytes = "old";
  EXPECT_FALSE(platform::ReadWholeFile(dir.path() + "/missing", bytes, &error));
  EXPECT_EQ(error.kind(), platform::ErrorKind::NotFound);
  EXPECT_FALSE(platform::ReadWholeFile(dir.path(), bytes, &error));  // a folder

  ASSERT_TRUE(platform::WriteNewFileSynced(dir.path() + "/new", "data", &error));
  EXPECT_EQ(Contents(dir.path() + "/new"), "data");
  // Cleared so that AlreadyExists below must come from the next call. That call finds the file
  // left by the overwrite above, and its contents, "short", must remain.
  error = platform::Error();
  EXPECT_FALSE(platform::WriteNewFileSynced(path, "replaced", &error));
  EXPECT_EQ(error.kind(), platform::ErrorKind::AlreadyExists);
  EXPECT_EQ(Contents(path), "short");
  EXPECT_FALSE(platform::WriteNewFileSynced(dir.path() + "/no-such-folder/new", "x", &error));
  EXPECT_EQ(error.kind(), platform::ErrorKind::NotFound);

  EXPECT_TRUE(platform::SyncFolder(dir.path(), &error));
  EXPECT_FALSE(platform::SyncFolder(dir.path() + "/no-such-folder", &error));
  EXPECT_EQ(error.kind(), platform::ErrorKind::NotFound);

  EXPECT_TRUE(platform::RemoveFile(path));
  EXPECT_FALSE(platform::Exists(path));
  // Removing a file that is no longer there returns false, so the result tells a caller whether
  // something was removed.
  EXPECT_FALSE(platform::RemoveFile(path));
}

TEST(FileSystem, WhatAPathIsAndWhatAFolderHolds) {
  vrtest::TempDir dir;
  dir.Write("file", "x");
  ASSERT_TRUE(platform::MakeDirectory(dir.path() + "/sub").ok());
  EXPECT_EQ(platform::MakeDirectory(dir.path() + "/sub").kind(), platform::ErrorKind::AlreadyExists);
  // Only the last part of the path is made: a missing parent gives NotFound and is not created on
  // the way.
  EXPECT_EQ(platform::MakeDirectory(dir.path() + "/missing/sub").kind(), platform::ErrorKind::NotFound);
  struct Case {
    std::string path;
    bool exists, directory, file;
  };
  // The empty path must answer false to all three questions, and not be taken for the current
  // folder.
  const Case cases[] = {
      {dir.path() + "/file", true, false, true},
      {dir.path() + "/sub", true, true, false},
      {dir.path() + "/missing", false, false, false},
      {"", false, false, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(platform::Exists(c.path), c.exists) << c.path;
    EXPECT_EQ(platform::IsDirectory(c.path), c.directory) << c.path;
    EXPECT_EQ(platform::IsRegularFile(c.path), c.file) << c.path;
  }
  // Each entry once, "." and ".." never; by path and by an open folder,
  // whose listing can be read again.
  const std::map<std::string, int> expected{{"file", 1}, {"sub", 10}};
  // Adds up a score for each name: 1 for a file, 10 for a plain folder and 100 for a folder not
  // marked plain. Because scores are added, a repeated entry shows too: "sub" listed twice would
  // give 20, not 10. An unexpected name such as "." would add a key and also break the comparison.
  auto count = [](const std::vector<platform::DirEntry>& entries) {
    std::map<std::string, int> seen;
    for (const auto& e : entries) seen[e.name] += e.isDirectory ? (e.plainDirectory ? 10 : 100) : 1;
    return seen;
  };
  std::vector<platform::DirEntry> entries;
  ASSERT_TRUE(platform::ListDirectory(dir.path(), entries));
  EXPECT_EQ(count(entries), expected);
  EXPECT_FALSE(platform::ListDirectory(dir.path() + "/missing", entries));
  const platform::FileHandle folder = platform::OpenFolder(dir.path().c_str());
  ASSERT_NE(folder, platform::INVALID_FILE_HANDLE);
  for (int round = 0; round < 2; ++round) {
    // Emptied before each round so that the count covers one listing only. The second round fails
    // if the first leaves the handle's position at the end of the folder.
    entries.clear();
    ASSERT_TRUE(platform::ListFolder(folder, entries));
    EXPECT_EQ(count(entries), expected) << round;
  }
  platform::CloseFile(folder);
}

}  // namespace
