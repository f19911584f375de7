// What the service host needs from the OS: stop requests delivered to one
// waiting thread, a wake-up of that thread when the service has ended by
// itself, and status reports to the service manager (systemd).
#pragma once
#include <string>

namespace platform {

// Prepares the process for WaitForStopRequest. Call on the main thread
// before any other thread exists: the stop requests are held back from
// every thread started later, so that only the waiting thread sees them,
// and the signals the service does not use are made harmless for every
// thread. False when the wait cannot be set up; WaitForStopRequest then
// answers STOP_WAIT_FAILED and a stop request ends the process at once.
bool BlockStopSignals();

enum StopWaitResult {
  STOP_WAIT_REQUESTED,  // a stop request arrived (it is consumed)
  STOP_WAIT_SERVICE_ENDED,  // WakeStopSignalWaiter was called
  STOP_WAIT_FAILED,  // no wait possible; see BlockStopSignals
};

// Waits until a stop request arrives or WakeStopSignalWaiter is called.
// Only the thread that called BlockStopSignals. Runs in normal context, so
// the caller may do anything with the answer.
StopWaitResult WaitForStopRequest();

// Wakes WaitForStopRequest with STOP_WAIT_SERVICE_ENDED. The wake stays
// pending until the waiter has seen it; nothing else can take or fake it.
// Any thread.
void WakeStopSignalWaiter();

// Sends one status report to the service manager (sd_notify), for example
// "READY=1\nSTATUS=serving". False when there is no service manager
// listening (started by hand) or the report could not be sent; harmless.
bool NotifyServiceManager(const std::string& state);

}  // namespace platform
