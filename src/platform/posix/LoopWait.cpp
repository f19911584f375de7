// Linux: ppoll over an eventfd (the stop) and the listener.
#include "platform/LoopWait.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>

#include "platform/SocketCalls.h"

namespace platform {

LoopWait::LoopWait() { wake_ = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK); }

LoopWait::~LoopWait() {
  if (wake_ != INVALID_WAIT_HANDLE) close(wake_);
}

void LoopWait::RequestStop() {
  if (stop_.exchange(true, std::memory_order_acq_rel)) return;
  if (wake_ != INVALID_WAIT_HANDLE) {
    uint64_t one = 1;
    // A full counter is already a wake-up.
    (void)!write(wake_, &one, sizeof(one));
  }
}

bool LoopWait::WatchListener(SocketHandle listener) {
  listener_ = listener;
  listenerReady_ = false;
  watched_ = listener != INVALID_SOCKET_HANDLE;
  return watched_;
}

bool LoopWait::WaitUntil(std::chrono::steady_clock::time_point deadline) {
  bool looked = false;
  for (;;) {
    if (Stopped()) return true;
    auto left = deadline - std::chrono::steady_clock::now();
    // A deadline already past still gets one look without waiting: a cycle
    // that overran must not keep the listener out of sight, or a loop whose
    // cycles all overrun would never accept again. A wait that ran out has
    // looked at both all along and needs no further look.
    const bool lastLook = left <= std::chrono::steady_clock::duration::zero();
    if (lastLook && looked) return Stopped();
    if (lastLook) left = std::chrono::steady_clock::duration::zero();
    const long long ns = std::chrono::duration_cast<std::chrono::nanoseconds>(left).count();
    timespec ts{};
    ts.tv_sec = static_cast<time_t>(ns / 1000000000);
    ts.tv_nsec = static_cast<long>(ns % 1000000000);
    // The eventfd only wakes the wait (it is never read: it stays readable
    // once the stop is asked for, and the flag is what counts). The
    // listener is left out once a connection has been noted, so that the
    // same connection does not cut the rest of the wait short; a negative
    // descriptor is ignored.
    pollfd fds[2];
    fds[0] = {wake_, POLLIN, 0};
    fds[1] = {watched_ && !listenerReady_ ? listener_ : -1, POLLIN, 0};
    CountSocketCall();
    int n = ppoll(fds, 2, &ts, nullptr);
    if (n < 0 && errno != EINTR) {
      if (lastLook) return Stopped();
      // Nothing to wait on that works: keep the cadence by sleeping.
      CountSocketCall();
      nanosleep(&ts, nullptr);
      continue;
    }
    if (n >= 0) looked = true;
    if (n > 0 && fds[1].fd >= 0 && (fds[1].revents & (POLLIN | POLLERR | POLLHUP)) != 0) listenerReady_ = true;
    if (lastLook) return Stopped();
  }
}

int LoopWait::SystemCallsPerWait() const { return 1; }

void LoopWait::RearmListener() {
  // The next wait watches the listener again: a connection still waiting is
  // noted at once, for the next cycle.
  listenerReady_ = false;
}

}  // namespace platform
