// Every named object of the hub tests (the data server registers in the
// shared store) carries a prefix of this test process, so that parallel
// tests and a running service never meet.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <random>
#include <string>

#include "log/LogUtility.h"
#include "platform/ObjectName.h"

namespace {

class HubEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    std::random_device random;
    auto now = std::chrono::steady_clock::now().time_since_epoch().count();
    platform::SetObjectNamePrefixForTest("hubtest" + std::to_string(random()) + "-" + std::to_string(now) + ".");
    // The hub's tests count the lines of each budgeted call site, dozens of
    // them within a second, one test after another in this process: the
    // budget that all peer-caused lines of a process share would couple
    // them. It has tests of its own (log_test, and the whole service in
    // e2e_test); here it is opened wide.
    if (CLogImpl* log = CLogUtility::Instance().GetLogImpl()) log->SetSharedBudgetForTest(UINT32_MAX, UINT32_MAX);
  }
  void TearDown() override { platform::RemoveTestObjects(); }
};

::testing::Environment* const gHubEnvironment = ::testing::AddGlobalTestEnvironment(new HubEnvironment);

}  // namespace
