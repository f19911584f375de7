// A registry of the test's own: for as long as a TestRegistry lives, it is
// what platform::ReadRegistryValue reads. On Linux a settings folder of key
// files in a temporary folder; on Windows a key below HKEY_CURRENT_USER named
// for this object (the registry seam's test root). Tests set and remove
// values through it without knowing which.
//
// Threads: one test's thread; one TestRegistry at a time (the seam is the
// process's).
#pragma once
#include <map>
#include <string>

#include "common/TestSupport.h"

namespace vrtest {

class TestRegistry {
 public:
  TestRegistry();   // points the seam at the test's registry
  ~TestRegistry();  // restores the machine's and removes what was written
  TestRegistry(const TestRegistry&) = delete;
  TestRegistry& operator=(const TestRegistry&) = delete;

  // Sets the string value `name` of the key `keyPath` (pieces separated by
  // '\'), making the key when it is missing. The value is stored whole,
  // zero characters included.
  void SetValue(const std::wstring& keyPath, const std::wstring& name, const std::wstring& value);
  // Removes one value; the key stays.
  void RemoveValue(const std::wstring& keyPath, const std::wstring& name);
  // Removes the key with all its values.
  void RemoveKey(const std::wstring& keyPath);

  // What platform::SetRegistryRootForTest takes to read this registry (in a
  // child process, for one).
  std::string root() const;

 private:
#if defined(_WIN32)
  std::wstring root_;
#else
  void WriteKeyFile(const std::wstring& keyPath);
  TempDir dir_;
  std::map<std::wstring, std::map<std::wstring, std::wstring>> keys_;
#endif
};

}  // namespace vrtest
