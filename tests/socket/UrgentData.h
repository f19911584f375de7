// Urgent (out-of-band) data, which the loop's readiness poll reports in its
// "except" set: sending one byte of it needs the system's own flag, one file
// per system.
//
// Threads: any.
#pragma once
#include "platform/Socket.h"

namespace sockettest {

// Sends one byte of urgent data on the connected socket; false when the
// send fails.
bool SendUrgentByte(platform::SocketHandle socket);

}  // namespace sockettest
