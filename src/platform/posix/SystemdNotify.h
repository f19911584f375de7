// The words systemd's notification socket takes for a service report
// (sd_notify): made by the Linux service host, read by its tests.
#pragma once
#include <string>

#include "platform/ServiceHost.h"

namespace platform {

// "READY=1" for Running and "STOPPING=1" for Stopping, then the status text
// as "STATUS=..." on a line of its own when there is one; Starting, Stopped
// and Failed have no word (the exit status tells systemd how the service
// ended). A report of the text alone is "STATUS=..." even when the text is
// empty. Empty when there is nothing to send.
std::string SystemdNotifyText(const ServiceReport& report);

}  // namespace platform
