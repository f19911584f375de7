#include "platform/Event.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <thread>
#include <vector>

namespace platform {
namespace {

uint64_t NowMs() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<uint64_t>(ts.tv_sec) * 1000u + static_cast<uint64_t>(ts.tv_nsec) / 1000000u;
}

// Milliseconds left until deadline for poll(): -1 for no limit.
int Remaining(uint32_t timeoutMs, uint64_t deadline) {
  if (timeoutMs == Event::kInfinite) return -1;
  uint64_t now = NowMs();
  return now >= deadline ? 0 : static_cast<int>(deadline - now);
}

}  // namespace

// The eventfd counter is non-zero exactly while set_ is true; both change
// together under lock_. set_ alone answers the fast paths.
Event::Event(bool manualReset, bool initiallySet) : manual_(manualReset) {
  handle_ = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (initiallySet) Set();
}

Event::~Event() {
  if (handle_ != INVALID_WAIT_HANDLE) close(handle_);
}

void Event::RaiseHandle() {
  uint64_t one = 1;
  ssize_t n = write(handle_, &one, sizeof(one));
  (void)n;
}

void Event::LowerHandle() {
  uint64_t value = 0;
  ssize_t n = read(handle_, &value, sizeof(value));
  (void)n;
}

bool Event::WaitUntil(std::chrono::steady_clock::time_point deadline) {
  for (;;) {
    if (TryConsume()) return true;
    auto left = deadline - std::chrono::steady_clock::now();
    if (left <= std::chrono::steady_clock::duration::zero()) return TryConsume();
    if (handle_ == INVALID_WAIT_HANDLE) {
      // Without a descriptor nothing can wake the wait early, but a caller
      // that loops on it must still be paced.
      std::this_thread::sleep_until(deadline);
      return TryConsume();
    }
    auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(left).count();
    timespec ts{};
    ts.tv_sec = static_cast<time_t>(ns / 1000000000);
    ts.tv_nsec = static_cast<long>(ns % 1000000000);
    pollfd fd{handle_, POLLIN, 0};
    int rc = ppoll(&fd, 1, &ts, nullptr);
    if (rc < 0 && errno != EINTR) return TryConsume();
  }
}

int Event::WaitAny(std::initializer_list<Event*> events, uint32_t timeoutMs) {
  const uint64_t deadline = timeoutMs == kInfinite ? 0 : NowMs() + timeoutMs;
  pollfd fds[8];
  std::vector<pollfd> more;
  pollfd* set = fds;
  if (events.size() > 8) {
    more.resize(events.size());
    set = more.data();
  }
  for (;;) {
    int i = 0;
    for (Event* e : events) {
      if (e->TryConsume()) return i;
      set[i].fd = e->handle_;
      set[i].events = POLLIN;
      set[i].revents = 0;
      ++i;
    }
    int wait = Remaining(timeoutMs, deadline);
    int rc = poll(set, static_cast<nfds_t>(events.size()), wait);
    if (rc == 0 && wait == 0) {
      // One last look: a Set may have landed while poll gave up.
      i = 0;
      for (Event* e : events) {
        if (e->TryConsume()) return i;
        ++i;
      }
      return -1;
    }
    if (rc < 0 && errno != EINTR) return -1;
  }
}

}  // namespace platform
