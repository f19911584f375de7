#include "platform/ServiceHost.h"

#include <pthread.h>
#include <errno.h>
#include <signal.h>
#include <unistd.h>
#include <systemd/sd-daemon.h>

namespace platform {
namespace {
sigset_t StopSignals() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGTERM);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGUSR1);
  return set;
}
}  // namespace

bool BlockStopSignals() {
  sigset_t set = StopSignals();
  return pthread_sigmask(SIG_BLOCK, &set, nullptr) == 0;
}

int WaitForStopSignal() {
  sigset_t set = StopSignals();
  int sig = 0;
  for (;;) {
    int rc = sigwait(&set, &sig);
    if (rc == 0) return sig;
    if (rc != EINTR) return -1;
  }
}

static_assert(SERVICE_DONE_SIGNAL == SIGUSR1, "the done signal is SIGUSR1");

void WakeStopSignalWaiter() { kill(getpid(), SIGUSR1); }

bool NotifyServiceManager(const std::string& state) { return sd_notify(0, state.c_str()) > 0; }

}  // namespace platform
