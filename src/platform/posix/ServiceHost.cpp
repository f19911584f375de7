#include "platform/ServiceHost.h"

#include <errno.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/signalfd.h>
#include <systemd/sd-daemon.h>
#include <unistd.h>

#include <cstdint>

namespace platform {
namespace {

// The stop requests: SIGTERM from the service manager or kill, SIGINT from
// Ctrl+C, SIGHUP when the terminal of a service run by hand goes away.
sigset_t StopSignals() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGTERM);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGHUP);
  return set;
}

// Read by the main thread only. The service's end is told through an
// eventfd, not a signal: a signal could be sent by any process with the
// right to signal us, and a process-directed one can be taken by any thread
// that does not block it (a sensor library's, say).
int stopSignalFd = -1;
int serviceEndedFd = -1;

}  // namespace

bool BlockStopSignals() {
  // SIGUSR1/SIGUSR2 mean nothing here; by default they end the process, on
  // whatever thread the kernel picks. Ignored, a stray one changes nothing.
  signal(SIGUSR1, SIG_IGN);
  signal(SIGUSR2, SIG_IGN);
  sigset_t set = StopSignals();
  if (pthread_sigmask(SIG_BLOCK, &set, nullptr) != 0) return false;
  serviceEndedFd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  stopSignalFd = signalfd(-1, &set, SFD_CLOEXEC | SFD_NONBLOCK);
  if (serviceEndedFd >= 0 && stopSignalFd >= 0) return true;
  // Without the wait a blocked stop request would be ignored for ever; give
  // the main thread back the default action (the process ends).
  pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
  return false;
}

StopWaitResult WaitForStopRequest() {
  if (stopSignalFd < 0 || serviceEndedFd < 0) {
    // Threads started later keep the stop requests blocked; this thread takes
    // them with their default action. Wait only for the service's end.
    sigset_t set = StopSignals();
    pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
    if (serviceEndedFd < 0) return STOP_WAIT_FAILED;
  }
  for (;;) {
    pollfd fds[2] = {{serviceEndedFd, POLLIN, 0}, {stopSignalFd, POLLIN, 0}};
    int n = poll(fds, stopSignalFd >= 0 ? 2 : 1, -1);
    if (n < 0) {
      if (errno == EINTR) continue;
      return STOP_WAIT_FAILED;
    }
    // The service's end first: a stop request that arrives with it has
    // nothing left to stop.
    if (fds[0].revents & POLLIN) {
      uint64_t value = 0;
      if (read(serviceEndedFd, &value, sizeof(value)) == static_cast<ssize_t>(sizeof(value))) {
        return STOP_WAIT_SERVICE_ENDED;
      }
    }
    if (stopSignalFd >= 0 && (fds[1].revents & POLLIN)) {
      signalfd_siginfo info{};
      if (read(stopSignalFd, &info, sizeof(info)) == static_cast<ssize_t>(sizeof(info))) {
        return STOP_WAIT_REQUESTED;
      }
    }
  }
}

void WakeStopSignalWaiter() {
  if (serviceEndedFd < 0) return;
  uint64_t one = 1;
  ssize_t n = write(serviceEndedFd, &one, sizeof(one));
  (void)n;
}

bool NotifyServiceManager(const std::string& state) { return sd_notify(0, state.c_str()) > 0; }

}  // namespace platform
