#include "platform/LoopWait.h"

#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>

#include "platform/posix/SocketCalls.h"

namespace platform {
namespace {

// epoll data of the two descriptors.
constexpr uint64_t TAG_WAKE = 1;
constexpr uint64_t TAG_LISTENER = 2;

}  // namespace

LoopWait::LoopWait() {
  epoll_ = epoll_create1(EPOLL_CLOEXEC);
  wake_ = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (epoll_ >= 0 && wake_ >= 0) {
    epoll_event ev{};
    ev.events = EPOLLIN;
    ev.data.u64 = TAG_WAKE;
    if (epoll_ctl(epoll_, EPOLL_CTL_ADD, wake_, &ev) == 0) return;
  }
  // Without them the wait falls back to sleeping to the deadline; the stop
  // is then seen at the next deadline (at most 1 ms late).
  if (epoll_ >= 0) close(epoll_);
  if (wake_ >= 0) close(wake_);
  epoll_ = -1;
  wake_ = -1;
}

LoopWait::~LoopWait() {
  if (epoll_ >= 0) close(epoll_);
  if (wake_ >= 0) close(wake_);
}

void LoopWait::RequestStop() {
  if (stop_.exchange(true, std::memory_order_acq_rel)) return;
  if (wake_ >= 0) {
    uint64_t one = 1;
    // A full counter is already a wake-up.
    (void)!write(wake_, &one, sizeof(one));
  }
}

bool LoopWait::WatchListener(SocketHandle listener) {
  listener_ = listener;
  watched_ = false;
  listenerReady_ = false;
  if (epoll_ < 0 || listener == INVALID_SOCKET_HANDLE) return false;
  epoll_event ev{};
  ev.events = EPOLLIN | EPOLLONESHOT;
  ev.data.u64 = TAG_LISTENER;
  CountSocketCall();
  watched_ = epoll_ctl(epoll_, EPOLL_CTL_ADD, listener, &ev) == 0;
  return watched_;
}

bool LoopWait::WaitUntil(std::chrono::steady_clock::time_point deadline) {
  for (;;) {
    if (Stopped()) return true;
    auto left = deadline - std::chrono::steady_clock::now();
    if (left <= std::chrono::steady_clock::duration::zero()) return Stopped();
    const long long ns = std::chrono::duration_cast<std::chrono::nanoseconds>(left).count();
    timespec ts{};
    ts.tv_sec = static_cast<time_t>(ns / 1000000000);
    ts.tv_nsec = static_cast<long>(ns % 1000000000);
    if (epoll_ < 0) {
      CountSocketCall();
      nanosleep(&ts, nullptr);
      continue;
    }
    epoll_event events[2];
    CountSocketCall();
    int n = epoll_pwait2(epoll_, events, 2, &ts, nullptr);
    for (int i = 0; i < n; ++i) {
      // One-shot: the listener stays quiet until RearmListener, so the rest
      // of the wait is not cut short again by the same connection.
      if (events[i].data.u64 == TAG_LISTENER) listenerReady_ = true;
    }
    // The stop flag is what counts; the eventfd only wakes the wait and is
    // never read (it stays readable once the stop is asked for).
  }
}

bool LoopWait::ListenerReady(uint32_t pollMicros) {
  if (!watched_) {
    if (listener_ == INVALID_SOCKET_HANDLE) return false;
    SocketPollEntry entry{listener_, SOCKET_POLL_READ, 0};
    return SocketPoll(&entry, 1, pollMicros, nullptr) > 0 && (entry.ready & SOCKET_POLL_READ) != 0;
  }
  const bool ready = listenerReady_;
  listenerReady_ = false;
  return ready;
}

void LoopWait::RearmListener() {
  if (!watched_) return;
  epoll_event ev{};
  ev.events = EPOLLIN | EPOLLONESHOT;
  ev.data.u64 = TAG_LISTENER;
  CountSocketCall();
  if (epoll_ctl(epoll_, EPOLL_CTL_MOD, listener_, &ev) != 0) {
    // Without the watch the accept step polls the listener each cycle.
    watched_ = false;
  }
}

}  // namespace platform
