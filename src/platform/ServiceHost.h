// What the service host needs from the OS: stop signals delivered to one
// waiting thread, and status reports to the service manager (systemd).
#pragma once
#include <string>

namespace platform {

// Blocks SIGTERM and SIGINT for the calling thread and every thread it
// starts later, so that only WaitForStopSignal sees them. Call on the main
// thread before any other thread exists. False when the mask cannot be set.
bool BlockStopSignals();

// Waits until SIGTERM or SIGINT arrives; answers the signal number, or -1
// on failure. Runs in normal context, so the caller may do anything.
int WaitForStopSignal();

// Sends one status report to the service manager (sd_notify), for example
// "READY=1\nSTATUS=serving". False when there is no service manager
// listening (started by hand) or the report could not be sent; harmless.
bool NotifyServiceManager(const std::string& state);

}  // namespace platform
