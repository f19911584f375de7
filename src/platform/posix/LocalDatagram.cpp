#include "platform/LocalDatagram.h"

#include <errno.h>
#include <poll.h>
#include <stddef.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>

namespace platform {
namespace {

// Builds the address of a socket file, with its terminating NUL.
bool FileAddress(const std::string& path, sockaddr_un& addr, socklen_t& length) {
  if (path.empty() || path.size() + 1 > sizeof(addr.sun_path)) return false;
  std::memset(&addr, 0, sizeof(addr));
  addr.sun_family = AF_UNIX;
  std::memcpy(addr.sun_path, path.data(), path.size());
  length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + path.size() + 1);
  return true;
}

int NewSocket() { return socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0); }

// A socket file that nobody receives on: a receiver ended without removing
// it. Nothing but a socket is ever removed.
bool IsStaleSocket(const std::string& path, const sockaddr_un& addr, socklen_t length) {
  struct stat st{};
  if (lstat(path.c_str(), &st) != 0 || !S_ISSOCK(st.st_mode)) return false;
  int fd = NewSocket();
  if (fd < 0) return false;
  bool stale = connect(fd, reinterpret_cast<const sockaddr*>(&addr), length) != 0 && errno == ECONNREFUSED;
  close(fd);
  return stale;
}

}  // namespace

LocalDatagramReceiver::~LocalDatagramReceiver() { Close(); }

int LocalDatagramReceiver::Bind(const std::string& path, unsigned mode) {
  Close();
  if (path.empty()) return ENOENT;
  sockaddr_un addr;
  socklen_t length = 0;
  if (!FileAddress(path, addr, length)) return ENAMETOOLONG;
  int fd = NewSocket();
  if (fd < 0) return errno;
  int rc = bind(fd, reinterpret_cast<sockaddr*>(&addr), length);
  if (rc != 0 && errno == EADDRINUSE && IsStaleSocket(path, addr, length)) {
    unlink(path.c_str());
    rc = bind(fd, reinterpret_cast<sockaddr*>(&addr), length);
  }
  // bind made the file with the umask's mode; set the one asked for. The
  // folder is this user's or root's alone, so the file is still ours.
  if (rc == 0 && chmod(path.c_str(), static_cast<mode_t>(mode)) != 0) {
    int error = errno;
    unlink(path.c_str());
    close(fd);
    return error;
  }
  if (rc != 0) {
    int error = errno;
    close(fd);
    return error;
  }
  int wake = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (wake < 0) {
    int error = errno;
    unlink(path.c_str());
    close(fd);
    return error;
  }
  socket_ = fd;
  wake_ = wake;
  path_ = path;
  return 0;
}

void LocalDatagramReceiver::Close() {
  if (socket_ >= 0) {
    // Before the socket goes: the path is ours only while it is bound.
    unlink(path_.c_str());
    close(socket_);
  }
  path_.clear();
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

int LocalDatagramSend(const std::string& path, const void* data, size_t length, uint32_t timeoutMs) {
  if (path.empty()) return ENOENT;
  sockaddr_un addr;
  socklen_t addrLength = 0;
  if (!FileAddress(path, addr, addrLength)) return ENAMETOOLONG;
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

bool LocalDatagramBound(const std::string& path) {
  sockaddr_un addr;
  socklen_t length = 0;
  if (!FileAddress(path, addr, length)) return false;
  int fd = NewSocket();
  if (fd < 0) return false;
  // Connecting a datagram socket only checks that the peer exists.
  bool bound = connect(fd, reinterpret_cast<sockaddr*>(&addr), length) == 0;
  close(fd);
  return bound;
}

}  // namespace platform
