// The client's side of one loopback TCP connection, for the tests and the
// benchmarks that drive a server of ours: connect, write bytes (waiting until
// the socket takes them all, or offering them once), read what arrives, cut
// frames, notice the server's end. What the bytes mean is the caller's
// business (tests/hub/HubTestClient decodes records on top of it).
//
// Threads: one object is used by one thread at a time.
#pragma once
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/OsTypes.h"
#include "socket/VRStreamBuffer.h"

namespace vrtest {

class LoopbackClient {
 public:
  LoopbackClient() = default;
  ~LoopbackClient();
  LoopbackClient(const LoopbackClient&) = delete;
  LoopbackClient& operator=(const LoopbackClient&) = delete;

  // Connects to 127.0.0.1:port (closing a connection held before), with
  // Nagle's delay off and, when receiveBuffer > 0, a receive buffer of that
  // many bytes. False when the socket cannot be made or connected.
  bool Connect(int port, int receiveBuffer = 0);
  // From now on writes never wait: Offer drops what a full socket does not
  // take, SendBytes fails on it.
  void MakeNonBlocking();
  bool Connected() const { return handle_ != platform::INVALID_SOCKET_HANDLE; }

  // Writes every byte; false when the connection fails first.
  bool SendBytes(const std::string& bytes);
  // One write of what the socket takes now; the rest is dropped. Bytes taken.
  size_t Offer(const std::string& bytes);

  // Waits at most waitMicros for bytes and appends what one read gives to
  // `into`: the bytes read, 0 when none arrived in time, -1 at the end of
  // the stream or on an error (the server closed or reset the connection).
  long Receive(std::string& into, uint32_t waitMicros);
  // Whatever arrives within the deadline, until at least `want` bytes.
  std::string ReadAtLeast(size_t want, std::chrono::milliseconds deadline = std::chrono::seconds(10));
  // Reads until the next complete frame (bytes after it are kept for the
  // next call); false on time-out, end of stream or a malformed frame.
  bool ReadFrame(std::string& message, std::chrono::milliseconds deadline = std::chrono::seconds(10));
  // True when the server has ended the connection (end of stream or reset)
  // within the deadline; what arrives before is read and dropped.
  bool WaitForEnd(std::chrono::milliseconds deadline = std::chrono::seconds(10));

  void Close();
  void Reset();  // closes with a reset instead of an orderly end
  platform::SocketHandle handle() const { return handle_; }

 private:
  platform::SocketHandle handle_ = platform::INVALID_SOCKET_HANDLE;
  VRStreamBuffer frames_;  // ReadFrame's bytes not yet cut
};

// A frame around a message, as the hub writes it.
std::string FrameOf(const std::string& message);

}  // namespace vrtest
