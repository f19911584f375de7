// Counting of the socket layer's system calls per thread (see
// SocketSystemCallsOfThisThread). Internal to platform/posix.
#pragma once
#include <cstdint>

namespace platform {

void CountSocketCall();

}  // namespace platform
