// Unix datagram sockets bound to a file (ObjectPath of a channel name): the
// file's folder decides who may take the name, its mode who may send. A
// file left by a receiver that ended without closing is recognised (nobody
// answers on it) and replaced by the next Bind, so a restart after kill -9
// binds at once.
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

  // Binds a new socket to the file `path` (at most 107 bytes) and gives
  // the file `mode` whatever the umask (0666: every local process may
  // send). A socket file nobody receives on is replaced; anything else at
  // the path is left alone. 0 on success, else the errno (EADDRINUSE:
  // another socket receives on the path; ENOENT: no path). Close removes
  // the file.
  int Bind(const std::string& path, unsigned mode);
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
  std::string path_;  // the bound file, removed by Close
};

// Sends one datagram to the socket bound to the file `path`. 0 when the receiver's
// queue took it; else the errno: ECONNREFUSED or ENOENT when nobody has the
// name bound, EMSGSIZE when it is too large, EAGAIN when the receiver's
// queue stayed full for timeoutMs. Any thread.
int LocalDatagramSend(const std::string& path, const void* data, size_t length, uint32_t timeoutMs);

// True when a socket receives on the file `path` now. Sends nothing.
bool LocalDatagramBound(const std::string& path);

}  // namespace platform
