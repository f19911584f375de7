#include "socket/VRSocket.h"

#include <cstdlib>

#include "log/LogUtility.h"
#include "socket/SocketLog.h"
#include "socket/VRStreamBuffer.h"
#include "util/FormatText.h"

namespace {

void LogFailure(const FixedLogLine& line, const platform::Error& error) {
  VRLog(line, FormatText(line.format, static_cast<unsigned>(error.code())));
}

// Failures that a peer can cause again and again (a reset connection, a
// flood of connections beyond the descriptor limit) go through the log
// budget, keyed by the socket they happened on.
void LogPeerFailure(const FixedLogLine& line, const platform::Error& error, platform::SocketHandle socket) {
  if (!VRLogBudgetAdmits(line, static_cast<uint64_t>(socket))) return;
  LogFailure(line, error);
}

// The socket interface is started before any service code runs.
const bool kSocketsStarted = SocketStartup();

}  // namespace

bool SocketStartup() {
  static bool registered = false;
  const platform::Error error = platform::SocketStartup();
  if (!error.ok()) {
    LogFailure(SOCKET_LOG_STARTUP, error);
    return false;
  }
  if (!registered) {
    registered = true;
    std::atexit(&SocketCleanup);
  }
  (void)kSocketsStarted;
  return true;
}

void SocketCleanup() { platform::SocketCleanup(); }

platform::SocketHandle VRSocket::Create() {
  if (HasHandle()) return handle;
  platform::Error error;
  handle = platform::SocketOpenTcp(&error);
  if (!HasHandle()) {
    LogFailure(SOCKET_LOG_CREATE, error);
    return handle;
  }
  if (nonBlocking) platform::SocketSetNonBlocking(handle, nullptr);
  return handle;
}

platform::Error VRSocket::Bind() {
  platform::Error error;
  // Lets a restarted server bind while its predecessor's connections sit in
  // TIME_WAIT; a second live listener is still refused by the bind.
  if (HasHandle()) platform::SocketSetReuseAddress(handle, nullptr);
  if (platform::SocketBindLoopback(handle, static_cast<uint16_t>(port & 0xFFFF), &error)) return {};
  LogFailure(SOCKET_LOG_BIND, error);
  Close();
  return error;
}

platform::Error VRSocket::Listen() {
  platform::Error error;
  if (platform::SocketListen(handle, LISTEN_BACKLOG, &error)) return {};
  LogFailure(SOCKET_LOG_LISTEN, error);
  Close();
  return error;
}

bool VRSocket::Accept(VRSocket& client, platform::Error* error) {
  if (!HasHandle()) return platform::Fail(error, platform::ErrorOf(platform::ErrorKind::NotOpen), false);
  platform::Error failure;
  platform::SocketHandle accepted = platform::SocketAccept(handle, nonBlocking, &failure);
  if (accepted == platform::INVALID_SOCKET_HANDLE) {
    LogPeerFailure(SOCKET_LOG_ACCEPT, failure, handle);
    return platform::Fail(error, failure, false);
  }
  client.nonBlocking = nonBlocking;
  client.handle = accepted;
  return true;
}

bool VRSocket::Send(VRStreamBuffer& buffer, uint32_t* sent, platform::Error* error) {
  const uint32_t total = buffer.Size();
  uint32_t done = 0;
  platform::Error failure;
  while (done < total) {
    platform::Error e;
    long n = platform::SocketSend(handle, buffer.DataAt(done), total - done, &e);
    if (n < 0) {
      // A full socket is no failure: the rest waits in the buffer for the
      // next writable cycle, and a peer that reads slowly must not fill the
      // log.
      if (e.kind() != platform::ErrorKind::WouldBlock) {
        LogPeerFailure(SOCKET_LOG_SEND, e, handle);
        failure = e;
      }
      break;
    }
    done += static_cast<uint32_t>(n);
  }
  // One move of the remaining bytes instead of one per partial send.
  buffer.Consume(done);
  if (sent != nullptr) *sent = done;
  if (failure.ok()) return true;
  return platform::Fail(error, failure, false);
}

bool VRSocket::SendDone(VRStreamBuffer& buffer, long result, const platform::Error& error) {
  if (result < 0) {
    // As in Send: a full socket keeps the rest queued, silently.
    if (error.kind() == platform::ErrorKind::WouldBlock) return true;
    LogPeerFailure(SOCKET_LOG_SEND, error, handle);
    return false;
  }
  buffer.Skip(static_cast<uint32_t>(result));
  return true;
}

bool VRSocket::Recv(VRStreamBuffer& buffer, uint32_t* got, platform::Error* error) {
  if (got != nullptr) *got = 0;
  uint8_t chunk[RECV_CHUNK];
  platform::Error failure;
  long n = platform::SocketRecv(handle, chunk, sizeof(chunk), &failure);
  if (n < 0) {
    LogPeerFailure(SOCKET_LOG_RECV, failure, handle);
    return platform::Fail(error, failure, false);
  }
  if (n > 0 && !buffer.Append(chunk, static_cast<uint32_t>(n))) {
    // Without memory for the bytes the stream has a hole: treat it as a
    // failed receive so that the connection is closed.
    failure = platform::ErrorOf(platform::ErrorKind::NoMemory);
    LogPeerFailure(SOCKET_LOG_RECV, failure, handle);
    return platform::Fail(error, failure, false);
  }
  if (got != nullptr) *got = static_cast<uint32_t>(n);
  return true;
}

void VRSocket::Close() {
  if (!HasHandle()) return;
  platform::SocketClose(handle);
  handle = platform::INVALID_SOCKET_HANDLE;
}
