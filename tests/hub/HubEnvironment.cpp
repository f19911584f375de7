// Every named object of the hub tests (the data server registers in the
// shared store) carries a prefix of this test process, so that parallel
// tests and a running service never meet.
#include <gtest/gtest.h>

#include <chrono>
#include <random>
#include <string>

#include "platform/ObjectName.h"

namespace {

class HubEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    std::random_device random;
    auto now = std::chrono::steady_clock::now().time_since_epoch().count();
    platform::SetObjectNamePrefixForTest("hubtest" + std::to_string(random()) + "-" + std::to_string(now) + ".");
  }
  void TearDown() override { platform::RemoveTestObjects(); }
};

::testing::Environment* const gHubEnvironment = ::testing::AddGlobalTestEnvironment(new HubEnvironment);

}  // namespace
