/*
 * Wraps Linux's IPv4 TCP socket calls, with bind and connect tied to the loopback address. A call
 * that can report an error turns errno into the caller's Error and answers false, -1 or the
 * invalid handle. Accept, send and receive start again after a signal, while the poll ends early
 * with nothing ready. The connect with a time limit is built on that poll, and CountSocketCall
 * runs once for each try at accept, send, receive and poll, so retries count too.
 */
#include "platform/Socket.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <mutex>
#include <vector>

#include "platform/SocketCalls.h"

namespace platform {
namespace {

// The single place where a failed call's errno becomes a result.
template <typename T>
T FailNow(Error* error, T result) {
  // Has to run straight after the failed call, since another library call in between may overwrite
  // errno.
  return Fail(error, SystemErrorNow(), result);
}

sockaddr_in Loopback(uint16_t port) {
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  // Port and address go in network byte order: 8080 (0x1F90) is stored as the bytes 1F 90. Port 0
  // lets the kernel choose one at bind.
  addr.sin_port = htons(port);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return addr;
}

bool SetIntOption(SocketHandle socket, int level, int name, int value, Error* error) {
  if (setsockopt(socket, level, name, &value, sizeof(value)) == 0) return true;
  return FailNow(error, false);
}

int GetIntOption(SocketHandle socket, int level, int name) {
  int value = 0;
  socklen_t size = sizeof(value);
  // The -1 for a failed query leaves errno as getsockopt set it, which the timed connect relies on
  // to report the cause.
  if (getsockopt(socket, level, name, &value, &size) != 0) return -1;
  return value;
}

}  // namespace

Error SocketStartup() {
  static std::once_flag once;
  static Error result;
  // Runs once however many threads call, and later calls get the first outcome again. The signal
  // setting belongs to the whole process, not to one socket.
  std::call_once(once, [] {
    // Sends carry MSG_NOSIGNAL as well; ignoring the signal also covers any
    // other write to a socket the process may make.
    struct sigaction action {};
    action.sa_handler = SIG_IGN;
    sigemptyset(&action.sa_mask);
    if (sigaction(SIGPIPE, &action, nullptr) != 0) result = SystemErrorNow();
  });
  return result;
}

void SocketCleanup() {}

SocketHandle SocketOpenTcp(Error* error) {
  int s = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, IPPROTO_TCP);
  if (s < 0) return FailNow(error, INVALID_SOCKET_HANDLE);
  return s;
}

bool SocketClose(SocketHandle socket) {
  // Linux releases the descriptor even when close reports EINTR, so it is
  // never retried.
  return close(socket) == 0;
}

bool SocketSetNonBlocking(SocketHandle socket, Error* error) {
  int flags = fcntl(socket, F_GETFL);
  if (flags < 0) return FailNow(error, false);
  if ((flags & O_NONBLOCK) != 0) return true;
  // F_SETFL replaces the whole set of status flags, so the new bit is added to those just read.
  if (fcntl(socket, F_SETFL, flags | O_NONBLOCK) != 0) return FailNow(error, false);
  return true;
}

bool SocketIsNonBlocking(SocketHandle socket) {
  int flags = fcntl(socket, F_GETFL);
  return flags >= 0 && (flags & O_NONBLOCK) != 0;
}

bool SocketSetNoDelay(SocketHandle socket, bool on, Error* error) {
  return SetIntOption(socket, IPPROTO_TCP, TCP_NODELAY, on ? 1 : 0, error);
}

// A failed query gives -1 and so reads as off.
bool SocketGetNoDelay(SocketHandle socket) { return GetIntOption(socket, IPPROTO_TCP, TCP_NODELAY) > 0; }

// Takes effect only when set before the bind; it lets a listener take a port whose old connections
// are still in TIME_WAIT.
bool SocketSetReuseAddress(SocketHandle socket, Error* error) {
  return SetIntOption(socket, SOL_SOCKET, SO_REUSEADDR, 1, error);
}

// The kernel doubles the size asked for and caps it at a system limit, so success doesn't mean
// exactly this many bytes.
bool SocketSetReceiveBufferSize(SocketHandle socket, int bytes, Error* error) {
  return SetIntOption(socket, SOL_SOCKET, SO_RCVBUF, bytes, error);
}

bool SocketSetSendBufferSize(SocketHandle socket, int bytes, Error* error) {
  return SetIntOption(socket, SOL_SOCKET, SO_SNDBUF, bytes, error);
}

bool SocketSetResetOnClose(SocketHandle socket, Error* error) {
  linger value{};
  value.l_onoff = 1;
  // Lingering switched on with zero seconds makes close drop unsent data and send a reset instead
  // of the usual orderly shutdown.
  value.l_linger = 0;
  if (setsockopt(socket, SOL_SOCKET, SO_LINGER, &value, sizeof(value)) == 0) return true;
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
  // Set by accept4 itself, so no other thread can fork and exec between the accept and the
  // close-on-exec mark. An accepted socket doesn't inherit the listener's non-blocking mode on
  // Linux, hence the parameter.
  int flags = SOCK_CLOEXEC | (nonBlocking ? SOCK_NONBLOCK : 0);
  for (;;) {
    CountSocketCall();
    int s = accept4(listener, nullptr, nullptr, flags);
    if (s >= 0) return s;
    if (errno != EINTR) return FailNow(error, INVALID_SOCKET_HANDLE);
  }
}

bool SocketConnectLoopback(SocketHandle socket, uint16_t port, Error* error) {
  sockaddr_in addr = Loopback(port);
  if (connect(socket, reinterpret_cast<const sockaddr*>(&addr), sizeof(addr)) == 0) return true;
  return FailNow(error, false);
}

// Starts the connect in non-blocking mode, waits for the socket to turn writable, then asks for
// the outcome and puts the original flags back. An expired wait is reported as WouldBlock.
bool SocketConnectLoopbackWithin(SocketHandle socket, uint16_t port, uint32_t timeoutMicros, Error* error) {
  const int flags = fcntl(socket, F_GETFL);
  if (flags < 0 || fcntl(socket, F_SETFL, flags | O_NONBLOCK) != 0) return FailNow(error, false);
  sockaddr_in addr = Loopback(port);
  if (connect(socket, reinterpret_cast<const sockaddr*>(&addr), sizeof(addr)) != 0) {
    // An interrupted connect goes on by itself, as one in progress does.
    if (errno != EINPROGRESS && errno != EINTR) return FailNow(error, false);
    SocketPollEntry entry;
    entry.handle = socket;
    entry.wanted = SOCKET_POLL_WRITE;
    const int ready = SocketPoll(&entry, 1, timeoutMicros, error);
    if (ready < 0) return false;
    if (ready == 0) return Fail(error, ErrorOf(ErrorKind::WouldBlock), false);
    // Writable only means the attempt is over. SO_ERROR holds its result: 0 for connected, a
    // positive errno such as ECONNREFUSED for a failed connect, while -1 comes from GetIntOption
    // when the query itself failed.
    const int failure = GetIntOption(socket, SOL_SOCKET, SO_ERROR);
    if (failure != 0) return Fail(error, failure < 0 ? SystemErrorNow() : SystemError(failure), false);
  }
  if (fcntl(socket, F_SETFL, flags) != 0) return FailNow(error, false);
  return true;
}

int SocketLocalPort(SocketHandle socket) {
  sockaddr_in addr{};
  socklen_t size = sizeof(addr);
  // After a bind to port 0 this gives the port the kernel picked.
  if (getsockname(socket, reinterpret_cast<sockaddr*>(&addr), &size) != 0 || addr.sin_family != AF_INET) return -1;
  return ntohs(addr.sin_port);
}

long SocketSend(SocketHandle socket, const void* data, size_t n, Error* error) {
  for (;;) {
    CountSocketCall();
    ssize_t sent = send(socket, data, n, MSG_NOSIGNAL);
    // May be less than n when the socket buffer fills, so the caller has to send the rest itself.
    if (sent >= 0) return static_cast<long>(sent);
    if (errno != EINTR) return FailNow(error, -1L);
  }
}

long SocketRecv(SocketHandle socket, void* data, size_t n, Error* error) {
  for (;;) {
    CountSocketCall();
    ssize_t got = recv(socket, data, n, 0);
    // For a non-zero n, 0 means the peer has ended its side of the stream; it isn't an error.
    if (got >= 0) return static_cast<long>(got);
    if (errno != EINTR) return FailNow(error, -1L);
  }
}

int SocketErrorAddressInUse() { return EADDRINUSE; }

int SocketPoll(SocketPollEntry* entries, size_t count, uint32_t timeoutMicros, Error* error) {
  // Sized for the server's 64 clients; larger sets take the heap.
  pollfd local[65];
  std::vector<pollfd> more;
  pollfd* fds = local;
  if (count > sizeof(local) / sizeof(local[0])) {
    more.resize(count);
    fds = more.data();
  }
  for (size_t i = 0; i < count; ++i) {
    short events = 0;
    if (entries[i].wanted & SOCKET_POLL_READ) events |= POLLIN;
    if (entries[i].wanted & SOCKET_POLL_WRITE) events |= POLLOUT;
    if (entries[i].wanted & SOCKET_POLL_EXCEPT) events |= POLLPRI;
    fds[i].fd = entries[i].handle;
    fds[i].events = events;
    fds[i].revents = 0;
    // Cleared before the wait, so no entry keeps an old result when the poll fails or a signal
    // cuts it short.
    entries[i].ready = 0;
  }
  timespec ts{};
  ts.tv_sec = static_cast<time_t>(timeoutMicros / 1000000u);
  // 1,500,000 microseconds become 1 second and 500,000,000 nanoseconds; the remainder keeps
  // tv_nsec below one second, as ppoll demands.
  ts.tv_nsec = static_cast<long>(timeoutMicros % 1000000u) * 1000L;
  CountSocketCall();
  int rc = ppoll(fds, static_cast<nfds_t>(count), &ts, nullptr);
  if (rc < 0) {
    if (errno == EINTR) return 0;
    return FailNow(error, -1);
  }
  int readyCount = 0;
  for (size_t i = 0; i < count; ++i) {
    short got = fds[i].revents;
    uint8_t ready = 0;
    // An error or hang-up is collected by the receive, which then reports
    // it (or the end of the stream).
    if ((got & (POLLIN | POLLERR | POLLHUP | POLLNVAL)) != 0 && (entries[i].wanted & SOCKET_POLL_READ)) {
      ready |= SOCKET_POLL_READ;
    }
    if ((got & POLLOUT) != 0 && (entries[i].wanted & SOCKET_POLL_WRITE)) ready |= SOCKET_POLL_WRITE;
    if ((got & POLLPRI) != 0 && (entries[i].wanted & SOCKET_POLL_EXCEPT)) ready |= SOCKET_POLL_EXCEPT;
    entries[i].ready = ready;
    if (ready != 0) ++readyCount;
  }
  return readyCount;
}

}  // namespace platform
