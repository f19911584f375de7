// Unix datagram sockets in the abstract namespace: a name that any local
// process can send to (in the same network namespace), with no file that
// could go stale after a crash; the kernel frees the name when its socket's
// last holder ends, so a restart after kill -9 binds it at once.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

namespace platform {

class LocalDatagramReceiver {
 public:
  LocalDatagramReceiver() = default;
  ~LocalDatagramReceiver();
  LocalDatagramReceiver(const LocalDatagramReceiver&) = delete;
  LocalDatagramReceiver& operator=(const LocalDatagramReceiver&) = delete;

  // Binds a new socket to the abstract `name` (at most 107 bytes). 0 on
  // success, else the errno (EADDRINUSE: another socket holds the name).
  int Bind(const std::string& name);
  // Closes the socket; the name is free again. Not while another thread is
  // inside Receive: Interrupt it and wait for it first.
  void Close();
  bool IsBound() const { return socket_ >= 0; }

  // Waits for one datagram and copies up to `capacity` bytes of it. Answers
  // its full length (more than `capacity` when it was cut), or -1 after
  // Interrupt() or on an error of the socket. One thread at a time.
  long Receive(void* buffer, size_t capacity);
  // Makes the current and every later Receive answer -1. Any thread.
  void Interrupt();

 private:
  int socket_ = -1;
  int wake_ = -1;  // eventfd that Interrupt sets
};

// Sends one datagram to the socket bound to `name`. 0 when the receiver's
// queue took it; else the errno: ECONNREFUSED or ENOENT when nobody has the
// name bound, EMSGSIZE when it is too large, EAGAIN when the receiver's
// queue stayed full for timeoutMs. Any thread.
int LocalDatagramSend(const std::string& name, const void* data, size_t length, uint32_t timeoutMs);

// True when a socket is bound to `name` now. Sends nothing.
bool LocalDatagramBound(const std::string& name);

}  // namespace platform
