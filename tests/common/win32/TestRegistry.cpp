// Windows: a key below HKEY_CURRENT_USER, which the registry seam reads in
// place of HKEY_LOCAL_MACHINE; the test's values are the registry's own
// (REG_SZ), written with the system's calls.
#include <gtest/gtest.h>
#include <windows.h>

#include <atomic>

#include "common/TestRegistry.h"
#include "platform/ProcessId.h"
#include "platform/Registry.h"
#include "platform/Text.h"

namespace vrtest {
namespace {

std::atomic<unsigned> gMade{0};

}  // namespace

TestRegistry::TestRegistry() {
  root_ = L"Software\\vrtest-registry-" + std::to_wstring(platform::SelfProcessId()) + L"-" +
          std::to_wstring(gMade.fetch_add(1));
  platform::SetRegistryRootForTest(root());
}

TestRegistry::~TestRegistry() {
  platform::SetRegistryRootForTest(std::nullopt);
  RegDeleteTreeW(HKEY_CURRENT_USER, root_.c_str());
}

std::string TestRegistry::root() const { return platform::WideToUtf8(root_); }

void TestRegistry::SetValue(const std::wstring& keyPath, const std::wstring& name, const std::wstring& value) {
  HKEY key = nullptr;
  const LONG made = RegCreateKeyExW(HKEY_CURRENT_USER, (root_ + L"\\" + keyPath).c_str(), 0, nullptr, 0,
                                    KEY_SET_VALUE, nullptr, &key, nullptr);
  ASSERT_EQ(made, ERROR_SUCCESS) << platform::WideToUtf8(keyPath);
  // The size counts the value's terminating zero, and every zero inside it.
  const LONG set = RegSetValueExW(key, name.c_str(), 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                                  static_cast<DWORD>((value.size() + 1) * sizeof(wchar_t)));
  RegCloseKey(key);
  EXPECT_EQ(set, ERROR_SUCCESS) << platform::WideToUtf8(name);
}

void TestRegistry::RemoveValue(const std::wstring& keyPath, const std::wstring& name) {
  RegDeleteKeyValueW(HKEY_CURRENT_USER, (root_ + L"\\" + keyPath).c_str(), name.c_str());
}

void TestRegistry::RemoveKey(const std::wstring& keyPath) {
  RegDeleteTreeW(HKEY_CURRENT_USER, (root_ + L"\\" + keyPath).c_str());
}

}  // namespace vrtest
