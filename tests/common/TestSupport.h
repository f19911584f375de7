// Helpers shared by every test executable: capture of log lines through the
// facade's listener, capture of the debug channel, temporary folders, and
// waiting for a condition with a deadline.
#pragma once
#include <chrono>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

namespace vrtest {

struct LogLine {
  std::wstring source;
  unsigned line = 0;
  std::wstring message;
  int level = 0;
  bool operator==(const LogLine& o) const {
    return source == o.source && line == o.line && message == o.message && level == o.level;
  }
};

// Records every WriteLog call while it lives. One at a time per process.
class LogCapture {
 public:
  LogCapture();
  ~LogCapture();
  std::vector<LogLine> Lines() const;
  // Lines with this source and line number.
  std::vector<LogLine> Find(const std::wstring& source, unsigned line) const;
  size_t Count(const std::wstring& source, unsigned line) const { return Find(source, line).size(); }
  void Clear();

 private:
  mutable std::mutex lock_;
  std::vector<LogLine> lines_;
};

// Records every debug channel report while it lives.
class DebugCapture {
 public:
  DebugCapture();
  ~DebugCapture();
  std::vector<std::wstring> Reports() const;

 private:
  mutable std::mutex lock_;
  std::vector<std::wstring> reports_;
};

// A fresh folder under the system's temporary folder, removed with its
// content when the object goes. path() ends without '/'.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  const std::string& path() const { return path_; }
  std::wstring wpath() const;
  // Writes a file below the folder (creating its parent folders).
  void Write(const std::string& relative, const std::string& bytes) const;

 private:
  std::string path_;
};

// Runs f with the process's standard error (descriptor 2) sent to a
// temporary file, and answers what was written there.
std::string CaptureStandardError(const std::function<void()>& f);

// Sets an environment variable of this process for code that reads it with
// std::getenv (a library loaded into it too); an empty value reads as unset
// or empty, whichever the C library makes of it.
void SetEnvironment(const std::string& name, const std::string& value);

// SetEnvironment for the object's life: then the old value comes back (a
// variable that was not set comes back empty).
class ScopedEnvironment {
 public:
  ScopedEnvironment(const std::string& name, const std::string& value);
  ~ScopedEnvironment();
  ScopedEnvironment(const ScopedEnvironment&) = delete;
  ScopedEnvironment& operator=(const ScopedEnvironment&) = delete;

 private:
  std::string name_, old_;
};

// Polls cond until it holds or the deadline passes; answers its last value.
bool WaitFor(const std::function<bool()>& cond, std::chrono::milliseconds deadline = std::chrono::seconds(5));

std::string ToHex(const std::string& bytes);
std::string FromHex(const std::string& hex);

}  // namespace vrtest
