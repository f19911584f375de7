#include "platform/LibraryThread.h"

#include <windows.h>

#include <ctime>
#include <new>

namespace platform {

struct LibraryThread::Impl {
  void (*body)(void*) = nullptr;
  void* context = nullptr;
  HANDLE running = nullptr;   // set when the body starts
  HANDLE returned = nullptr;  // set by the thread pool once the body has returned
  HANDLE thread = nullptr;    // the pool thread that runs the body (may stay null)
};

namespace {

// Runs on a thread of the process's thread pool. The pool sets `returned`
// itself, after this function has returned into the pool's code: once
// Join sees it, no instruction of this library is left to run on that
// thread, so the library may be unmapped. (An event set by our own code
// would leave the return from that call, which is the library's code.)
VOID CALLBACK RunBody(PTP_CALLBACK_INSTANCE instance, void* parameter) {
  auto* impl = static_cast<LibraryThread::Impl*>(parameter);
  CallbackMayRunLong(instance);  // the body runs for the library's life
  SetEventWhenCallbackReturns(instance, impl->returned);
  if (!DuplicateHandle(GetCurrentProcess(), GetCurrentThread(), GetCurrentProcess(), &impl->thread, SYNCHRONIZE,
                       FALSE, 0)) {
    impl->thread = nullptr;
  }
  SetEvent(impl->running);
  impl->body(impl->context);
}

// The C runtime looks one system function up on its first use, through
// GetModuleHandle and GetProcAddress, which take the loader lock:
// clock_gettime(CLOCK_REALTIME), which every timed wait of the standard
// library goes through. Made first on the library's thread while an unload
// holds the loader lock and waits for the body, neither could go on (the
// body may also hold a lock the unload code waits for). So it is made here,
// on the caller's thread, before there is a body to wait for.
void MakeTheRuntimesLookUps() {
  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
}

void CloseIfOpen(HANDLE handle) {
  if (handle != nullptr) CloseHandle(handle);
}

}  // namespace

LibraryThread::~LibraryThread() { Join(); }

bool LibraryThread::Start(void (*body)(void*), void* context) {
  if (impl_ != nullptr || body == nullptr) return false;
  MakeTheRuntimesLookUps();
  Impl* impl = new (std::nothrow) Impl;
  if (impl == nullptr) return false;
  impl->body = body;
  impl->context = context;
  impl->running = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  impl->returned = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  if (impl->running == nullptr || impl->returned == nullptr || !TrySubmitThreadpoolCallback(&RunBody, impl, nullptr)) {
    CloseIfOpen(impl->running);
    CloseIfOpen(impl->returned);
    delete impl;
    return false;
  }
  // A pool thread that the pool starts for the body first reports its start
  // to every library, under the loader lock: were the library unloaded
  // before that, the unload's join would wait for a body that cannot
  // begin. So Start returns once the body runs.
  WaitForSingleObject(impl->running, INFINITE);
  impl_ = impl;
  return true;
}

void LibraryThread::Join() {
  if (impl_ == nullptr) return;
  // The body has returned (set by the pool, see RunBody), or its thread is
  // gone without that (the process is ending: Windows ends the other
  // threads before it unloads libraries). Never the end of a thread, which
  // may need the loader lock this caller holds.
  if (impl_->thread != nullptr) {
    HANDLE waits[2] = {impl_->returned, impl_->thread};
    WaitForMultipleObjects(2, waits, FALSE, INFINITE);
  } else {
    WaitForSingleObject(impl_->returned, INFINITE);
  }
  CloseIfOpen(impl_->thread);
  CloseHandle(impl_->running);
  CloseHandle(impl_->returned);
  delete impl_;
  impl_ = nullptr;
}

}  // namespace platform
