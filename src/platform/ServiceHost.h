// The service manager's contract, as the service sees it: the manager runs
// the service's main function, hands its controls (a stop request) to the
// service's control handler, and is told the service's state as it
// changes: systemd on Linux, the service control manager on Windows. Code
// above the platform layer knows only this contract.
//
// Threads: PrepareServiceProcess on the main thread before any other
// thread exists; RunServiceDispatcher on the main thread, once; the state
// reports from any thread.
#pragma once
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

namespace platform {

// What the service manager asks of the service.
enum class ServiceControl {
  Stop,
};

// The service's state as the service manager is told it.
enum class ServiceState {
  Starting,
  Running,
  Stopping,
  Stopped,
  // Stopped because a part the service cannot do without failed: the
  // manager counts it as a failure and restarts the service (systemd's
  // Restart=on-failure; the recovery actions on Windows).
  Failed,
};

// The exit status of a process whose service ended Failed, and the
// service-specific exit code the Windows manager is told with it. 1 stays
// "could not start".
inline constexpr int SERVICE_FAILED_EXIT_STATUS = 2;

// Prepares the process for the dispatcher. Call on the main thread before
// any other thread exists (during static initialisation): the manager's
// controls are then held back from every thread started later, so that
// only the dispatcher receives them, and what else the system may deliver
// to the process cannot end it. False when the controls cannot be received;
// the dispatcher then only waits for the service's main, and a stop request
// ends the process at once.
bool PrepareServiceProcess();

// Runs `serviceMain` on a thread of its own (the service thread) and hands
// every control of the manager to `handler` on the calling thread, one at a
// time, until serviceMain has returned; then joins the service thread and
// returns. A control that arrives together with the service's end is not
// handed on: there is nothing left to stop.
void RunServiceDispatcher(const std::function<void()>& serviceMain,
                          const std::function<void(ServiceControl)>& handler);

// One report to the service manager: the service's new state, or only a
// new status text for people while the state stays as it is (a running
// service's summary). The manager's own form of it (systemd's notification
// words, the Windows manager's status record) is made by the platform's
// SendServiceReport.
struct ServiceReport {
  // None: only the status text is new.
  std::optional<ServiceState> state;
  // For people, where the manager keeps such a text (systemd's STATUS=; the
  // Windows manager keeps none). May be empty.
  std::string statusText;
};

// The watchdog the manager keeps on the running service: how often, in
// microseconds, it wants to hear that the service still works (0: it keeps
// none, or not for this process), and the feed itself. systemd's
// WatchdogSec= on Linux; the Windows manager has none. Any thread.
uint64_t ServiceWatchdogIntervalMicros();
void FeedServiceWatchdog();

// Delivers one report to the service manager. False when no manager
// listens (started by hand), when the manager has no use for it (a status
// text alone where it keeps none: nothing is sent) or it could not be
// delivered; harmless. Any thread.
bool SendServiceReport(const ServiceReport& report);

// For the program's --help, in this OS's words: how the service manager
// starts and stops the service (whole lines), and the folder the installer
// puts the service in.
struct ServiceManagerHelp {
  const char* startAndStop;
  const char* installFolder;
};
ServiceManagerHelp ServiceManagerHelpText();

}  // namespace platform
