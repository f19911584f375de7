// The debug channel on Linux: one line per report on standard error (the
// journal under systemd).
#include <unistd.h>

#include "platform/DebugChannel.h"
#include "platform/Text.h"

namespace platform {

void WriteDebugChannel(const std::wstring& text) {
  std::string bytes = WideToUtf8(text);
  // The reports end in CR LF; a terminal or the journal wants LF alone.
  if (bytes.size() >= 2 && bytes[bytes.size() - 2] == '\r' && bytes.back() == '\n') {
    bytes.erase(bytes.size() - 2, 1);
  }
  size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = write(STDERR_FILENO, bytes.data() + done, bytes.size() - done);
    if (n <= 0) break;
    done += static_cast<size_t>(n);
  }
}

}  // namespace platform
