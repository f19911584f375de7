#include "platform/Debug.h"

#include <unistd.h>

#include <mutex>

#include "platform/Text.h"

namespace platform {
namespace {
std::mutex gSinkLock;
std::function<void(const std::wstring&)> gSink;
}  // namespace

void DebugWrite(const std::wstring& text) {
  {
    std::lock_guard<std::mutex> guard(gSinkLock);
    if (gSink) {
      gSink(text);
      return;
    }
  }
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

void SetDebugSinkForTest(std::function<void(const std::wstring&)> sink) {
  std::lock_guard<std::mutex> guard(gSinkLock);
  gSink = std::move(sink);
}

}  // namespace platform
