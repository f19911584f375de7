// The installation directory's tests: the registry seam on a machine taken
// for x86_64.
#pragma once
#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>

#include "common/TestRegistry.h"
#include "common/TestSupport.h"
#include "config/InstallDirectory.h"
#include "platform/System.h"
#include "platform/Text.h"

namespace configtest {

class InstallDirectory : public ::testing::Test {
 protected:
  void SetUp() override { platform::SetMachineArchitectureForTest("x86_64"); }
  void TearDown() override { platform::SetMachineArchitectureForTest(std::nullopt); }
  // Sets AppPath in the key read on x86_64; nullopt leaves the key with
  // another value only.
  void SetAppPath(const std::optional<std::wstring>& value) {
    registry_.SetValue(CONFIG_REGISTRY_KEY_64, L"Other", L"1");
    if (value) {
      registry_.SetValue(CONFIG_REGISTRY_KEY_64, CONFIG_APPPATH_VALUE, *value);
    } else {
      registry_.RemoveValue(CONFIG_REGISTRY_KEY_64, CONFIG_APPPATH_VALUE);
    }
  }

  vrtest::TempDir dir_;
  vrtest::TestRegistry registry_;
};

// A name unique to this test run (the temporary folder's own name).
inline std::wstring UniqueName(const vrtest::TempDir& dir) {
  return platform::Utf8ToWide(std::filesystem::path(dir.path()).filename().string()) + L".data";
}

}  // namespace configtest
