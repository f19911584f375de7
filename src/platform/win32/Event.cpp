#include "platform/Event.h"

#include <algorithm>
#include <thread>

namespace platform {
namespace {

// Windows 10 1803's flag, which mingw-w64's headers here do not name.
constexpr DWORD TIMER_HIGH_RESOLUTION = 0x00000002;  // CREATE_WAITABLE_TIMER_HIGH_RESOLUTION

// A waitable timer of the calling thread for WaitUntil, made on first use
// and closed when the thread ends. A high-resolution one where the system
// has them (Windows 10 1803 on); otherwise the ordinary kind, which ends on
// the timer tick.
class ThreadTimer {
 public:
  ~ThreadTimer() {
    if (handle_ != nullptr) CloseHandle(handle_);
  }
  HANDLE Get() {
    if (handle_ == nullptr) {
      handle_ = CreateWaitableTimerExW(nullptr, nullptr, TIMER_HIGH_RESOLUTION, TIMER_ALL_ACCESS);
      if (handle_ == nullptr) handle_ = CreateWaitableTimerExW(nullptr, nullptr, 0, TIMER_ALL_ACCESS);
    }
    return handle_;
  }

 private:
  HANDLE handle_ = nullptr;
};

}  // namespace

// The event object is a manual-reset one whose state follows set_ exactly:
// both change together under lock_, and set_ alone answers the fast paths.
// An automatic event is consumed by TryConsume, never by the system's wait,
// so that IsSet and the waits of WaitAny agree.
Event::Event(bool manualReset, bool initiallySet) : manual_(manualReset) {
  handle_ = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  if (initiallySet) Set();
}

Event::~Event() {
  if (handle_ != INVALID_WAIT_HANDLE) CloseHandle(handle_);
}

void Event::RaiseHandle() { SetEvent(handle_); }

void Event::LowerHandle() { ResetEvent(handle_); }

bool Event::WaitUntil(std::chrono::steady_clock::time_point deadline) {
  thread_local ThreadTimer timer;
  for (;;) {
    if (TryConsume()) return true;
    auto left = deadline - std::chrono::steady_clock::now();
    if (left <= std::chrono::steady_clock::duration::zero()) return TryConsume();
    HANDLE timerHandle = timer.Get();
    if (handle_ == INVALID_WAIT_HANDLE || timerHandle == nullptr) {
      // Nothing to wait on: a caller that loops on it must still be paced.
      std::this_thread::sleep_until(deadline);
      return TryConsume();
    }
    // A negative due time is relative, in 100-ns units; at least one unit,
    // since zero would not wait at all.
    const auto units = std::max<int64_t>(1, std::chrono::duration_cast<std::chrono::nanoseconds>(left).count() / 100);
    LARGE_INTEGER due;
    due.QuadPart = -units;
    if (!SetWaitableTimer(timerHandle, &due, 0, nullptr, nullptr, FALSE)) {
      std::this_thread::sleep_until(deadline);
      return TryConsume();
    }
    const HANDLE handles[2] = {handle_, timerHandle};
    const DWORD rc = WaitForMultipleObjects(2, handles, FALSE, INFINITE);
    CancelWaitableTimer(timerHandle);
    if (rc == WAIT_FAILED) return TryConsume();
  }
}

int Event::WaitAny(std::initializer_list<Event*> events, uint32_t timeoutMs) {
  // The steady clock (the performance counter), not the tick count, which
  // moves in steps of the timer tick.
  using Clock = std::chrono::steady_clock;
  const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(timeoutMs == kInfinite ? 0 : timeoutMs);
  // WaitForMultipleObjects takes at most 64 handles. The system object of
  // an event after the 64th is not waited on: with more events each round
  // lasts at most a millisecond, and their flags are looked at in between.
  const size_t count = std::min<size_t>(events.size(), MAXIMUM_WAIT_OBJECTS);
  const bool paced = events.size() > count;
  HANDLE handles[MAXIMUM_WAIT_OBJECTS];
  size_t n = 0;
  bool complete = true;
  for (Event* e : events) {
    if (n == count) break;
    if (e->handle_ == INVALID_WAIT_HANDLE) complete = false;
    handles[n++] = e->handle_;
  }
  for (;;) {
    int i = 0;
    for (Event* e : events) {
      if (e->TryConsume()) return i;
      ++i;
    }
    DWORD wait = INFINITE;
    if (timeoutMs != kInfinite) {
      const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
      wait = left <= 0 ? 0 : static_cast<DWORD>(left);
    }
    if (paced || !complete) wait = std::min<DWORD>(wait, 1);
    DWORD rc = WAIT_TIMEOUT;
    if (complete && n > 0) {
      rc = WaitForMultipleObjects(static_cast<DWORD>(n), handles, FALSE, wait);
    } else {
      Sleep(wait);
    }
    if (rc == WAIT_FAILED) return -1;
    if (rc == WAIT_TIMEOUT && timeoutMs != kInfinite && Clock::now() >= deadline) {
      // One last look: a Set may have landed while the wait gave up.
      i = 0;
      for (Event* e : events) {
        if (e->TryConsume()) return i;
        ++i;
      }
      return -1;
    }
  }
}

}  // namespace platform
