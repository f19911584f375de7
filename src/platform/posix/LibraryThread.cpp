/*
 * Runs one function on a std::thread hidden behind Impl; impl_ is non-null exactly while a started
 * thread awaits its Join.
 */
#include "platform/LibraryThread.h"

#include <new>
#include <system_error>
#include <thread>

namespace platform {

struct LibraryThread::Impl {
  std::thread thread;
};

// Waits for body to return, so the context must stay valid until then.
LibraryThread::~LibraryThread() { Join(); }

bool LibraryThread::Start(void (*body)(void*), void* context) {
  if (impl_ != nullptr || body == nullptr) return false;
  Impl* impl = new (std::nothrow) Impl;
  if (impl == nullptr) return false;
  // std::thread throws when no thread can be created; callers get false instead.
  try {
    impl->thread = std::thread([body, context] { body(context); });
  } catch (const std::system_error&) {
    delete impl;
    return false;
  }
  impl_ = impl;
  return true;
}

void LibraryThread::Join() {
  if (impl_ == nullptr) return;
  impl_->thread.join();
  delete impl_;
  impl_ = nullptr;
}

}  // namespace platform
