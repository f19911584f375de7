// The object-name prefix of a platform test process: every named object a
// test opens carries it, so that tests never meet an installed service's
// objects nor those of another test process. Installed once per process
// however many test files ask for it; its objects are removed at the end.
#pragma once
#include <gtest/gtest.h>

#include <cstdio>

#include "platform/Guid.h"
#include "platform/ObjectName.h"

namespace vrtest {

class TestObjectPrefix : public ::testing::Environment {
 public:
  void SetUp() override {
    uint8_t g[16] = {};
    platform::NewGuid(g);
    char tag[16];
    std::snprintf(tag, sizeof(tag), "tp%02x%02x%02x%02x", g[0], g[1], g[2], g[3]);
    platform::SetObjectNamePrefixForTest(tag);
  }
  void TearDown() override {
    platform::RemoveTestObjects();
    platform::SetObjectNamePrefixForTest("");
  }
};

// For a file's `const bool gPrefixed = vrtest::UseTestObjectPrefix();`.
inline bool UseTestObjectPrefix() {
  static const auto* const environment = ::testing::AddGlobalTestEnvironment(new TestObjectPrefix);
  return environment != nullptr;
}

}  // namespace vrtest
