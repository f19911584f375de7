// Pruning through the dump folder it holds open, once the folder was
// renamed. Left out under Wine: Wine 8 removes a file marked for deletion,
// at its last close, by the path it was opened by, and only while that path
// still names the same file, so in a folder renamed after it was opened the
// removal is dropped (nothing else is removed: DumpPruneTest.cpp's case of
// the fixture runs). A real Windows must still run it.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "thread/DumpPruneFixture.h"
#include "thread/DumpTestSupport.h"

namespace {

using vrtest::PruneOfAMovedFolder;

TEST_F(PruneOfAMovedFolder, TheFolderItHoldsIsPruned) {
  EXPECT_EQ(vrtest::FileNames(moved_.string()), std::vector<std::string>{older_});
}

}  // namespace
