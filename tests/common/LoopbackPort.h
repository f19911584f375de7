// A loopback TCP port that is free right now, for tests and benchmarks that
// start a server on a port of their own. Header-only, so that benchmark
// programs can use it without the test support library.
#pragma once
#include "platform/Socket.h"

namespace vrtest {

// Binds port 0 on 127.0.0.1, reads the port the system chose and closes the
// socket again; 0 when no socket could be made.
inline int FreeLoopbackPort() {
  platform::SocketHandle s = platform::SocketOpenTcp(nullptr);
  if (s == platform::INVALID_SOCKET_HANDLE) return 0;
  int port = platform::SocketBindLoopback(s, 0, nullptr) ? platform::SocketLocalPort(s) : 0;
  platform::SocketClose(s);
  return port > 0 ? port : 0;
}

}  // namespace vrtest
