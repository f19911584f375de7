// What the debug channel of every OS shares: the test sink that takes every
// report in place of the OS's channel (posix/Debug.cpp, win32/Debug.cpp).
#include "platform/Debug.h"

#include <mutex>

#include "platform/DebugChannel.h"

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
  WriteDebugChannel(text);
}

void SetDebugSinkForTest(std::function<void(const std::wstring&)> sink) {
  std::lock_guard<std::mutex> guard(gSinkLock);
  gSink = std::move(sink);
}

}  // namespace platform
