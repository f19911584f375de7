// The control channel wrapper with an installation directory recorded but
// no library in it, as the Linux loader reports it.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "shm/FileMapInstallation.h"

namespace {

using shmtest::ChildRun;
using shmtest::Installation;
using shmtest::kLibrary;
using shmtest::LoadFailedLine;

// Expects the Linux loader's words for a missing library (dlerror's
// "cannot open shared object file").
TEST(FileMapChannel, RecordedInstallationWithoutTheLibrary) {
  Installation app;
  app.RecordInstallDirectory();
  ChildRun run = app.FileMap();
  EXPECT_EQ(run.Value("channel="), "0");
  const std::string path = app.Install() + "/" + kLibrary;
  EXPECT_EQ(run.All("log="), std::vector<std::string>(2, LoadFailedLine(path)));
  // The loader's own words go to the debug channel.
  std::vector<std::string> debug = run.All("debug=");
  ASSERT_EQ(debug.size(), 2u);
  EXPECT_NE(debug[0].find("cannot open shared object file"), std::string::npos) << debug[0];
}

}  // namespace
