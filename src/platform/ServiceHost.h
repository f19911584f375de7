// What the service host needs from the OS: stop signals delivered to one
// waiting thread, and status reports to the service manager (systemd).
#pragma once
#include <string>

namespace platform {

// Raised by WakeStopSignalWaiter: tells the waiting thread that the service
// has ended by itself.
inline constexpr int SERVICE_DONE_SIGNAL = 10;  // SIGUSR1

// Blocks SIGTERM, SIGINT and SERVICE_DONE_SIGNAL for the calling thread and every thread it
// starts later, so that only WaitForStopSignal sees them. Call on the main
// thread before any other thread exists. False when the mask cannot be set.
bool BlockStopSignals();

// Waits until SIGTERM, SIGINT or SERVICE_DONE_SIGNAL arrives; answers the
// signal number, or -1 on failure. Runs in normal context, so the caller may do anything.
int WaitForStopSignal();

// Wakes WaitForStopSignal with SERVICE_DONE_SIGNAL. Any thread.
void WakeStopSignalWaiter();

// Sends one status report to the service manager (sd_notify), for example
// "READY=1\nSTATUS=serving". False when there is no service manager
// listening (started by hand) or the report could not be sent; harmless.
bool NotifyServiceManager(const std::string& state);

}  // namespace platform
