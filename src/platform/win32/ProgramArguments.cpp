#include "platform/ProgramArguments.h"

#include <windows.h>
#include <shellapi.h>

#include "platform/Text.h"

namespace platform {

// The command line split by the system's own rules (quotes, backslashes).
std::vector<std::string> ProgramArguments() {
  std::vector<std::string> arguments;
  int count = 0;
  LPWSTR* words = CommandLineToArgvW(GetCommandLineW(), &count);
  if (words == nullptr) return arguments;
  for (int i = 1; i < count; ++i) arguments.push_back(WideToUtf8(words[i]));
  LocalFree(words);
  return arguments;
}

}  // namespace platform
