// What the win32 socket files share beyond platform/SocketCalls.h: the
// blocking mode of each socket, which WinSock sets but cannot be asked for.
// Internal to platform/win32.
//
// Threads: any thread; the modes are kept under a lock.
#pragma once
#include "platform/OsTypes.h"
#include "platform/SocketCalls.h"

namespace platform {

// Notes that `socket` is now in non-blocking mode (on) or blocking mode, as
// SocketIsNonBlocking answers it; SocketClose forgets the socket.
void NoteSocketNonBlocking(SocketHandle socket, bool on);

}  // namespace platform
