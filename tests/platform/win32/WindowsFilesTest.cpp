// What the file facilities do the Windows way: appends at the end of a
// file another writer grows or cuts, Windows' error codes, names that are
// one component only, handles that are not inherited, the dump file's
// share-mode lock, the drive letters, and reparse points
// (links, junctions) refused where the headers refuse links.
// (wine-excluded/WindowsFilesTest.cpp: appends from two threads at once,
// and the dump's access lists.)
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "common/TestSupport.h"
#include "platform/AppendFile.h"
#include "platform/Drives.h"
#include "platform/FileSystem.h"
#include "platform/FolderEntry.h"
#include "platform/OsTypes.h"
#include "platform/SafeIo.h"
#include "platform/Text.h"
#include "platform/win32/WindowsFilesSupport.h"

// After OsTypes.h, which includes <windows.h> as WinSock wants it.
#include <aclapi.h>
#include <winioctl.h>

namespace {

namespace fs = std::filesystem;
using platformtest::Contents;
using platformtest::DumpBeingWritten;
using platformtest::Wide;

TEST(WindowsFiles, AppendFollowsAFileThatAnotherWriterGrowsOrCuts) {
  vrtest::TempDir dir;
  const std::string path = dir.path() + "\\grown.log";
  platform::AppendFile file;
  ASSERT_TRUE(file.Open(path));
  ASSERT_TRUE(file.Append("one\n", 4));
  // A writer that writes at offsets of its own, not at the end.
  const HANDLE other = CreateFileW(Wide(path).c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                   OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(other, INVALID_HANDLE_VALUE);
  OVERLAPPED at{};
  at.Offset = 4;
  DWORD written = 0;
  ASSERT_TRUE(WriteFile(other, "grown\n", 6, &written, &at));
  ASSERT_TRUE(file.Append("two\n", 4));
  EXPECT_EQ(Contents(path), "one\ngrown\ntwo\n");
  // Cut back to three bytes: the next append lands right after them.
  LARGE_INTEGER three{};
  three.QuadPart = 3;
  ASSERT_TRUE(SetFilePointerEx(other, three, nullptr, FILE_BEGIN));
  ASSERT_TRUE(SetEndOfFile(other));
  CloseHandle(other);
  ASSERT_TRUE(file.Append("!\n", 2));
  EXPECT_EQ(Contents(path), "one!\n");
}

TEST(WindowsFiles, AppendFileFailuresAnswerWindowsCodes) {
  vrtest::TempDir dir;
  platform::AppendFile file;
  platform::Error error;
  EXPECT_FALSE(file.Open(dir.path() + "\\missing\\a.log", &error));
  EXPECT_EQ(error.code(), ERROR_PATH_NOT_FOUND);
  EXPECT_EQ(error.kind(), platform::ErrorKind::NotFound);
  EXPECT_FALSE(file.IsOpen());
  EXPECT_FALSE(file.Open(dir.path(), &error));  // a folder
  EXPECT_EQ(error.kind(), platform::ErrorKind::AccessDenied);
  EXPECT_FALSE(file.Append("x", 1, &error));  // nothing open
  EXPECT_EQ(error.code(), ERROR_INVALID_HANDLE);
  EXPECT_EQ(error.kind(), platform::ErrorKind::NotOpen);
}

TEST(WindowsFiles, EntryNamesAreOneComponentOnly) {
  // On Windows the folder's path and the name are joined: a name with a
  // separator would reach another folder, a colon a stream of a file.
  vrtest::TempDir dir;
  dir.Write("file", "keep");
  dir.Write("sub\\inner", "keep");
  const platform::FileHandle folder = platform::OpenFolder(dir.path().c_str());
  ASSERT_NE(folder, platform::INVALID_FILE_HANDLE);
  for (const char* name : {"", ".", "..", "sub\\inner", "sub/inner", "..\\x", "file:stream", "C:", "file.", "file "}) {
    EXPECT_FALSE(platform::IsRegularFileIn(folder, name)) << name;
    EXPECT_FALSE(platform::RemoveEntry(folder, name)) << name;
    EXPECT_EQ(platform::CreateNewLockedFile(folder, name), platform::INVALID_FILE_HANDLE) << name;
    platform::Error error;
    EXPECT_EQ(platform::OpenOrMakeSubfolder(folder, name, &error), platform::INVALID_FILE_HANDLE) << name;
    EXPECT_EQ(error.kind(), platform::ErrorKind::Invalid) << name;
  }
  EXPECT_EQ(Contents(dir.path() + "\\file"), "keep");
  EXPECT_EQ(Contents(dir.path() + "\\sub\\inner"), "keep");
  std::vector<platform::DirEntry> entries;
  ASSERT_TRUE(platform::ListFolder(folder, entries));
  EXPECT_EQ(entries.size(), 2u);  // nothing was made
  platform::CloseFile(folder);
}

TEST(WindowsFiles, OnlyAFolderWithNoOtherAttributeIsPlain) {
  // The file search descends only into folders whose one attribute is the
  // folder's: a hidden or system folder is not. (A read-only one is not
  // either, but Wine 8 keeps no read-only attribute on a folder.)
  vrtest::TempDir dir;
  struct Case {
    const char* name;
    DWORD extra;  // set besides FILE_ATTRIBUTE_DIRECTORY
  } cases[] = {{"plain", 0},
               {"hidden", FILE_ATTRIBUTE_HIDDEN},
               {"system", FILE_ATTRIBUTE_SYSTEM},
               {"both", FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM}};
  for (const Case& c : cases) {
    const std::wstring path = Wide(dir.path() + "\\" + c.name);
    ASSERT_TRUE(CreateDirectoryW(path.c_str(), nullptr)) << c.name;
    if (c.extra != 0) {
      ASSERT_TRUE(SetFileAttributesW(path.c_str(), c.extra)) << c.name;
    }
  }
  std::vector<platform::DirEntry> byPath, byHandle;
  ASSERT_TRUE(platform::ListDirectory(dir.path(), byPath));
  const platform::FileHandle folder = platform::OpenFolder(dir.path().c_str());
  ASSERT_NE(folder, platform::INVALID_FILE_HANDLE);
  ASSERT_TRUE(platform::ListFolder(folder, byHandle));
  platform::CloseFile(folder);
  for (const auto* entries : {&byPath, &byHandle}) {
    ASSERT_EQ(entries->size(), std::size(cases));
    for (const platform::DirEntry& e : *entries) {
      EXPECT_TRUE(e.isDirectory) << e.name;
      EXPECT_EQ(e.plainDirectory, e.name == "plain") << e.name;
    }
  }
  for (const Case& c : cases) SetFileAttributesW(Wide(dir.path() + "\\" + c.name).c_str(), FILE_ATTRIBUTE_NORMAL);
}

// A dump as the crash dump writer makes one: the folder "dump" made in a
// temporary folder and the file x.dmp being written in it.
TEST_F(DumpBeingWritten, HandlesAreNotInheritedAndTheFileIsLocked) {
  for (HANDLE h : {folder_, sub_, file_}) {
    DWORD flags = 0;
    ASSERT_TRUE(GetHandleInformation(h, &flags));
    EXPECT_EQ(flags & HANDLE_FLAG_INHERIT, 0u);
  }
  // The share mode is the lock: while the dump is written nobody else may
  // write or remove it; reading it is allowed.
  const std::wstring path = Wide(FilePath());
  const DWORD share = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
  for (DWORD access : {DWORD{GENERIC_WRITE}, DWORD{DELETE}}) {
    const HANDLE h = CreateFileW(path.c_str(), access, share, nullptr, OPEN_EXISTING, 0, nullptr);
    EXPECT_EQ(h, INVALID_HANDLE_VALUE) << access;
    EXPECT_EQ(GetLastError(), ERROR_SHARING_VIOLATION) << access;
    if (h != INVALID_HANDLE_VALUE) CloseHandle(h);
  }
  const HANDLE reader = CreateFileW(path.c_str(), GENERIC_READ, share, nullptr, OPEN_EXISTING, 0, nullptr);
  EXPECT_NE(reader, INVALID_HANDLE_VALUE);
  if (reader != INVALID_HANDLE_VALUE) CloseHandle(reader);
}

TEST(WindowsFiles, DriveLettersOfFixedDisks) {
  const std::vector<std::string> disks = platform::MountedLocalDisks();
  // The system's own disk is a fixed disk of the administration.
  wchar_t windows[MAX_PATH];
  ASSERT_GT(GetSystemWindowsDirectoryW(windows, MAX_PATH), 2u);
  const std::string systemDisk{static_cast<char>(windows[0]), ':', '\\'};
  EXPECT_NE(std::find(disks.begin(), disks.end(), systemDisk), disks.end()) << systemDisk;
  std::string previous;
  for (const std::string& disk : disks) {
    ASSERT_EQ(disk.size(), 3u) << disk;
    EXPECT_EQ(disk.substr(1), ":\\");
    EXPECT_GT(disk, previous);  // in the letters' order, each once
    previous = disk;
    EXPECT_EQ(GetDriveTypeW(Wide(disk).c_str()), UINT{DRIVE_FIXED}) << disk;
  }
  // Wine's Z: is the Unix root, a fixed disk as Wine reports it; a letter
  // with no drive is never listed.
  const DWORD letters = GetLogicalDrives();
  for (char letter = 'A'; letter <= 'Z'; ++letter) {
    if ((letters & (DWORD{1} << (letter - 'A'))) != 0) continue;
    EXPECT_EQ(std::find(disks.begin(), disks.end(), std::string{letter, ':', '\\'}), disks.end()) << letter;
  }
  uint64_t free = 0;
  ASSERT_TRUE(platform::FreeBytes(systemDisk, free));
  EXPECT_GT(free, 0u);
}

// A junction at `at` to the folder `target` (what mklink /J makes). False
// where the system cannot make one (Wine 8 answers "not supported").
bool MakeJunction(const std::wstring& at, const std::wstring& target) {
  if (!CreateDirectoryW(at.c_str(), nullptr)) return false;
  const HANDLE h = CreateFileW(at.c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                               FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (h == INVALID_HANDLE_VALUE) return false;
  const std::wstring substitute = L"\\??\\" + target;
  // REPARSE_DATA_BUFFER's mount-point form: tag, length, reserved, then the
  // offsets and lengths of the substitute and print names, then the names.
  std::vector<unsigned char> buffer(16 + (substitute.size() + 2) * sizeof(wchar_t));
  auto put16 = [&](size_t at16, size_t value) {
    const uint16_t v = static_cast<uint16_t>(value);
    std::memcpy(buffer.data() + at16, &v, 2);
  };
  const uint32_t tag = IO_REPARSE_TAG_MOUNT_POINT;
  std::memcpy(buffer.data(), &tag, 4);
  put16(4, buffer.size() - 8);
  put16(8, 0);                                     // substitute name offset
  put16(10, substitute.size() * sizeof(wchar_t));  // its length
  put16(12, (substitute.size() + 1) * sizeof(wchar_t));  // print name offset (empty)
  put16(14, 0);
  std::memcpy(buffer.data() + 16, substitute.c_str(), (substitute.size() + 1) * sizeof(wchar_t));
  DWORD got = 0;
  const BOOL made = DeviceIoControl(h, FSCTL_SET_REPARSE_POINT, buffer.data(), static_cast<DWORD>(buffer.size()),
                                    nullptr, 0, &got, nullptr);
  CloseHandle(h);
  if (!made) RemoveDirectoryW(at.c_str());
  return made != FALSE;
}

// Whether `path` now is a reparse point (Wine 8's CreateSymbolicLinkW
// answers success and makes nothing).
bool IsReparsePoint(const std::wstring& path) {
  const DWORD attributes = GetFileAttributesW(path.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
}

TEST(WindowsFiles, ReparsePointsAreRefusedWhereLinksAre) {
  vrtest::TempDir dir, outside;
  outside.Write("victim", "keep");
  const std::wstring base = Wide(dir.path());
  const bool junction = MakeJunction(base + L"\\junction", Wide(outside.path()));
  const bool fileLink = CreateSymbolicLinkW((base + L"\\link").c_str(), Wide(outside.path() + "\\victim").c_str(), 0) &&
                        IsReparsePoint(base + L"\\link");
  if (!junction || !fileLink) {
    GTEST_SKIP() << "this system makes no junctions or symbolic links (Wine 8 makes neither)";
  }
  platform::Error error;
  EXPECT_EQ(platform::OpenFolder((dir.path() + "\\junction").c_str(), &error), platform::INVALID_FILE_HANDLE);
  EXPECT_EQ(error.kind(), platform::ErrorKind::Unsafe);
  const platform::FileHandle folder = platform::OpenFolder(dir.path().c_str());
  ASSERT_NE(folder, platform::INVALID_FILE_HANDLE);
  EXPECT_FALSE(platform::IsRegularFileIn(folder, "link"));
  EXPECT_FALSE(platform::IsRegularFileIn(folder, "junction"));
  EXPECT_EQ(platform::OpenOrMakeSubfolder(folder, "junction", &error), platform::INVALID_FILE_HANDLE);
  EXPECT_EQ(error.kind(), platform::ErrorKind::AlreadyExists);
  EXPECT_EQ(platform::CreateNewLockedFile(folder, "link"), platform::INVALID_FILE_HANDLE);
  EXPECT_FALSE(platform::WriteNewFileSynced(dir.path() + "\\link", "new", &error));
  EXPECT_EQ(error.kind(), platform::ErrorKind::AlreadyExists);
  std::vector<platform::DirEntry> entries;
  ASSERT_TRUE(platform::ListFolder(folder, entries));
  for (const platform::DirEntry& e : entries) EXPECT_FALSE(e.isDirectory) << e.name;  // links are entries
  // Removing takes the link itself; what it points at stays.
  EXPECT_TRUE(platform::RemoveEntry(folder, "link"));
  EXPECT_TRUE(platform::RemoveEntry(folder, "junction"));
  EXPECT_FALSE(fs::exists(Wide(dir.path() + "\\junction")));
  EXPECT_EQ(Contents(outside.path() + "\\victim"), "keep");
  platform::CloseFile(folder);
}

// The status file's writing: a reader finds the old whole file or the new
// one, even while it holds the old one open; nothing is left beside it, and
// a name that is not one plain file of the folder is not written.
TEST(WindowsFiles, ReplaceFileInSwapsTheWholeFileThroughTheFolder) {
  vrtest::TempDir dir;
  dir.Write("status.json", "old");
  dir.Write("status.json.new", "left by a writer that ended half way");
  const platform::FileHandle folder = platform::OpenFolder(dir.path().c_str());
  ASSERT_NE(folder, platform::INVALID_FILE_HANDLE);
  platform::Error error;
  ASSERT_TRUE(platform::ReplaceFileIn(folder, "status.json", "status.json.new", "new", &error)) << error.code();
  EXPECT_EQ(Contents(dir.path() + "\\status.json"), "new");
  EXPECT_FALSE(fs::exists(Wide(dir.path() + "\\status.json.new")));
  // While a reader holds it open (sharing deleting, as vrctl's does) the
  // swap is done (POSIX semantics) or refused (Wine 8, older Windows), and
  // either way the reader and the name keep a whole file; the next swap
  // after the reader is done goes through.
  const HANDLE reader = CreateFileW(Wide(dir.path() + "\\status.json").c_str(), GENERIC_READ,
                                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING, 0,
                                    nullptr);
  ASSERT_NE(reader, INVALID_HANDLE_VALUE);
  const bool swapped = platform::ReplaceFileIn(folder, "status.json", "status.json.new", "newer", &error);
  char bytes[8] = {};
  DWORD got = 0;
  EXPECT_TRUE(ReadFile(reader, bytes, sizeof(bytes), &got, nullptr));
  EXPECT_EQ(std::string(bytes, got), "new");  // the reader keeps the file it opened
  CloseHandle(reader);
  EXPECT_EQ(Contents(dir.path() + "\\status.json"), swapped ? "newer" : "new");
  EXPECT_FALSE(fs::exists(Wide(dir.path() + "\\status.json.new")));
  ASSERT_TRUE(platform::ReplaceFileIn(folder, "status.json", "status.json.new", "newest", &error)) << error.code();
  EXPECT_EQ(Contents(dir.path() + "\\status.json"), "newest");

  ASSERT_TRUE(CreateDirectoryW(Wide(dir.path() + "\\sub").c_str(), nullptr));
  EXPECT_FALSE(platform::ReplaceFileIn(folder, "sub", "sub.new", "x"));
  EXPECT_FALSE(fs::exists(Wide(dir.path() + "\\sub.new")));
  for (const char* name : {"..\\x", "a/b", "a:b", "x.", ""}) {
    EXPECT_FALSE(platform::ReplaceFileIn(folder, name, "t", "x")) << name;
    EXPECT_FALSE(platform::ReplaceFileIn(folder, "ok", name, "x")) << name;
  }
  EXPECT_FALSE(fs::exists(Wide(dir.path() + "\\ok")));
  EXPECT_FALSE(fs::exists(Wide(dir.path() + "\\t")));
  platform::CloseFile(folder);
}

}  // namespace
