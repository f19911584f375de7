// The service manager on Linux: systemd. Stop requests are SIGTERM (from
// systemd or kill), SIGINT (Ctrl+C) and SIGHUP (the terminal of a service
// run by hand went away), received through a signalfd on the main thread;
// state reports go out with sd_notify.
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
#include <thread>

#include "platform/posix/SystemdNotify.h"

namespace platform {
namespace {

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

enum class Wake { StopRequested, ServiceEnded, Failed };

// Waits until a stop request arrives or the service thread has ended.
// Runs in normal context, so the caller may do anything with the answer.
Wake WaitForControl() {
  if (stopSignalFd < 0 || serviceEndedFd < 0) {
    // Threads started later keep the stop requests blocked; this thread takes
    // them with their default action. Wait only for the service's end.
    sigset_t set = StopSignals();
    pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
    if (serviceEndedFd < 0) return Wake::Failed;
  }
  for (;;) {
    pollfd fds[2] = {{serviceEndedFd, POLLIN, 0}, {stopSignalFd, POLLIN, 0}};
    int n = poll(fds, stopSignalFd >= 0 ? 2 : 1, -1);
    if (n < 0) {
      if (errno == EINTR) continue;
      return Wake::Failed;
    }
    // The service's end first: a stop request that arrives with it has
    // nothing left to stop.
    if (fds[0].revents & POLLIN) {
      uint64_t value = 0;
      if (read(serviceEndedFd, &value, sizeof(value)) == static_cast<ssize_t>(sizeof(value))) {
        return Wake::ServiceEnded;
      }
    }
    if (stopSignalFd >= 0 && (fds[1].revents & POLLIN)) {
      signalfd_siginfo info{};
      if (read(stopSignalFd, &info, sizeof(info)) == static_cast<ssize_t>(sizeof(info))) {
        return Wake::StopRequested;
      }
    }
  }
}

// The wake stays pending until the waiter has seen it; nothing else can
// take or fake it. Any thread.
void WakeControlWaiter() {
  if (serviceEndedFd < 0) return;
  uint64_t one = 1;
  ssize_t n = write(serviceEndedFd, &one, sizeof(one));
  (void)n;
}

}  // namespace

bool PrepareServiceProcess() {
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

void RunServiceDispatcher(const std::function<void()>& serviceMain,
                          const std::function<void(ServiceControl)>& handler) {
  std::thread serviceThread([&serviceMain] {
    serviceMain();
    WakeControlWaiter();
  });
  // Only a stop request or the service's own end leaves the wait.
  while (WaitForControl() == Wake::StopRequested) handler(ServiceControl::Stop);
  serviceThread.join();
}

std::string SystemdNotifyText(const ServiceReport& report) {
  if (!report.state) return "STATUS=" + report.statusText;
  std::string text;
  switch (*report.state) {
    case ServiceState::Running: text = "READY=1\n"; break;
    case ServiceState::Stopping: text = "STOPPING=1\n"; break;
    case ServiceState::Starting:
    case ServiceState::Stopped:
    case ServiceState::Failed: break;  // the exit status tells systemd
  }
  if (!report.statusText.empty()) return text + "STATUS=" + report.statusText;
  if (!text.empty()) text.pop_back();  // no line follows
  return text;
}

uint64_t ServiceWatchdogIntervalMicros() {
  uint64_t usec = 0;
  // Also checks WATCHDOG_PID: a child started with our environment is not
  // the process systemd watches.
  return sd_watchdog_enabled(0, &usec) > 0 ? usec : 0;
}

void FeedServiceWatchdog() { sd_notify(0, "WATCHDOG=1"); }

bool SendServiceReport(const ServiceReport& report) {
  const std::string text = SystemdNotifyText(report);
  if (text.empty()) return false;
  return sd_notify(0, text.c_str()) > 0;
}

ServiceManagerHelp ServiceManagerHelpText() {
  return {
      "Without arguments it runs the service in the foreground; systemd starts it\n"
      "from vrdataserver.service. SIGTERM, SIGINT or SIGHUP stop it (exit status 0).\n"
      "Exit status 1: it could not start; 2: it stopped because its server thread\n"
      "failed (systemd then restarts it).\n",
      "/opt/VRDataServer"};
}

}  // namespace platform
