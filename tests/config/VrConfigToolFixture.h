// The vrconfig tool's tests: the tool run in-process on a temporary folder.
#pragma once
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "VrConfigTool.h"
#include "common/TestSupport.h"
#include "platform/FileSystem.h"

namespace configtest {

// Runs the tool inside the test process with string streams for its output, so that tests can
// compare status, text and the files in a temporary folder that each test gets anew.
struct Result {
  int status = -1;
  std::string out, err;
};

inline Result Tool(std::vector<std::string> args) {
  std::ostringstream out, err;
  Result r;
  r.status = RunVrConfig(args, out, err);
  r.out = out.str();
  r.err = err.str();
  return r;
}

// The success of the read is dropped; callers judge by the bytes alone.
inline std::string Read(const std::string& path) {
  std::string bytes;
  platform::ReadWholeFile(path, bytes);
  return bytes;
}

class VrConfigTool : public ::testing::Test {
 protected:
  std::string P(const std::string& name) const { return dir_.path() + "/" + name; }
  vrtest::TempDir dir_;
};

}  // namespace configtest
