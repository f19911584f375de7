// Pruning works on the dump folder it holds open, on every platform: a
// folder renamed after it was opened, and another one put at its old
// path, do not steer a deletion there. (wine-excluded/DumpPruneTest.cpp:
// the folder it holds is pruned.)
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "thread/DumpPruneFixture.h"
#include "thread/DumpTestSupport.h"

namespace {

using vrtest::PruneOfAMovedFolder;

TEST_F(PruneOfAMovedFolder, TheFolderNowAtItsPathIsUntouched) {
  EXPECT_EQ(vrtest::FileNames(opened_.string()), (std::vector<std::string>{older_, newer_}));
}

}  // namespace
