// Windows: one event wakes the wait, set by the stop and, through
// WSAEventSelect, by a connection waiting at the listener; the wait is
// WaitForSingleObject with the time left as its time-out.
//
// The stop sets the event for good (it is manual-reset); a connection's
// wake-up is told apart by the stop's flag and reset. WinSock signals a
// waiting connection once, and again only after the next accept or a new
// WSAEventSelect (RearmListener): that is what leaves the listener out of
// the wait once a connection has been noted.
//
// A waitable timer would end the wait finer than the time-out's whole
// milliseconds, but setting it is a second system call in every cycle; the
// time-out is rounded up, so the wait never ends before its deadline, and
// with the process's 1 ms timer resolution (SetCurrentThreadTimerSlack) the
// loop keeps its 1 ms cadence.
#include "platform/LoopWait.h"

#include <thread>

#include "platform/win32/SocketCalls.h"

namespace platform {
namespace {

bool SelectAccept(SocketHandle listener, WaitHandle event) {
  CountSocketCall();
  return WSAEventSelect(listener, event, FD_ACCEPT) == 0;
}

}  // namespace

LoopWait::LoopWait() { wake_ = CreateEventW(nullptr, TRUE, FALSE, nullptr); }

LoopWait::~LoopWait() {
  // The listener is closed by its owner before the loop's wait goes; a
  // selection left on a listener still open ends with the socket.
  if (wake_ != INVALID_WAIT_HANDLE) CloseHandle(wake_);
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
    const auto ms = lastLook ? 0 : std::chrono::ceil<std::chrono::milliseconds>(left).count();
    CountSocketCall();
    const DWORD rc = WaitForSingleObject(wake_, static_cast<DWORD>(ms));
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

bool LoopWait::ListenerReady() {
  const bool ready = listenerReady_;
  listenerReady_ = false;
  return ready;
}

void LoopWait::RearmListener() {
  // A new selection signals at once when a connection is still waiting,
  // so that the next cycle notes it (an accept alone would do that too,
  // but not a connection left waiting without one).
  listenerReady_ = false;
  if (watched_) SelectAccept(listener_, wake_);
}

}  // namespace platform
