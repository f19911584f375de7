/*
 * Gives tests their view of the process around them: the two capture classes install a
 * process-wide hook for as long as they live and collect what it receives under a lock.
 * CaptureStandardError and TempDir both take their names from FreshTempName and remove what they
 * made. The environment helpers go through SetEnvironment, which keeps each string it was given.
 * The hooks, descriptor 2 and the environment belong to the whole process, so tests that use them
 * side by side would disturb each other.
 */
#include "common/TestSupport.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <list>
#include <mutex>
#include <random>
#include <thread>

#include "log/LogUtility.h"
#include "platform/Debug.h"
#include "platform/Text.h"

namespace vrtest {

// The listener holds this, so the object must outlive its registration; that is why it can be
// neither moved nor copied (the mutex member sees to it).
LogCapture::LogCapture() {
  CLogUtility::SetTestListener([this](const std::wstring& s, unsigned l, const std::wstring& m, int lv) {
    std::lock_guard<std::mutex> guard(lock_);
    lines_.push_back(LogLine{s, l, m, lv});
  });
}

// Sets no listener rather than an earlier one, so a nested capture would leave the outer one
// without lines.
LogCapture::~LogCapture() { CLogUtility::SetTestListener(nullptr); }

// Answers a copy, so the caller can walk it while further lines arrive.
std::vector<LogLine> LogCapture::Lines() const {
  std::lock_guard<std::mutex> guard(lock_);
  return lines_;
}

std::vector<LogLine> LogCapture::Find(const std::wstring& source, unsigned line) const {
  // Reads lines_ directly: calling Lines() from here would take the same non-recursive mutex
  // twice.
  std::lock_guard<std::mutex> guard(lock_);
  std::vector<LogLine> out;
  for (const LogLine& l : lines_) {
    if (l.source == source && l.line == line) out.push_back(l);
  }
  return out;
}

void LogCapture::Clear() {
  std::lock_guard<std::mutex> guard(lock_);
  lines_.clear();
}

DebugCapture::DebugCapture() {
  platform::SetDebugSinkForTest([this](const std::wstring& text) {
    std::lock_guard<std::mutex> guard(lock_);
    reports_.push_back(text);
  });
}

DebugCapture::~DebugCapture() { platform::SetDebugSinkForTest(nullptr); }

std::vector<std::wstring> DebugCapture::Reports() const {
  std::lock_guard<std::mutex> guard(lock_);
  return reports_;
}

namespace {

// A name below the system's temporary folder (TMPDIR, else /tmp, on Linux;
// TMP or TEMP on Windows) that nothing holds yet, or empty.
std::filesystem::path FreshTempName(const std::string& stem) {
  std::error_code ec;
  const std::filesystem::path base = std::filesystem::temp_directory_path(ec);
  if (ec) return {};
  // One generator for the process, shared by all callers, hence the lock around its use.
  static std::mt19937_64 random{std::random_device{}()};
  static std::mutex lock;
  std::lock_guard<std::mutex> guard(lock);
  for (int attempt = 0; attempt < 100; ++attempt) {
    const std::filesystem::path candidate = base / (stem + std::to_string(random()));
    // exists also answers false when it fails, so ec must be clear before the name counts as free.
    if (!std::filesystem::exists(candidate, ec) && !ec) return candidate;
  }
  return {};
}

}  // namespace

std::string CaptureStandardError(const std::function<void()>& f) {
  // Text buffered before the call must go to the real standard error, not into the capture.
  std::fflush(stderr);
  const std::filesystem::path path = FreshTempName("vrtest-stderr-");
  // f is not run in this case; the caller gets the marker text instead.
  if (path.empty()) return "<no capture file>";
  FILE* file = std::fopen(path.string().c_str(), "w+b");
  if (file == nullptr) return "<no capture file>";
  const int fd = fileno(file);
  // Keeps the original standard error reachable, so that it can be put back on descriptor 2 after
  // f.
  int saved = dup(2);
  dup2(fd, 2);
  f();
  std::fflush(stderr);
  dup2(saved, 2);
  close(saved);
  std::string text;
  char buf[4096];
  // Descriptor 2 shared its file offset with this file, which now stands at the end of what was
  // written.
  std::rewind(file);
  for (size_t n; (n = std::fread(buf, 1, sizeof(buf), file)) > 0;) text.append(buf, n);
  // Removed only once closed: Windows keeps an open file's name.
  std::fclose(file);
  std::error_code ec;
  std::filesystem::remove(path, ec);
  return text;
}

TempDir::TempDir() {
  const std::filesystem::path path = FreshTempName("vrtest-");
  std::error_code ec;
  // create_directory answers false for a name taken meanwhile: no folder.
  if (path.empty() || !std::filesystem::create_directory(path, ec)) return;
  // Replacing the mode gives the owner alone full access, whatever the umask was.
  std::filesystem::permissions(path, std::filesystem::perms::owner_all, std::filesystem::perm_options::replace, ec);
  path_ = path.string();
}

ScopedEnvironment::ScopedEnvironment(const std::string& name, const std::string& value) : name_(name) {
  const char* old = std::getenv(name.c_str());
  if (old != nullptr) old_ = old;
  SetEnvironment(name, value);
}

ScopedEnvironment::~ScopedEnvironment() { SetEnvironment(name_, old_); }

void SetEnvironment(const std::string& name, const std::string& value) {
  // putenv is the one call both C libraries have; glibc keeps the very
  // string, so every one given stays alive.
  static std::mutex lock;
  // A list never moves its elements when it grows. A vector would, and the pointers putenv keeps
  // would then dangle.
  static std::list<std::string> given;
  std::lock_guard<std::mutex> guard(lock);
  given.push_back(name + "=" + value);
  putenv(given.back().data());
}

TempDir::~TempDir() {
  if (path_.empty()) return;
  std::error_code ec;
  // Folders a test made read-only must become removable again.
  for (auto it = std::filesystem::recursive_directory_iterator(path_, ec);
       !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
    // Done before the iterator steps into the entry, so a locked folder can be opened on the next
    // increment.
    std::filesystem::permissions(it->path(), std::filesystem::perms::owner_all, std::filesystem::perm_options::add, ec);
  }
  std::filesystem::remove_all(path_, ec);
}

std::wstring TempDir::wpath() const { return platform::Utf8ToWide(path_); }

void TempDir::Write(const std::string& relative, const std::string& bytes) const {
  // Unlike the destructor, this uses the throwing form, so a folder that cannot be made ends the
  // test with an exception.
  std::filesystem::path p = std::filesystem::path(path_) / relative;
  std::filesystem::create_directories(p.parent_path());
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

bool WaitFor(const std::function<bool()>& cond, std::chrono::milliseconds deadline) {
  auto end = std::chrono::steady_clock::now() + deadline;
  while (std::chrono::steady_clock::now() < end) {
    if (cond()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  // One last look after the deadline: a condition that came true during the last sleep still
  // counts, and a deadline of zero still checks once.
  return cond();
}

std::string ToHex(const std::string& bytes) {
  static const char* digits = "0123456789abcdef";
  std::string out;
  // Unsigned, so that byte 0xE9 gives the indexes 14 and 9, hence "e9"; a negative char would
  // index before the table.
  for (unsigned char c : bytes) {
    out.push_back(digits[c >> 4]);
    out.push_back(digits[c & 15]);
  }
  return out;
}

std::string FromHex(const std::string& hex) {
  std::string out;
  // An odd last digit is dropped: "0aff1" gives the bytes 0x0a and 0xff. A pair such as "zz" makes
  // std::stoi throw.
  for (size_t i = 0; i + 1 < hex.size(); i += 2) out.push_back(static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16)));
  return out;
}

}  // namespace vrtest
