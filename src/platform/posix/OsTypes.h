// Handle types on Linux: every kernel object the platform layer holds is a
// file descriptor. Included through platform/OsTypes.h only.
#pragma once

namespace platform {

using FileHandle = int;
inline constexpr FileHandle INVALID_FILE_HANDLE = -1;

// A kernel object threads wait on to be woken (an event): an eventfd.
using WaitHandle = int;
inline constexpr WaitHandle INVALID_WAIT_HANDLE = -1;

using SocketHandle = int;
inline constexpr SocketHandle INVALID_SOCKET_HANDLE = -1;

}  // namespace platform
