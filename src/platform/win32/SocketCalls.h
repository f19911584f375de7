// What the win32 socket files share: the count of the socket layer's system
// calls per thread (see SocketSystemCallsOfThisThread), and the blocking
// mode of each socket, which WinSock sets but cannot be asked for.
// Internal to platform/win32.
//
// Threads: any thread; the count is the calling thread's own.
#pragma once
#include <cstdint>

#include "platform/OsTypes.h"

namespace platform {

void CountSocketCall();

// Notes that `socket` is now in non-blocking mode (on) or blocking mode, as
// SocketIsNonBlocking answers it; SocketClose forgets the socket.
void NoteSocketNonBlocking(SocketHandle socket, bool on);

}  // namespace platform
