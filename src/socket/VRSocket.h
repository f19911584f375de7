// VRSocket: one IPv4 TCP socket on the loopback interface with the few
// operations the listening server needs. Every failure of the socket
// interface is logged once (source Src\Socket\VRSocket, level 2, with the
// system's error code) and reported by the result: an Error for an
// operation that answers nothing else, else false with the Error in
// *error (which may be null).
//
// A value type: copying copies the handle, so both objects name the same
// socket. Destruction never closes the socket; only Close and the failure
// paths of Bind and Listen do. No lock: one thread at a time (the server
// loop's, or the control thread's after the loop has ended).
#pragma once
#include <cstdint>
#include <string>

#include "platform/Socket.h"

class VRStreamBuffer;

class VRSocket {
 public:
  VRSocket() = default;
  VRSocket(const VRSocket&) = default;
  VRSocket& operator=(const VRSocket&) = default;
  virtual ~VRSocket() = default;

  bool HasHandle() const { return handle != platform::INVALID_SOCKET_HANDLE; }

  // Creates the socket if there is none (non-blocking when nonBlocking is
  // set). Answers the handle, or none on failure (logged).
  platform::SocketHandle Create();

  // Binds to 127.0.0.1:port, allowing the address to be reused so that a
  // restarted server does not wait for its predecessor's closed
  // connections. The failure is logged and the socket closed.
  platform::Error Bind();

  // Listens with a backlog of 5. The failure is logged and the socket
  // closed.
  platform::Error Listen();

  // Accepts one pending connection into client (its nonBlocking and handle;
  // port and host stay). False without a socket (silently, NotOpen) or on
  // failure (logged).
  bool Accept(VRSocket& client, platform::Error* error = nullptr);

  // Sends the bytes held in buffer, removing what went out from its front;
  // *sent (may be null) is their number: all of them, or fewer when the
  // socket would block (the rest stays queued in buffer; not a failure,
  // nothing is logged), 0 when it held none (no system call). False on
  // failure (logged; unsent bytes stay, *sent counts those that went out
  // before it).
  bool Send(VRStreamBuffer& buffer, uint32_t* sent = nullptr, platform::Error* error = nullptr);

  // Completes a send of buffer's bytes that was made elsewhere (the loop
  // hands the sends of a step to the system together): result and error
  // are those of the system's send. Takes what went out off the front of
  // buffer with Skip, so that a large backlog does not move. Answers and
  // logs as Send does.
  bool SendDone(VRStreamBuffer& buffer, long result, const platform::Error& error);

  // Receives one chunk of at most RECV_CHUNK bytes and appends it to
  // buffer; *got (may be null) is the count, 0 when the peer has closed the
  // connection. False on failure (logged); buffer is unchanged then and on
  // a count of 0.
  bool Recv(VRStreamBuffer& buffer, uint32_t* got = nullptr, platform::Error* error = nullptr);

  // Closes the socket if there is one and marks it as having none.
  void Close();

  static constexpr uint32_t RECV_CHUNK = 1024;
  static constexpr int LISTEN_BACKLOG = 5;

  bool nonBlocking = false;
  platform::SocketHandle handle = platform::INVALID_SOCKET_HANDLE;
  int32_t port = 8168;  // only the low 16 bits are used
  std::string host = "127.0.0.1";  // carried along; not used for addressing
};

// Process-wide start-up of the socket interface: runs once during static
// initialisation (SIGPIPE ignored) and registers SocketCleanup for exit.
// Logs its failure. True when the interface is usable. Start-up thread.
bool SocketStartup();
void SocketCleanup();
