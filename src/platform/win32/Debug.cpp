#include "platform/Debug.h"

#include <mutex>

#include "platform/OsTypes.h"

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
  // The debugger's channel (DebugView, a debugger attached): the report's
  // own CR LF ends the line there.
  OutputDebugStringW(text.c_str());
}

void SetDebugSinkForTest(std::function<void(const std::wstring&)> sink) {
  std::lock_guard<std::mutex> guard(gSinkLock);
  gSink = std::move(sink);
}

}  // namespace platform
