// Windows: WinSock 2 (version 1.1 requested, as the service always has),
// started by the first use of the socket layer; readiness through WSAPoll.
#include "platform/Socket.h"

#include <ws2tcpip.h>

#include <algorithm>
#include <climits>
#include <cstddef>
#include <mutex>
#include <unordered_set>
#include <vector>

#include "platform/win32/SocketCalls.h"

namespace platform {
namespace {

// The single place where a failed call's code becomes a result (WinSock's
// codes live in the thread's last-error slot).
template <typename T>
T FailNow(Error* error, T result) {
  return Fail(error, SystemErrorNow(), result);
}

// WinSock cannot be asked whether a socket blocks: the mode each socket was
// last put into is kept here, by handle, until the socket is closed.
class NonBlockingSockets {
 public:
  void Note(SocketHandle socket, bool on) {
    std::lock_guard<std::mutex> guard(lock_);
    if (on) {
      sockets_.insert(socket);
    } else {
      sockets_.erase(socket);
    }
  }
  bool Has(SocketHandle socket) {
    std::lock_guard<std::mutex> guard(lock_);
    return sockets_.count(socket) != 0;
  }

 private:
  std::mutex lock_;
  std::unordered_set<SocketHandle> sockets_;
};

NonBlockingSockets& NonBlocking() {
  // Never destroyed: sockets may be closed by static clean-ups at exit.
  static NonBlockingSockets* sockets = new NonBlockingSockets;
  return *sockets;
}

sockaddr_in Loopback(uint16_t port) {
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return addr;
}

bool SetIntOption(SocketHandle socket, int level, int name, int value, Error* error) {
  if (setsockopt(socket, level, name, reinterpret_cast<const char*>(&value), sizeof(value)) == 0) return true;
  return FailNow(error, false);
}

int GetIntOption(SocketHandle socket, int level, int name) {
  // Some options answer a one-byte BOOL: the rest of the int stays zero.
  int value = 0;
  int size = sizeof(value);
  if (getsockopt(socket, level, name, reinterpret_cast<char*>(&value), &size) != 0) return -1;
  return value;
}

bool SetBlockingMode(SocketHandle socket, bool nonBlocking, Error* error) {
  u_long on = nonBlocking ? 1 : 0;
  if (ioctlsocket(socket, FIONBIO, &on) != 0) return FailNow(error, false);
  NoteSocketNonBlocking(socket, nonBlocking);
  return true;
}


}  // namespace

void NoteSocketNonBlocking(SocketHandle socket, bool on) { NonBlocking().Note(socket, on); }

Error SocketStartup() {
  // The first socket opened starts the interface as well, so that a caller
  // that forgot this call still finds sockets working. Once per process:
  // WSAStartup counts its calls, and the interface is left started until
  // the process ends (Windows releases it then).
  static std::once_flag once;
  static Error result;
  std::call_once(once, [] {
    WSADATA data;
    const int rc = WSAStartup(MAKEWORD(1, 1), &data);
    // WSAStartup answers its code instead of setting the last error.
    if (rc != 0) result = SystemError(rc);
  });
  return result;
}

void SocketCleanup() {}

SocketHandle SocketOpenTcp(Error* error) {
  const Error started = SocketStartup();
  if (!started.ok()) return Fail(error, started, INVALID_SOCKET_HANDLE);
  // Not inherited: a child process must never hold a client's connection
  // open. Systems before Windows 7 SP1 refuse the flag; the handle's
  // inheritance is then switched off after the fact.
  SOCKET s = WSASocketW(AF_INET, SOCK_STREAM, IPPROTO_TCP, nullptr, 0, WSA_FLAG_OVERLAPPED | WSA_FLAG_NO_HANDLE_INHERIT);
  if (s == INVALID_SOCKET && WSAGetLastError() == WSAEINVAL) {
    s = WSASocketW(AF_INET, SOCK_STREAM, IPPROTO_TCP, nullptr, 0, WSA_FLAG_OVERLAPPED);
    if (s != INVALID_SOCKET) SetHandleInformation(reinterpret_cast<HANDLE>(s), HANDLE_FLAG_INHERIT, 0);
  }
  if (s == INVALID_SOCKET) return FailNow(error, INVALID_SOCKET_HANDLE);
  return s;
}

bool SocketClose(SocketHandle socket) {
  // Forgotten first: once closed, the handle value may come back for
  // another socket at once.
  NoteSocketNonBlocking(socket, false);
  return closesocket(socket) == 0;
}

bool SocketSetNonBlocking(SocketHandle socket, Error* error) { return SetBlockingMode(socket, true, error); }

bool SocketIsNonBlocking(SocketHandle socket) { return NonBlocking().Has(socket); }

bool SocketSetNoDelay(SocketHandle socket, bool on, Error* error) {
  return SetIntOption(socket, IPPROTO_TCP, TCP_NODELAY, on ? 1 : 0, error);
}

bool SocketGetNoDelay(SocketHandle socket) { return GetIntOption(socket, IPPROTO_TCP, TCP_NODELAY) > 0; }

bool SocketSetReuseAddress(SocketHandle socket, Error* error) {
  // Nothing to set: Windows binds a listener at once although connections
  // of its predecessor linger in TIME_WAIT, and refuses a second live
  // listener of the port. SO_REUSEADDR would let a second listener of the
  // same user take the port and its connections; SO_EXCLUSIVEADDRUSE would
  // keep a restarted listener out while its predecessor's accepted
  // connections are still about. A listener of another user cannot take a
  // port bound without SO_REUSEADDR.
  (void)socket;
  (void)error;
  return true;
}

bool SocketSetReceiveBufferSize(SocketHandle socket, int bytes, Error* error) {
  return SetIntOption(socket, SOL_SOCKET, SO_RCVBUF, bytes, error);
}

bool SocketSetSendBufferSize(SocketHandle socket, int bytes, Error* error) {
  return SetIntOption(socket, SOL_SOCKET, SO_SNDBUF, bytes, error);
}

bool SocketSetResetOnClose(SocketHandle socket, Error* error) {
  linger value{};
  value.l_onoff = 1;
  value.l_linger = 0;
  if (setsockopt(socket, SOL_SOCKET, SO_LINGER, reinterpret_cast<const char*>(&value), sizeof(value)) == 0) {
    return true;
  }
  return FailNow(error, false);
}

bool SocketBindLoopback(SocketHandle socket, uint16_t port, Error* error) {
  sockaddr_in addr = Loopback(port);
  if (bind(socket, reinterpret_cast<const sockaddr*>(&addr), sizeof(addr)) == 0) return true;
  return FailNow(error, false);
}

bool SocketListen(SocketHandle socket, int backlog, Error* error) {
  if (listen(socket, backlog) == 0) return true;
  return FailNow(error, false);
}

SocketHandle SocketAccept(SocketHandle listener, bool nonBlocking, Error* error) {
  for (;;) {
    CountSocketCall();
    SOCKET s = accept(listener, nullptr, nullptr);
    if (s == INVALID_SOCKET) {
      if (WSAGetLastError() == WSAEINTR) continue;
      return FailNow(error, INVALID_SOCKET_HANDLE);
    }
    // An accepted socket takes the listener's properties, its handle's
    // inheritance and the event selection of a watched listener (which
    // also makes it non-blocking) among them: every one is set here as
    // the caller asks.
    SetHandleInformation(reinterpret_cast<HANDLE>(s), HANDLE_FLAG_INHERIT, 0);
    if (!nonBlocking && WSAEventSelect(s, nullptr, 0) != 0) {
      const Error failed = SystemErrorNow();
      closesocket(s);
      return Fail(error, failed, INVALID_SOCKET_HANDLE);
    }
    if (!SetBlockingMode(s, nonBlocking, error)) {
      // Keep the failure's code: closesocket may set another.
      const Error failed = error != nullptr ? *error : Error();
      closesocket(s);
      if (error != nullptr) *error = failed;
      return INVALID_SOCKET_HANDLE;
    }
    return s;
  }
}

bool SocketConnectLoopback(SocketHandle socket, uint16_t port, Error* error) {
  sockaddr_in addr = Loopback(port);
  if (connect(socket, reinterpret_cast<const sockaddr*>(&addr), sizeof(addr)) == 0) return true;
  return FailNow(error, false);
}

bool SocketConnectLoopbackWithin(SocketHandle socket, uint16_t port, uint32_t timeoutMicros, Error* error) {
  const bool wasNonBlocking = SocketIsNonBlocking(socket);
  if (!SetBlockingMode(socket, true, error)) return false;
  sockaddr_in addr = Loopback(port);
  if (connect(socket, reinterpret_cast<const sockaddr*>(&addr), sizeof(addr)) != 0) {
    if (WSAGetLastError() != WSAEWOULDBLOCK) return FailNow(error, false);
    // select, not WSAPoll: older WSAPoll never reports a refused
    // connection; select puts it into the except set.
    fd_set writable, failed;
    FD_ZERO(&writable);
    FD_ZERO(&failed);
    FD_SET(socket, &writable);
    FD_SET(socket, &failed);
    timeval wait{static_cast<long>(timeoutMicros / 1000000), static_cast<long>(timeoutMicros % 1000000)};
    CountSocketCall();
    const int ready = select(0, nullptr, &writable, &failed, &wait);
    if (ready < 0) return FailNow(error, false);
    if (ready == 0) return Fail(error, ErrorOf(ErrorKind::WouldBlock), false);
    if (FD_ISSET(socket, &failed)) {
      const int failure = GetIntOption(socket, SOL_SOCKET, SO_ERROR);
      return Fail(error, failure > 0 ? SystemError(failure) : ErrorOf(ErrorKind::Refused), false);
    }
  }
  return SetBlockingMode(socket, wasNonBlocking, error);
}

int SocketLocalPort(SocketHandle socket) {
  sockaddr_in addr{};
  int size = sizeof(addr);
  if (getsockname(socket, reinterpret_cast<sockaddr*>(&addr), &size) != 0 || addr.sin_family != AF_INET) return -1;
  return ntohs(addr.sin_port);
}

long SocketSend(SocketHandle socket, const void* data, size_t n, Error* error) {
  // send takes an int: a larger request is a partial send, as the caller
  // expects from any send.
  const int length = static_cast<int>(std::min<size_t>(n, INT_MAX));
  for (;;) {
    CountSocketCall();
    const int sent = send(socket, static_cast<const char*>(data), length, 0);
    if (sent != SOCKET_ERROR) return sent;
    if (WSAGetLastError() != WSAEINTR) return FailNow(error, -1L);
  }
}

long SocketRecv(SocketHandle socket, void* data, size_t n, Error* error) {
  const int length = static_cast<int>(std::min<size_t>(n, INT_MAX));
  for (;;) {
    CountSocketCall();
    const int got = recv(socket, static_cast<char*>(data), length, 0);
    if (got != SOCKET_ERROR) return got;
    if (WSAGetLastError() != WSAEINTR) return FailNow(error, -1L);
  }
}

int SocketErrorAddressInUse() { return WSAEADDRINUSE; }

int SocketPoll(SocketPollEntry* entries, size_t count, uint32_t timeoutMicros, Error* error) {
  // WSAPoll over the entries that hold a socket (like a negative
  // descriptor in poll, an entry without one is left out and never ready):
  // one call whatever the three sets hold, where select costs one pass per
  // set. Sized for the server's 64 clients without the heap.
  constexpr size_t LOCAL = 64;
  WSAPOLLFD local[LOCAL];
  size_t index[LOCAL];
  std::vector<WSAPOLLFD> moreFds;
  std::vector<size_t> moreIndex;
  WSAPOLLFD* fds = local;
  size_t* at = index;
  if (count > LOCAL) {
    moreFds.resize(count);
    moreIndex.resize(count);
    fds = moreFds.data();
    at = moreIndex.data();
  }
  size_t used = 0;
  for (size_t i = 0; i < count; ++i) {
    entries[i].ready = 0;
    if (entries[i].handle == INVALID_SOCKET_HANDLE || entries[i].wanted == 0) continue;
    SHORT events = 0;
    if (entries[i].wanted & SOCKET_POLL_READ) events |= POLLRDNORM;
    if (entries[i].wanted & SOCKET_POLL_WRITE) events |= POLLWRNORM;
    // Out-of-band data: what select's except set reports for a connected
    // socket (WSAPoll refuses POLLPRI).
    if (entries[i].wanted & SOCKET_POLL_EXCEPT) events |= POLLRDBAND;
    fds[used] = WSAPOLLFD{entries[i].handle, events, 0};
    at[used] = i;
    ++used;
  }
  if (used == 0) {
    // WSAPoll refuses an empty set; poll over nothing waits out its time,
    // and so does this.
    CountSocketCall();
    Sleep((timeoutMicros + 999) / 1000);
    return 0;
  }
  // WSAPoll counts whole milliseconds: a shorter time-out is a look that
  // does not wait, so that the wait never lasts longer than asked.
  const INT timeoutMs = static_cast<INT>(std::min<uint32_t>(timeoutMicros / 1000u, INT_MAX));
  CountSocketCall();
  const int rc = WSAPoll(fds, static_cast<ULONG>(used), timeoutMs);
  if (rc == SOCKET_ERROR) {
    if (WSAGetLastError() == WSAEINTR) return 0;
    return FailNow(error, -1);
  }
  if (rc == 0) return 0;
  int readyCount = 0;
  for (size_t k = 0; k < used; ++k) {
    const SHORT got = fds[k].revents;
    SocketPollEntry& entry = entries[at[k]];
    uint8_t ready = 0;
    // The peer's end of stream, a reset and an error count as readable:
    // the receive then reports which, as select's read set has it.
    if ((got & (POLLRDNORM | POLLHUP | POLLERR | POLLNVAL)) != 0 && (entry.wanted & SOCKET_POLL_READ)) {
      ready |= SOCKET_POLL_READ;
    }
    if ((got & POLLWRNORM) != 0 && (entry.wanted & SOCKET_POLL_WRITE)) ready |= SOCKET_POLL_WRITE;
    if ((got & POLLRDBAND) != 0 && (entry.wanted & SOCKET_POLL_EXCEPT)) ready |= SOCKET_POLL_EXCEPT;
    entry.ready = ready;
    if (ready != 0) ++readyCount;
  }
  return readyCount;
}

}  // namespace platform
