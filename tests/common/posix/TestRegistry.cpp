// Linux: the settings folder that stands for the registry, one file per key
// path with "Name=Value" lines in UTF-8 (see platform/Registry.h).
#include "common/TestRegistry.h"

#include <filesystem>

#include "platform/Registry.h"
#include "platform/Text.h"

namespace vrtest {
namespace {

// The pieces of a key path become folders: "A\B" is the file B in folder A, which TempDir::Write
// creates when needed.
std::string KeyFile(const std::wstring& keyPath) {
  std::string file = platform::WideToUtf8(keyPath);
  for (char& c : file) {
    if (c == '\\') c = '/';
  }
  return file;
}

}  // namespace

TestRegistry::TestRegistry() { platform::SetRegistryRootForTest(dir_.path()); }

// Runs before dir_ is destroyed, so the seam has let go of the folder by the time it is removed.
TestRegistry::~TestRegistry() { platform::SetRegistryRootForTest(std::nullopt); }

std::string TestRegistry::root() const { return dir_.path(); }

void TestRegistry::WriteKeyFile(const std::wstring& keyPath) {
  std::string text;
  // The file is rewritten whole from keys_, which is the master copy.
  for (const auto& [name, value] : keys_[keyPath]) text += platform::WideToUtf8(name + L"=" + value) + "\n";
  dir_.Write(KeyFile(keyPath), text);
}

void TestRegistry::SetValue(const std::wstring& keyPath, const std::wstring& name, const std::wstring& value) {
  keys_[keyPath][name] = value;
  WriteKeyFile(keyPath);
}

void TestRegistry::RemoveValue(const std::wstring& keyPath, const std::wstring& name) {
  // An emptied key leaves an empty file, so the key itself still exists.
  keys_[keyPath].erase(name);
  WriteKeyFile(keyPath);
}

void TestRegistry::RemoveKey(const std::wstring& keyPath) {
  // The values in memory must go too, or the next SetValue would write them back.
  keys_.erase(keyPath);
  std::error_code ec;
  std::filesystem::remove(std::filesystem::path(dir_.path()) / KeyFile(keyPath), ec);
}

}  // namespace vrtest
