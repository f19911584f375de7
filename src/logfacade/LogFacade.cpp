/*
 * Hands each line to the installed sink, or to the test listener while there is none; once a sink
 * is installed, telling the listener is left to it.
 */
#include "logfacade/LogFacade.h"

#include <atomic>
#include <mutex>

namespace {

std::atomic<LogSink> gSink{nullptr};

std::atomic<bool> gHasListener{false};
std::mutex gListenerLock;
LogListener gListener;

}  // namespace

void VRLog(const wchar_t* source, unsigned line, const std::wstring& message, int level) {
  if (LogSink sink = gSink.load(std::memory_order_acquire)) {
    sink(source, line, message, level);
    return;
  }
  NotifyLogListener(source, line, message, level);
}

void InstallLogSink(LogSink sink) { gSink.store(sink, std::memory_order_release); }

void SetLogListener(LogListener listener) {
  std::lock_guard<std::mutex> guard(gListenerLock);
  gListener = std::move(listener);
  gHasListener.store(static_cast<bool>(gListener), std::memory_order_release);
}

void NotifyLogListener(const std::wstring& source, unsigned line, const std::wstring& message, int level) {
  if (!gHasListener.load(std::memory_order_acquire)) return;
  std::lock_guard<std::mutex> guard(gListenerLock);
  // Checked again because the listener may be detached after the flag was read. It runs under the
  // lock, so it must not call SetLogListener.
  if (gListener) gListener(source, line, message, level);
}
