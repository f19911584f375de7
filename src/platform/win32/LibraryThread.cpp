#include "platform/LibraryThread.h"

#include <windows.h>

#include <new>

namespace platform {

struct LibraryThread::Impl {
  void (*body)(void*) = nullptr;
  void* context = nullptr;
  HANDLE thread = nullptr;
  HANDLE running = nullptr;   // set when the body starts
  HANDLE returned = nullptr;  // set by the thread as its last act in our code
};

namespace {

// The thread's start routine itself (no C runtime wrapper, whose code would
// run after ours): after SetEvent only this function's return is left, back
// into the system, which ends the thread.
DWORD WINAPI RunBody(void* parameter) {
  auto* impl = static_cast<LibraryThread::Impl*>(parameter);
  SetEvent(impl->running);
  impl->body(impl->context);
  SetEvent(impl->returned);
  return 0;
}

}  // namespace

LibraryThread::~LibraryThread() { Join(); }

bool LibraryThread::Start(void (*body)(void*), void* context) {
  if (impl_ != nullptr || body == nullptr) return false;
  Impl* impl = new (std::nothrow) Impl;
  if (impl == nullptr) return false;
  impl->body = body;
  impl->context = context;
  impl->running = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  impl->returned = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  if (impl->running != nullptr && impl->returned != nullptr) {
    impl->thread = CreateThread(nullptr, 0, &RunBody, impl, 0, nullptr);
  }
  if (impl->thread == nullptr) {
    if (impl->running != nullptr) CloseHandle(impl->running);
    if (impl->returned != nullptr) CloseHandle(impl->returned);
    delete impl;
    return false;
  }
  // A new thread first reports its start to every library, under the
  // loader lock: were the library unloaded before that, the unload's join
  // would wait for a body that cannot begin. So Start returns once the body
  // runs (or the thread is gone).
  HANDLE waits[2] = {impl->running, impl->thread};
  WaitForMultipleObjects(2, waits, FALSE, INFINITE);
  impl_ = impl;
  return true;
}

void LibraryThread::Join() {
  if (impl_ == nullptr) return;
  // Either the body returned, or the thread is gone without returning (the
  // process is ending); never the thread's own end, which may need the
  // loader lock this caller holds.
  HANDLE waits[2] = {impl_->returned, impl_->thread};
  WaitForMultipleObjects(2, waits, FALSE, INFINITE);
  CloseHandle(impl_->thread);
  CloseHandle(impl_->running);
  CloseHandle(impl_->returned);
  delete impl_;
  impl_ = nullptr;
}

}  // namespace platform
