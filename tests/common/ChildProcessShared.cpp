// What ChildProcess does alike on every system: finding a line among the
// child's, and what a child is started with (this binary, the test's
// object-name prefix). The rest is ChildProcess.cpp (POSIX) or
// ChildProcessWindows.cpp.
#include "common/ChildProcess.h"

#include "platform/Module.h"
#include "platform/ObjectName.h"

namespace shmtest {

std::string SelfPath() { return platform::ExecutablePath(); }

std::string PrefixEnvironment() { return "VRTEST_OBJECT_PREFIX=" + platform::ObjectNamePrefixForTest(); }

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
