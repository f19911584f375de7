// Loopback peers that are not the service, for the failure paths of a
// client: one that takes each connection and closes it at once, and one
// whose queue of new connections is full, so that a further connect waits
// until its time-out. Header-only, on the platform's sockets: the Linux
// e2e tests and the Windows checks (a Linux program too) share it.
#pragma once
#include <atomic>
#include <thread>
#include <vector>

#include "platform/Socket.h"

namespace vrtest {

// A listener on a free loopback port with room for `backlog` pending
// connections; closed with the object.
class PeerListener {
 public:
  explicit PeerListener(int backlog) {
    socket_ = platform::SocketOpenTcp(nullptr);
    if (socket_ != platform::INVALID_SOCKET_HANDLE && platform::SocketBindLoopback(socket_, 0, nullptr) &&
        platform::SocketListen(socket_, backlog, nullptr)) {
      port_ = platform::SocketLocalPort(socket_);
    }
  }
  ~PeerListener() {
    if (socket_ != platform::INVALID_SOCKET_HANDLE) platform::SocketClose(socket_);
  }
  PeerListener(const PeerListener&) = delete;
  PeerListener& operator=(const PeerListener&) = delete;
  // 0 when no listener could be made.
  int port() const { return port_ > 0 ? port_ : 0; }
  platform::SocketHandle socket() const { return socket_; }

 private:
  platform::SocketHandle socket_ = platform::INVALID_SOCKET_HANDLE;
  int port_ = 0;
};

// Takes each connection and closes it at once, on a thread of its own.
class ClosingPeer {
 public:
  ClosingPeer() : listener_(8) {
    closer_ = std::thread([this] {
      while (!done_) {
        platform::SocketPollEntry entry;
        entry.handle = listener_.socket();
        entry.wanted = platform::SOCKET_POLL_READ;
        if (platform::SocketPoll(&entry, 1, 50000, nullptr) <= 0) continue;
        platform::SocketHandle s = platform::SocketAccept(listener_.socket(), false, nullptr);
        if (s != platform::INVALID_SOCKET_HANDLE) platform::SocketClose(s);
      }
    });
  }
  ~ClosingPeer() {
    done_ = true;
    closer_.join();
  }
  int port() const { return listener_.port(); }

 private:
  PeerListener listener_;
  std::atomic<bool> done_{false};
  std::thread closer_;
};

// Never accepts; its queue (room for one) is filled by connections of its
// own that stay pending.
class FullListener {
 public:
  FullListener() : listener_(0) {
    for (int i = 0; i < 3 && listener_.port() > 0; ++i) {
      platform::SocketHandle s = platform::SocketOpenTcp(nullptr);
      if (s == platform::INVALID_SOCKET_HANDLE) break;
      pending_.push_back(s);
      // Non-blocking: a connect that is not taken stays in progress.
      platform::SocketSetNonBlocking(s, nullptr);
      platform::SocketConnectLoopback(s, static_cast<uint16_t>(listener_.port()), nullptr);
    }
  }
  ~FullListener() {
    for (platform::SocketHandle s : pending_) platform::SocketClose(s);
  }
  int port() const { return listener_.port(); }

 private:
  PeerListener listener_;
  std::vector<platform::SocketHandle> pending_;
};

}  // namespace vrtest
