// IPv4 TCP sockets on the loopback interface and readiness polling: the
// system calls behind VRSocket and the server loop, each wrapped once. Child
// processes inherit no socket; a peer that resets can never end the process.
// A failed call answers -1 (or false) and describes the failure in *error
// (may be null); nothing here logs. Any thread; a socket is used by one
// thread at a time.
#pragma once
#include <cstddef>
#include <cstdint>

#include "platform/Error.h"
#include "platform/OsTypes.h"

namespace platform {

// Process-wide set-up of the socket interface (Linux: the broken-pipe
// signal is ignored, so that a peer that resets while bytes are queued for
// it can never end the process). ok() or the reason. Idempotent.
Error SocketStartup();
// Counterpart of SocketStartup.
void SocketCleanup();

// A new IPv4 stream socket (TCP), blocking, not inherited.
SocketHandle SocketOpenTcp(Error* error);
// Closes the socket. False when the system refused (the socket is gone all
// the same).
bool SocketClose(SocketHandle socket);

bool SocketSetNonBlocking(SocketHandle socket, Error* error);
bool SocketIsNonBlocking(SocketHandle socket);
bool SocketSetNoDelay(SocketHandle socket, bool on, Error* error);
bool SocketGetNoDelay(SocketHandle socket);
// A restarted listener binds at once although connections of its
// predecessor linger in TIME_WAIT; a second live listener is still refused.
bool SocketSetReuseAddress(SocketHandle socket, Error* error);
// The receive and send buffer sizes (the system may round the value).
bool SocketSetReceiveBufferSize(SocketHandle socket, int bytes, Error* error);
bool SocketSetSendBufferSize(SocketHandle socket, int bytes, Error* error);
// Closing then resets the connection instead of ending it in order (a
// linger time of zero).
bool SocketSetResetOnClose(SocketHandle socket, Error* error);

// Binds to 127.0.0.1:port (port 0: a free port of the system's choice).
bool SocketBindLoopback(SocketHandle socket, uint16_t port, Error* error);
bool SocketListen(SocketHandle socket, int backlog, Error* error);
// Accepts one pending connection (the peer's address is not asked for).
// The new socket is not inherited and, when nonBlocking, non-blocking.
SocketHandle SocketAccept(SocketHandle listener, bool nonBlocking, Error* error);
// Connects to 127.0.0.1:port; blocks on a blocking socket.
bool SocketConnectLoopback(SocketHandle socket, uint16_t port, Error* error);
// The same on a blocking socket, giving up after timeoutMicros: a peer whose
// queue of pending connections is full lets a connect wait for minutes.
// After the time-out, false with a WouldBlock error; the socket is then of
// no further use (close it). On success the socket blocks as before.
bool SocketConnectLoopbackWithin(SocketHandle socket, uint16_t port, uint32_t timeoutMicros, Error* error);
// The local port the socket is bound to, or -1.
int SocketLocalPort(SocketHandle socket);

// Sends up to n bytes once (retried on interruption). Answers the number of
// bytes taken by the system, or -1. A full non-blocking socket answers -1
// with a WouldBlock error.
long SocketSend(SocketHandle socket, const void* data, size_t n, Error* error);
// Receives up to n bytes once. Answers the count, 0 at the peer's orderly
// end of stream, or -1.
long SocketRecv(SocketHandle socket, void* data, size_t n, Error* error);

// The system's code of a bind to an address in use (what the log shows).
int SocketErrorAddressInUse();

// Readiness flags of SocketPoll.
enum : uint8_t {
  SOCKET_POLL_READ = 1,    // bytes, end of stream or an error to collect
  SOCKET_POLL_WRITE = 2,   // room for more bytes
  SOCKET_POLL_EXCEPT = 4,  // exceptional condition (urgent data)
};

struct SocketPollEntry {
  SocketHandle handle = INVALID_SOCKET_HANDLE;
  uint8_t wanted = 0;  // SOCKET_POLL_* asked for
  uint8_t ready = 0;   // SOCKET_POLL_* found; set by SocketPoll
};

// Waits up to timeoutMicros for readiness of the entries (no limit on the
// number of sockets or their handle values). An error or a hang-up on a socket counts as readable,
// so that the receive reports it. Answers the number of entries with
// something ready, 0 on time-out or interruption, or -1.
int SocketPoll(SocketPollEntry* entries, size_t count, uint32_t timeoutMicros, Error* error);

}  // namespace platform
