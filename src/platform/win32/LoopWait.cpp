// Windows: one event wakes the wait, set by the stop and, through
// WSAEventSelect, by a connection waiting at the listener; the wait is
// WaitForMultipleObjects over that event and a high-resolution waitable
// timer set to the deadline, or WaitForSingleObject with the time left as
// its time-out where the system has no such timer.
//
// The stop sets the event for good (it is manual-reset); a connection's
// wake-up is told apart by the stop's flag and reset. WinSock signals a
// waiting connection once, and again only after the next accept or a new
// WSAEventSelect (RearmListener): that is what leaves the listener out of
// the wait once a connection has been noted.
//
// A time-out ends on the system's timer tick: with the process's 1 ms
// timer resolution (SetCurrentThreadTimerSlack) a 1 ms wait lasts between
// 1 and 2 ms, and the loop falls short of its 1000 cycles a second. A timer
// made with CREATE_WAITABLE_TIMER_HIGH_RESOLUTION (Windows 10 1803 and
// later) ends the wait at its due time instead, for one more system call
// per cycle (setting it). Where the flag is refused the time-out stands in,
// rounded up, so that the wait never ends before its deadline.
#include "platform/LoopWait.h"

#include <algorithm>
#include <thread>

#include "platform/win32/SocketCalls.h"

// Older SDK headers lack the flag; the system refuses it where it does
// not know it.
#ifndef CREATE_WAITABLE_TIMER_HIGH_RESOLUTION
#define CREATE_WAITABLE_TIMER_HIGH_RESOLUTION 0x00000002
#endif

namespace platform {
namespace {

bool SelectAccept(SocketHandle listener, WaitHandle event) {
  CountSocketCall();
  return WSAEventSelect(listener, event, FD_ACCEPT) == 0;
}

DWORD Look(WaitHandle wake) {
  CountSocketCall();
  return WaitForSingleObject(wake, 0);
}

// Waits for the wake-up event until `left` has passed: on the timer when
// there is one and it could be set (its firing is a time-out), else on a
// time-out of the time left rounded up to whole milliseconds.
DWORD WaitFor(WaitHandle wake, WaitHandle timer, std::chrono::steady_clock::duration left) {
  const auto ms = static_cast<DWORD>(std::chrono::ceil<std::chrono::milliseconds>(left).count());
  if (timer != INVALID_WAIT_HANDLE) {
    // Relative due time, in 100-ns units, as a negative number.
    const long long units = std::chrono::duration_cast<std::chrono::duration<long long, std::ratio<1, 10000000>>>(
                                left).count();
    LARGE_INTEGER due;
    due.QuadPart = -std::max(1LL, units);
    CountSocketCall();
    if (SetWaitableTimer(timer, &due, 0, nullptr, nullptr, FALSE)) {
      const HANDLE both[2] = {wake, timer};
      CountSocketCall();
      // The time-out only guards against a timer that never fires.
      const DWORD rc = WaitForMultipleObjects(2, both, FALSE, ms + 1);
      return rc == WAIT_OBJECT_0 + 1 ? WAIT_TIMEOUT : rc;
    }
  }
  CountSocketCall();
  return WaitForSingleObject(wake, ms);
}

}  // namespace

LoopWait::LoopWait() {
  wake_ = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  timer_ = CreateWaitableTimerExW(nullptr, nullptr, CREATE_WAITABLE_TIMER_HIGH_RESOLUTION, TIMER_ALL_ACCESS);
}

LoopWait::~LoopWait() {
  // The listener is closed by its owner before the loop's wait goes; a
  // selection left on a listener still open ends with the socket.
  if (wake_ != INVALID_WAIT_HANDLE) CloseHandle(wake_);
  if (timer_ != INVALID_WAIT_HANDLE) CloseHandle(timer_);
}

void LoopWait::RequestStop() {
  if (stop_.exchange(true, std::memory_order_acq_rel)) return;
  if (wake_ != INVALID_WAIT_HANDLE) SetEvent(wake_);
}

bool LoopWait::WatchListener(SocketHandle listener) {
  listener_ = listener;
  listenerReady_ = false;
  // WSAEventSelect also puts the listener into non-blocking mode, for good.
  watched_ = listener != INVALID_SOCKET_HANDLE && wake_ != INVALID_WAIT_HANDLE && SelectAccept(listener, wake_);
  if (watched_) NoteSocketNonBlocking(listener, true);
  return watched_;
}

bool LoopWait::WaitUntil(std::chrono::steady_clock::time_point deadline) {
  bool looked = false;
  for (;;) {
    if (Stopped()) return true;
    const auto left = deadline - std::chrono::steady_clock::now();
    // A deadline already past still gets one look without waiting: a cycle
    // that overran must not keep the listener's signal out of sight, or a
    // loop whose cycles all overrun would never accept again. A wait that
    // ran out has looked at both all along and needs no further look.
    const bool lastLook = left <= std::chrono::steady_clock::duration::zero();
    if (lastLook && looked) return Stopped();
    if (wake_ == INVALID_WAIT_HANDLE) {
      if (lastLook) return Stopped();
      // Nothing to wait on: keep the cadence by sleeping.
      CountSocketCall();
      std::this_thread::sleep_until(deadline);
      continue;
    }
    const DWORD rc = lastLook ? Look(wake_) : WaitFor(wake_, timer_, left);
    if (rc == WAIT_FAILED) {
      if (lastLook) return Stopped();
      CountSocketCall();
      std::this_thread::sleep_until(deadline);
      continue;
    }
    looked = true;
    if (rc == WAIT_OBJECT_0 && !Stopped()) {
      // Not the stop: the listener has a connection waiting. The event is
      // reset for the rest of the wait; a stop asked for meanwhile has set
      // its flag first, which the loop's next round looks at.
      CountSocketCall();
      ResetEvent(wake_);
      if (watched_) listenerReady_ = true;
    }
    if (lastLook) return Stopped();
  }
}

int LoopWait::SystemCallsPerWait() const { return timer_ != INVALID_WAIT_HANDLE ? 2 : 1; }

void LoopWait::RearmListener() {
  // A new selection signals at once when a connection is still waiting,
  // so that the next cycle notes it (an accept alone would do that too,
  // but not a connection left waiting without one).
  listenerReady_ = false;
  if (watched_) SelectAccept(listener_, wake_);
}

}  // namespace platform
