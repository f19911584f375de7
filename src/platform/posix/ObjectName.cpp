#include "platform/ObjectName.h"

#include <limits.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdio>

#include "platform/FileSystem.h"
#include "platform/Text.h"

namespace platform {
namespace {

std::string gPrefix;

constexpr size_t ABSTRACT_NAME_MAX = 107;  // sun_path less the leading NUL

const char* KindTag(ObjectKind kind) {
  switch (kind) {
    case ObjectKind::SharedMemory: return "shm";
    case ObjectKind::Semaphore: return "sem";
    case ObjectKind::Event: return "evt";
    case ObjectKind::Mutex: return "mtx";
    case ObjectKind::Channel: return "chn";
  }
  return "obj";
}

bool StartsWith(const std::wstring& text, const wchar_t* head) {
  return text.compare(0, std::char_traits<wchar_t>::length(head), head) == 0;
}

uint64_t Fnv1a(const std::string& text) {
  uint64_t h = 0xcbf29ce484222325ull;
  for (unsigned char c : text) {
    h ^= c;
    h *= 0x100000001b3ull;
  }
  return h;
}

}  // namespace

bool IsMachineWideName(const std::wstring& name) { return StartsWith(name, L"Global\\"); }

uint32_t CurrentUserId() { return static_cast<uint32_t>(getuid()); }

std::string PosixObjectName(const std::wstring& name, ObjectKind kind) {
  std::wstring bare = name;
  std::string scope;
  if (IsMachineWideName(name)) {
    bare = name.substr(7);
    scope = "G";
  } else {
    if (StartsWith(name, L"Local\\")) bare = name.substr(6);
    scope = "U" + std::to_string(CurrentUserId());
  }
  std::string head = kind == ObjectKind::Channel ? "" : "/";
  if (!gPrefix.empty()) head += gPrefix + ".";
  head += "VR." + scope + "." + KindTag(kind) + ".";

  std::string tail;
  for (char c : WideToUtf8(bare)) {
    if (c == '/') {
      tail += "%2F";
    } else if (c == '%') {
      tail += "%25";
    } else if (c == '\0') {
      tail += "%00";
    } else {
      tail.push_back(c);
    }
  }
  std::string full = head + tail;
  // The leading '/' of a shared-memory name is not part of the file name.
  size_t limit = kind == ObjectKind::Channel ? ABSTRACT_NAME_MAX : NAME_MAX + 1;
  if (full.size() <= limit) return full;
  char hash[20];
  std::snprintf(hash, sizeof(hash), "~%016llx", static_cast<unsigned long long>(Fnv1a(full)));
  full.resize(limit - 17);
  // Never leave half of a UTF-8 sequence before the hash.
  while (!full.empty() && (static_cast<unsigned char>(full.back()) & 0xC0) == 0x80) full.pop_back();
  if (!full.empty() && (static_cast<unsigned char>(full.back()) & 0xC0) == 0xC0) full.pop_back();
  return full + hash;
}

void SetObjectNamePrefixForTest(const std::string& prefix) { gPrefix = prefix; }

const std::string& ObjectNamePrefixForTest() { return gPrefix; }

int RemoveTestObjects() {
  if (gPrefix.empty()) return 0;
  std::vector<DirEntry> entries;
  if (!ListDirectory("/dev/shm", entries)) return 0;
  int removed = 0;
  const std::string head = gPrefix + ".VR.";
  for (const DirEntry& e : entries) {
    if (e.name.compare(0, head.size(), head) != 0) continue;
    if (shm_unlink(("/" + e.name).c_str()) == 0) ++removed;
  }
  return removed;
}

}  // namespace platform
