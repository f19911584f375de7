// Helpers of the Windows file tests: a file's bytes, wide paths, and a dump
// being written in a folder of its own.
#pragma once
#include <gtest/gtest.h>

#include <string>

#include "common/TestSupport.h"
#include "platform/FileSystem.h"
#include "platform/OsTypes.h"
#include "platform/SafeIo.h"
#include "platform/Text.h"

namespace platformtest {

// A failed read is recorded against the test but does not stop it; the caller then compares
// whatever `bytes` holds.
inline std::string Contents(const std::string& path) {
  std::string bytes;
  EXPECT_TRUE(platform::ReadWholeFile(path, bytes)) << path;
  return bytes;
}

inline std::wstring Wide(const std::string& s) { return platform::Utf8ToWide(s); }

class DumpBeingWritten : public ::testing::Test {
 protected:
  // Each handle is opened through the one before it, so the order is fixed. A failed ASSERT ends
  // SetUp and skips the test body.
  void SetUp() override {
    folder_ = platform::OpenFolder(dir_.path().c_str());
    ASSERT_NE(folder_, platform::INVALID_FILE_HANDLE);
    platform::Error error;
    sub_ = platform::OpenOrMakeSubfolder(folder_, "dump", &error);
    ASSERT_NE(sub_, platform::INVALID_FILE_HANDLE);
    file_ = platform::CreateNewLockedFile(sub_, "x.dmp");
    ASSERT_NE(file_, platform::INVALID_FILE_HANDLE);
  }
  // Runs even after a failed SetUp, when later handles are still INVALID_FILE_HANDLE. Closing must
  // come before `dir_` is destroyed: the locked file refuses deletion, and TempDir ignores that
  // error, leaving the folder behind.
  void TearDown() override {
    for (platform::FileHandle h : {file_, sub_, folder_}) platform::CloseFile(h);
  }
  // Must match the names SetUp passes, "dump" and "x.dmp".
  std::string FolderPath() const { return dir_.path() + "\\dump"; }
  std::string FilePath() const { return FolderPath() + "\\x.dmp"; }

  vrtest::TempDir dir_;
  platform::FileHandle folder_ = platform::INVALID_FILE_HANDLE;
  platform::FileHandle sub_ = platform::INVALID_FILE_HANDLE;
  platform::FileHandle file_ = platform::INVALID_FILE_HANDLE;
};

}  // namespace platformtest
