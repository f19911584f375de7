/*
 * Splits and joins paths purely as text, without checking that anything exists; the lookups of the
 * running module ask the platform and widen its UTF-8 answer.
 */
#include "util/Paths.h"

#include "platform/Module.h"
#include "platform/Text.h"

namespace {

bool IsSeparator(wchar_t c) { return c == L'\\' || c == L'/'; }

size_t LastSeparator(const std::wstring& path) { return path.find_last_of(L"\\/"); }

}  // namespace

std::wstring GetModulePath() { return platform::Utf8ToWide(platform::ExecutablePath()); }

std::wstring GetModuleDirectory() {
  std::wstring path = GetModulePath();
  size_t sep = LastSeparator(path);
  if (sep == std::wstring::npos) return path;
  return path.substr(0, sep + 1);
}

std::wstring GetCodeModuleFileName() {
  // The function's own address identifies the module, so code linked into a shared library names
  // that library, not the host executable.
  std::wstring path = platform::Utf8ToWide(platform::ModulePathOf(reinterpret_cast<const void*>(&GetCodeModuleFileName)));
  size_t sep = LastSeparator(path);
  if (sep == std::wstring::npos) return {};
  return path.substr(sep + 1);
}

std::wstring JoinPath(const std::wstring& directory, const std::wstring& name) {
  if (directory.empty()) return name;
  if (name.empty()) return directory;
  std::wstring out = directory;
  // An added separator follows the style of directory: "a\b" and "c" give "a\b\c", while "data"
  // and "c" give "data/c".
  if (!IsSeparator(out.back())) out.push_back(directory.find(L'\\') != std::wstring::npos ? L'\\' : L'/');
  // Skipping these keeps a rooted name below directory: "/a" and "/b" give "/a/b".
  size_t start = 0;
  while (start < name.size() && IsSeparator(name[start])) ++start;
  out.append(name, start, std::wstring::npos);
  return out;
}

std::wstring GetFileBaseName(const std::wstring& path) {
  size_t sep = LastSeparator(path);
  std::wstring name = sep == std::wstring::npos ? path : path.substr(sep + 1);
  // Only the last dot cuts: "a.tar.gz" gives "a.tar".
  size_t dot = name.rfind(L'.');
  if (dot != std::wstring::npos) name.resize(dot);
  return name;
}

std::wstring GetFileExtension(const std::wstring& path) {
  size_t dot = path.rfind(L'.');
  if (dot == std::wstring::npos) return {};
  return path.substr(dot);
}
