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

// The report of `state`, with an optional status text for people, as the
// service manager receives it; for a host that delivers reports itself
// (tests) and for SendServiceReport.
std::string ServiceReport(ServiceState state, const std::string& statusText);

// The report of a new status text for people while the state stays as it
// is (a running service's summary). Empty where the manager keeps no such
// text; an empty report is not sent.
std::string ServiceStatusTextReport(const std::string& statusText);

// The watchdog the manager keeps on the running service: how often, in
// microseconds, it wants to hear that the service still works (0: it keeps
// none, or not for this process), and the feed itself. systemd's
// WatchdogSec= on Linux; the Windows manager has none. Any thread.
uint64_t ServiceWatchdogIntervalMicros();
void FeedServiceWatchdog();

// Delivers one report made by ServiceReport to the service manager. False
// when no manager listens (started by hand) or the report could not be
// delivered; harmless.
bool SendServiceReport(const std::string& report);

// For the program's --help, in this OS's words: how the service manager
// starts and stops the service (whole lines), and the folder the installer
// puts the service in.
struct ServiceManagerHelp {
  const char* startAndStop;
  const char* installFolder;
};
ServiceManagerHelp ServiceManagerHelpText();

}  // namespace platform
