// The server loop's wait, in one system call per cycle: until a deadline on
// the steady clock, a stop request, or a listening socket that has a
// connection waiting (which does not end the wait early: it is noted for
// the cycle that follows). On Linux: epoll over an eventfd (the stop) and
// the listener (one-shot, so that a waiting connection is reported once
// until it has been taken).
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

  // Watches the listener for a waiting connection. False when it cannot be
  // watched (then ListenerReady polls it instead, as before).
  bool WatchListener(SocketHandle listener);

  // Waits until deadline (a deadline already past only looks at the stop).
  // True when the stop was requested.
  bool WaitUntil(std::chrono::steady_clock::time_point deadline);

  // True when the listener has a connection waiting, noted during the wait
  // or found by a 1 µs poll when it is not watched. The report is taken:
  // call RearmListener after the accept.
  bool ListenerReady(uint32_t pollMicros);
  void RearmListener();

 private:
  std::atomic<bool> stop_{false};
  int epoll_ = -1;
  int wake_ = -1;
  SocketHandle listener_ = INVALID_SOCKET_HANDLE;
  bool watched_ = false;
  bool listenerReady_ = false;
};

}  // namespace platform
