// Unnamed events for threads of one process: manual or automatic reset.
// Set on an event that is already set makes no system call, so a busy
// consumer does not tax its producers. An event may be waited on together
// with others (WaitAny).
#pragma once
#include <atomic>
#include <chrono>
#include <cstdint>
#include <initializer_list>
#include <mutex>

#include "platform/OsTypes.h"

namespace platform {

class Event {
 public:
  // manualReset: stays set until Reset; otherwise one successful wait
  // clears it. The system's object is made here; Valid() tells whether it
  // could be.
  explicit Event(bool manualReset, bool initiallySet = false);
  ~Event();
  Event(const Event&) = delete;
  Event& operator=(const Event&) = delete;

  bool Valid() const { return handle_ != INVALID_WAIT_HANDLE; }
  void Set();
  void Reset();
  bool IsSet() const { return set_.load(std::memory_order_acquire); }

  // Waits up to timeoutMs (kInfinite: no limit). True when the event was
  // signalled (an auto-reset event is consumed by it), false on time-out.
  bool Wait(uint32_t timeoutMs);

  // Waits until the steady-clock deadline with sub-millisecond precision
  // (for loops that keep a fixed cadence). True when signalled; a deadline
  // already past only looks at the event.
  bool WaitUntil(std::chrono::steady_clock::time_point deadline);

  static constexpr uint32_t kInfinite = 0xFFFFFFFFu;

  // Waits until one of the events is signalled: answers its index (the
  // first in list order when several are), or -1 on time-out.
  static int WaitAny(std::initializer_list<Event*> events, uint32_t timeoutMs);

 private:
  bool TryConsume();
  // The system object follows set_ (under lock_): raised by Set, lowered by
  // Reset and by a wait that consumes an automatic event. The OS's own
  // calls, made only on a valid handle_.
  void RaiseHandle();
  void LowerHandle();

  const bool manual_;
  WaitHandle handle_ = INVALID_WAIT_HANDLE;
  std::atomic<bool> set_{false};
  std::mutex lock_;  // orders the flag with the system object's state
};

}  // namespace platform
