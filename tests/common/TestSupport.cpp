#include "common/TestSupport.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>

#include "log/LogUtility.h"
#include "platform/Debug.h"
#include "platform/Text.h"

namespace vrtest {

LogCapture::LogCapture() {
  CLogUtility::SetTestListener([this](const std::wstring& s, unsigned l, const std::wstring& m, int lv) {
    std::lock_guard<std::mutex> guard(lock_);
    lines_.push_back(LogLine{s, l, m, lv});
  });
}

LogCapture::~LogCapture() { CLogUtility::SetTestListener(nullptr); }

std::vector<LogLine> LogCapture::Lines() const {
  std::lock_guard<std::mutex> guard(lock_);
  return lines_;
}

std::vector<LogLine> LogCapture::Find(const std::wstring& source, unsigned line) const {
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

std::string CaptureStandardError(const std::function<void()>& f) {
  std::fflush(stderr);
  char path[] = "/tmp/vrtest-stderr-XXXXXX";
  int fd = mkstemp(path);
  if (fd < 0) return "<no capture file>";
  unlink(path);
  int saved = dup(2);
  dup2(fd, 2);
  f();
  std::fflush(stderr);
  dup2(saved, 2);
  close(saved);
  std::string text;
  char buf[4096];
  lseek(fd, 0, SEEK_SET);
  for (ssize_t n; (n = read(fd, buf, sizeof(buf))) > 0;) text.append(buf, static_cast<size_t>(n));
  close(fd);
  return text;
}

TempDir::TempDir() {
  const char* base = std::getenv("TMPDIR");
  std::string templ = std::string(base != nullptr && *base ? base : "/tmp") + "/vrtest-XXXXXX";
  std::vector<char> buf(templ.begin(), templ.end());
  buf.push_back(0);
  if (mkdtemp(buf.data()) != nullptr) path_ = buf.data();
}

TempDir::~TempDir() {
  if (path_.empty()) return;
  std::error_code ec;
  // Folders a test made read-only must become removable again.
  for (auto it = std::filesystem::recursive_directory_iterator(path_, ec);
       !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
    std::filesystem::permissions(it->path(), std::filesystem::perms::owner_all, std::filesystem::perm_options::add, ec);
  }
  std::filesystem::remove_all(path_, ec);
}

std::wstring TempDir::wpath() const { return platform::Utf8ToWide(path_); }

void TempDir::Write(const std::string& relative, const std::string& bytes) const {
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
  return cond();
}

std::string ToHex(const std::string& bytes) {
  static const char* digits = "0123456789abcdef";
  std::string out;
  for (unsigned char c : bytes) {
    out.push_back(digits[c >> 4]);
    out.push_back(digits[c & 15]);
  }
  return out;
}

std::string FromHex(const std::string& hex) {
  std::string out;
  for (size_t i = 0; i + 1 < hex.size(); i += 2) out.push_back(static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16)));
  return out;
}

}  // namespace vrtest
