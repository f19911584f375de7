// What ChildProcess does alike on every system: cutting the child's output
// into lines and finding one among them, and what a child is started with (this binary, the test's
// object-name prefix). The rest is posix/ChildProcess.cpp or
// win32/ChildProcess.cpp.
#include "common/ChildProcess.h"

#include "platform/Module.h"
#include "platform/ObjectName.h"

namespace shmtest {

std::string SelfPath() { return platform::ExecutablePath(); }

std::string PrefixEnvironment() { return "VRTEST_OBJECT_PREFIX=" + platform::ObjectNamePrefixForTest(); }

bool ChildProcess::ReadLine(std::string& line, std::chrono::milliseconds deadline) {
  const auto end = std::chrono::steady_clock::now() + deadline;
  for (;;) {
    size_t nl = pending_.find('\n');
    if (nl != std::string::npos) {
      size_t length = nl;
#if defined(_WIN32)
      // A Windows program's text output ends its lines with CR LF.
      if (length > 0 && pending_[length - 1] == '\r') --length;
#endif
      line = pending_.substr(0, length);
      pending_.erase(0, nl + 1);
      return true;
    }
    if (std::chrono::steady_clock::now() >= end) return false;
    if (!ReadOutput(end)) return false;
  }
}

bool ChildProcess::ExpectLine(const std::string& head, std::string* line, std::chrono::milliseconds deadline) {
  const auto end = std::chrono::steady_clock::now() + deadline;
  std::string l;
  while (ReadLine(l, std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now()))) {
    if (l.rfind(head, 0) == 0) {
      if (line != nullptr) *line = l;
      return true;
    }
  }
  return false;
}

}  // namespace shmtest
