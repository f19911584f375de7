#include "platform/ProgramArguments.h"

#include <fstream>
#include <iterator>

namespace platform {

// The kernel's copy of the arguments: NUL-terminated strings, the program's
// name first.
std::vector<std::string> ProgramArguments() {
  std::ifstream file("/proc/self/cmdline", std::ios::binary);
  const std::string all((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  std::vector<std::string> arguments;
  size_t start = 0;
  bool first = true;
  while (start < all.size()) {
    size_t end = all.find('\0', start);
    if (end == std::string::npos) end = all.size();
    if (!first) arguments.push_back(all.substr(start, end - start));
    first = false;
    start = end + 1;
  }
  return arguments;
}

}  // namespace platform
