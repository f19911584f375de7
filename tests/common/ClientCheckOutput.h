// What the C interface's check program (tests/e2e/capi/ClientCheck.c) must
// have printed against a service with the test sensor, on Linux and under
// Wine alike.
#pragma once
#include <gtest/gtest.h>

#include <string>

namespace vrtest {

// Expects every line the program prints when each of its checks passed;
// answers whether it sent the gyro reset (the caller then looks for it at
// the sensor).
inline bool ExpectClientCheckPassed(const std::string& out) {
  EXPECT_EQ(out.find("FAIL"), std::string::npos) << out;
  EXPECT_NE(out.find("sample 1.0000 0.1000 0.2000 0.3000 "), std::string::npos) << out;
  EXPECT_NE(out.find("helmet 42\n"), std::string::npos) << out;
  EXPECT_NE(out.find("player 1 2 /films/\xc3\xa9t\xc3\xa9 2026.mp4\n"), std::string::npos) << out;
  return out.find("reset sent\n") != std::string::npos;
}

}  // namespace vrtest
