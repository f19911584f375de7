// Pruning works on the dump folder it holds open, on every platform: a
// folder renamed after it was opened, and another one put at its old
// path, do not steer a deletion there.
#include <gtest/gtest.h>

#include <filesystem>

#include "DumpTestSupport.h"
#include "common/TestSupport.h"
#include "platform/SafeIo.h"
#include "thread/CrashDump.h"

namespace {

namespace fs = std::filesystem;

// The dump folder opened, then renamed to "moved" and a new folder with
// the same dumps put at its path; pruned through the handle.
class PruneOfAMovedFolder : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_.Write("dump/" + older_, "x");
    dir_.Write("dump/" + newer_, "x");
    const platform::FileHandle folder = platform::OpenFolder(opened_.string().c_str());
    ASSERT_NE(folder, platform::INVALID_FILE_HANDLE);
    fs::rename(opened_, moved_);
    dir_.Write("dump/" + older_, "x");
    dir_.Write("dump/" + newer_, "x");
    PruneDumpsInFolder(folder);
    platform::CloseFile(folder);
  }

  const std::string older_ = "prog_2020-01-01 00-00-00-000.dmp";
  const std::string newer_ = "prog_2021-03-04 05-06-07-008.dmp";
  vrtest::TempDir dir_;
  const fs::path opened_ = fs::path(dir_.path()) / "dump";
  const fs::path moved_ = fs::path(dir_.path()) / "moved";
};

TEST_F(PruneOfAMovedFolder, TheFolderNowAtItsPathIsUntouched) {
  EXPECT_EQ(vrtest::FileNames(opened_.string()), (std::vector<std::string>{older_, newer_}));
}

TEST_F(PruneOfAMovedFolder, TheFolderItHoldsIsPruned) {
  EXPECT_EQ(vrtest::FileNames(moved_.string()), std::vector<std::string>{older_});
}

}  // namespace
