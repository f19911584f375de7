// What the events of every OS share: the flag that answers the fast paths
// and the state machine that keeps the system object in step with it. The
// OS's Event.cpp makes, raises, lowers and waits on the system object.
#include "platform/Event.h"

namespace platform {

void Event::Set() {
  if (set_.load(std::memory_order_acquire)) return;  // no system call
  std::lock_guard<std::mutex> guard(lock_);
  if (set_.load(std::memory_order_relaxed)) return;
  set_.store(true, std::memory_order_release);
  if (handle_ != INVALID_WAIT_HANDLE) RaiseHandle();
}

void Event::Reset() {
  if (!set_.load(std::memory_order_acquire)) return;
  std::lock_guard<std::mutex> guard(lock_);
  if (!set_.load(std::memory_order_relaxed)) return;
  set_.store(false, std::memory_order_release);
  if (handle_ != INVALID_WAIT_HANDLE) LowerHandle();
}

bool Event::TryConsume() {
  if (!set_.load(std::memory_order_acquire)) return false;
  if (manual_) return true;
  std::lock_guard<std::mutex> guard(lock_);
  if (!set_.load(std::memory_order_relaxed)) return false;  // another waiter took it
  set_.store(false, std::memory_order_release);
  if (handle_ != INVALID_WAIT_HANDLE) LowerHandle();
  return true;
}

bool Event::Wait(uint32_t timeoutMs) { return WaitAny({this}, timeoutMs) == 0; }

}  // namespace platform
