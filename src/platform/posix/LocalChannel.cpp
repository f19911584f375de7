// Linux: a Unix datagram socket bound to a file; the file's folder decides
// who may take the name, its mode who may send. An eventfd wakes a receive
// that Interrupt ends.
#include "platform/LocalChannel.h"

#include <errno.h>
#include <poll.h>
#include <stddef.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>

#include "platform/posix/PosixObjectName.h"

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

struct LocalChannelReceiver::Impl {
  int socket = -1;
  int wake = -1;      // eventfd that Interrupt sets
  std::string path;   // the bound file, removed by Close
};

LocalChannelReceiver::LocalChannelReceiver() : impl_(std::make_unique<Impl>()) {}

LocalChannelReceiver::~LocalChannelReceiver() { Close(); }

bool LocalChannelReceiver::IsBound() const { return impl_->socket >= 0; }

Error LocalChannelReceiver::Bind(const std::string& path, ObjectAccess access) {
  Close();
  if (path.empty()) return SystemError(ENOENT);
  sockaddr_un addr;
  socklen_t length = 0;
  if (!FileAddress(path, addr, length)) return SystemError(ENAMETOOLONG);
  int fd = NewSocket();
  if (fd < 0) return SystemErrorNow();
  int rc = bind(fd, reinterpret_cast<sockaddr*>(&addr), length);
  if (rc != 0 && errno == EADDRINUSE && IsStaleSocket(path, addr, length)) {
    unlink(path.c_str());
    rc = bind(fd, reinterpret_cast<sockaddr*>(&addr), length);
  }
  // bind made the file with the umask's mode; set the one asked for. The
  // folder is this user's or root's alone, so the file is still ours.
  if (rc == 0 && chmod(path.c_str(), posix::FileModeOf(access)) != 0) {
    const Error error = SystemErrorNow();
    unlink(path.c_str());
    close(fd);
    return error;
  }
  if (rc != 0) {
    const Error error = SystemErrorNow();
    close(fd);
    return error;
  }
  int wake = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (wake < 0) {
    const Error error = SystemErrorNow();
    unlink(path.c_str());
    close(fd);
    return error;
  }
  impl_->socket = fd;
  impl_->wake = wake;
  impl_->path = path;
  return Error();
}

void LocalChannelReceiver::Close() {
  Impl& s = *impl_;
  if (s.socket >= 0) {
    // Before the socket goes: the path is ours only while it is bound.
    unlink(s.path.c_str());
    close(s.socket);
  }
  s.path.clear();
  if (s.wake >= 0) close(s.wake);
  s.socket = -1;
  s.wake = -1;
}

long LocalChannelReceiver::Receive(void* buffer, size_t capacity) {
  const Impl& s = *impl_;
  if (s.socket < 0) return -1;
  for (;;) {
    pollfd fds[2] = {{s.wake, POLLIN, 0}, {s.socket, POLLIN, 0}};
    int rc = poll(fds, 2, -1);
    if (rc < 0) {
      if (errno == EINTR) continue;
      return -1;
    }
    if (fds[0].revents != 0) return -1;
    if (fds[1].revents == 0) continue;
    // MSG_TRUNC: the answer is the datagram's real length, so that a cut
    // one is recognised.
    ssize_t n = recv(s.socket, buffer, capacity, MSG_TRUNC | MSG_DONTWAIT);
    if (n >= 0) return static_cast<long>(n);
    if (errno == EAGAIN || errno == EINTR) continue;
    return -1;
  }
}

void LocalChannelReceiver::Interrupt() {
  if (impl_->wake < 0) return;
  uint64_t one = 1;
  ssize_t n = write(impl_->wake, &one, sizeof(one));
  (void)n;
}

Error LocalChannelSend(const std::string& path, const void* data, size_t length, uint32_t timeoutMs) {
  if (path.empty()) return SystemError(ENOENT);
  sockaddr_un addr;
  socklen_t addrLength = 0;
  if (!FileAddress(path, addr, addrLength)) return SystemError(ENAMETOOLONG);
  int fd = NewSocket();
  if (fd < 0) return SystemErrorNow();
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
  return SystemError(error);
}

bool LocalChannelBound(const std::string& path) {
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

Error LocalChannelCheckReceiver(const std::string& path, const std::wstring&, uint32_t) {
  // Machine-wide channels live in a folder only root may write: whoever is
  // bound there is the service.
  return LocalChannelBound(path) ? Error() : ErrorOf(ErrorKind::NotFound);
}

}  // namespace platform
