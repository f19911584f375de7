// The fixture of the dump folder's pruning through the handle it holds.
#pragma once
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "common/TestSupport.h"
#include "platform/SafeIo.h"
#include "thread/CrashDump.h"

namespace vrtest {

// The dump folder opened, then renamed to "moved" and a new folder with
// the same dumps put at its path; pruned through the handle.
class PruneOfAMovedFolder : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_.Write("dump/" + older_, "x");
    dir_.Write("dump/" + newer_, "x");
    const platform::FileHandle folder = platform::OpenFolder(opened_.string().c_str());
    ASSERT_NE(folder, platform::INVALID_FILE_HANDLE);
    std::filesystem::rename(opened_, moved_);
    dir_.Write("dump/" + older_, "x");
    dir_.Write("dump/" + newer_, "x");
    PruneDumpsInFolder(folder);
    platform::CloseFile(folder);
  }

  const std::string older_ = "prog_2020-01-01 00-00-00-000.dmp";
  const std::string newer_ = "prog_2021-03-04 05-06-07-008.dmp";
  vrtest::TempDir dir_;
  const std::filesystem::path opened_ = std::filesystem::path(dir_.path()) / "dump";
  const std::filesystem::path moved_ = std::filesystem::path(dir_.path()) / "moved";
};

}  // namespace vrtest
