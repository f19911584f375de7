#include "platform/LocalDatagram.h"

#include <errno.h>
#include <poll.h>
#include <stddef.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>

namespace platform {
namespace {

// Builds the address of an abstract name: sun_path starts with a NUL, and
// the address length ends the name (no terminator).
bool AbstractAddress(const std::string& name, sockaddr_un& addr, socklen_t& length) {
  if (name.empty() || name.size() + 1 > sizeof(addr.sun_path)) return false;
  std::memset(&addr, 0, sizeof(addr));
  addr.sun_family = AF_UNIX;
  std::memcpy(addr.sun_path + 1, name.data(), name.size());
  length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + name.size());
  return true;
}

int NewSocket() { return socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0); }

}  // namespace

LocalDatagramReceiver::~LocalDatagramReceiver() { Close(); }

int LocalDatagramReceiver::Bind(const std::string& name) {
  Close();
  sockaddr_un addr;
  socklen_t length = 0;
  if (!AbstractAddress(name, addr, length)) return ENAMETOOLONG;
  int fd = NewSocket();
  if (fd < 0) return errno;
  if (bind(fd, reinterpret_cast<sockaddr*>(&addr), length) != 0) {
    int error = errno;
    close(fd);
    return error;
  }
  int wake = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (wake < 0) {
    int error = errno;
    close(fd);
    return error;
  }
  socket_ = fd;
  wake_ = wake;
  return 0;
}

void LocalDatagramReceiver::Close() {
  if (socket_ >= 0) close(socket_);
  if (wake_ >= 0) close(wake_);
  socket_ = -1;
  wake_ = -1;
}

long LocalDatagramReceiver::Receive(void* buffer, size_t capacity) {
  if (socket_ < 0) return -1;
  for (;;) {
    pollfd fds[2] = {{wake_, POLLIN, 0}, {socket_, POLLIN, 0}};
    int rc = poll(fds, 2, -1);
    if (rc < 0) {
      if (errno == EINTR) continue;
      return -1;
    }
    if (fds[0].revents != 0) return -1;
    if (fds[1].revents == 0) continue;
    // MSG_TRUNC: the answer is the datagram's real length, so that a cut
    // one is recognised.
    ssize_t n = recv(socket_, buffer, capacity, MSG_TRUNC | MSG_DONTWAIT);
    if (n >= 0) return static_cast<long>(n);
    if (errno == EAGAIN || errno == EINTR) continue;
    return -1;
  }
}

void LocalDatagramReceiver::Interrupt() {
  if (wake_ < 0) return;
  uint64_t one = 1;
  ssize_t n = write(wake_, &one, sizeof(one));
  (void)n;
}

int LocalDatagramSend(const std::string& name, const void* data, size_t length, uint32_t timeoutMs) {
  sockaddr_un addr;
  socklen_t addrLength = 0;
  if (!AbstractAddress(name, addr, addrLength)) return ENAMETOOLONG;
  int fd = NewSocket();
  if (fd < 0) return errno;
  // A full receiver queue blocks the sender; bound that wait.
  timeval tv{};
  tv.tv_sec = timeoutMs / 1000;
  tv.tv_usec = static_cast<suseconds_t>(timeoutMs % 1000) * 1000;
  setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof(tv));
  // Room for the largest message this side is asked to send.
  int sendBuffer = static_cast<int>(length + 4096 < (1u << 20) ? length + 4096 : (1u << 20));
  setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &sendBuffer, sizeof(sendBuffer));
  int error = 0;
  for (;;) {
    ssize_t n = sendto(fd, data, length, MSG_NOSIGNAL, reinterpret_cast<sockaddr*>(&addr), addrLength);
    if (n >= 0) break;
    if (errno == EINTR) continue;
    error = errno == EWOULDBLOCK ? EAGAIN : errno;
    break;
  }
  close(fd);
  return error;
}

bool LocalDatagramBound(const std::string& name) {
  sockaddr_un addr;
  socklen_t length = 0;
  if (!AbstractAddress(name, addr, length)) return false;
  int fd = NewSocket();
  if (fd < 0) return false;
  // Connecting a datagram socket only checks that the peer exists.
  bool bound = connect(fd, reinterpret_cast<sockaddr*>(&addr), length) == 0;
  close(fd);
  return bound;
}

}  // namespace platform
