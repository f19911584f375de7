// The server loop's wait, in one system call per cycle: until a deadline on
// the steady clock, a stop request, or a listening socket that has a
// connection waiting (which does not end the wait early: it is noted for
// the cycle that follows). The listener is left out of the wait once a
// waiting connection has been noted, until it has been taken.
//
// Threads: RequestStop and Stopped from any thread; everything else on the
// loop's thread.
#pragma once
#include <atomic>
#include <chrono>

#include "platform/Socket.h"

namespace platform {

class LoopWait {
 public:
  LoopWait();
  ~LoopWait();
  LoopWait(const LoopWait&) = delete;
  LoopWait& operator=(const LoopWait&) = delete;

  // Manual reset: once asked, the stop stays requested.
  void RequestStop();
  bool Stopped() const { return stop_.load(std::memory_order_acquire); }

  // Watches the listener for a waiting connection (none: nothing to accept).
  // False without a listener.
  bool WatchListener(SocketHandle listener);

  // Waits until deadline. A deadline already past still looks at the stop
  // and the listener once, without waiting.
  // True when the stop was requested.
  bool WaitUntil(std::chrono::steady_clock::time_point deadline);

  // System calls of a wait that waits: 1, or 2 where a timer has to be set
  // for it. Any thread.
  int SystemCallsPerWait() const;

  // True when the listener has a connection waiting, noted during the wait.
  // The report is taken: call RearmListener after the accept.
  bool ListenerReady();
  void RearmListener();

 private:
  std::atomic<bool> stop_{false};
  WaitHandle wake_ = INVALID_WAIT_HANDLE;
  // Windows: a high-resolution waitable timer that ends the wait at its
  // deadline, where the system has one (Linux's wait takes nanoseconds).
  [[maybe_unused]] WaitHandle timer_ = INVALID_WAIT_HANDLE;
  SocketHandle listener_ = INVALID_SOCKET_HANDLE;
  bool watched_ = false;
  bool listenerReady_ = false;
};

}  // namespace platform
