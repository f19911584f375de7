// Handle types on Windows: files and the objects threads wait on are
// HANDLEs, sockets are SOCKETs. Included through platform/OsTypes.h only.
#pragma once

// <winsock2.h> before <windows.h>: <windows.h> alone pulls in the old
// <winsock.h>, whose declarations clash with WinSock 2's. No min/max
// macros (they break std::min and friends), and only the core of the API.
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <winsock2.h>
#include <windows.h>

namespace platform {

// CreateFileW answers INVALID_HANDLE_VALUE on failure. The value is a cast
// of -1 to a pointer, which is not a constant expression: hence const, not
// constexpr.
using FileHandle = HANDLE;
inline const FileHandle INVALID_FILE_HANDLE = INVALID_HANDLE_VALUE;

// An event object; CreateEventW answers a null handle on failure.
using WaitHandle = HANDLE;
inline const WaitHandle INVALID_WAIT_HANDLE = nullptr;

using SocketHandle = SOCKET;
inline constexpr SocketHandle INVALID_SOCKET_HANDLE = INVALID_SOCKET;

}  // namespace platform
