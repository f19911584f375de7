/*
 * Wraps one platform socket handle, where the invalid handle stands for no connection. Connect
 * comes first; reads then go through Receive, which ReadAtLeast and WaitForEnd call in turns of at
 * most 10 ms until their deadline. ReadFrame puts the bytes it gets into frames_, where what
 * follows the returned frame waits for the next call.
 */
#include "common/LoopbackClient.h"

#include "hubrecord/VRPacket.h"
#include "platform/Socket.h"

namespace vrtest {

LoopbackClient::~LoopbackClient() { Close(); }

bool LoopbackClient::Connect(int port, int receiveBuffer) {
  Close();
  frames_.Prepare();
  handle_ = platform::SocketOpenTcp(nullptr);
  if (handle_ == platform::INVALID_SOCKET_HANDLE) return false;
  // Set before connecting, because TCP settles the window scale in the handshake.
  if (receiveBuffer > 0) platform::SocketSetReceiveBufferSize(handle_, receiveBuffer, nullptr);
  platform::SocketSetNoDelay(handle_, true, nullptr);
  if (!platform::SocketConnectLoopback(handle_, static_cast<uint16_t>(port), nullptr)) {
    Close();
    return false;
  }
  return true;
}

void LoopbackClient::MakeNonBlocking() { platform::SocketSetNonBlocking(handle_, nullptr); }

bool LoopbackClient::SendBytes(const std::string& bytes) {
  size_t done = 0;
  // One send may take just part of the bytes, so the next turn goes on from `done`.
  while (done < bytes.size()) {
    long n = platform::SocketSend(handle_, bytes.data() + done, bytes.size() - done, nullptr);
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

size_t LoopbackClient::Offer(const std::string& bytes) {
  long n = platform::SocketSend(handle_, bytes.data(), bytes.size(), nullptr);
  return n > 0 ? static_cast<size_t>(n) : 0;
}

long LoopbackClient::Receive(std::string& into, uint32_t waitMicros) {
  if (handle_ == platform::INVALID_SOCKET_HANDLE) return -1;
  platform::SocketPollEntry entry{handle_, platform::SOCKET_POLL_READ, 0};
  if (platform::SocketPoll(&entry, 1, waitMicros, nullptr) <= 0 || entry.ready == 0) return 0;
  char chunk[65536];
  long n = platform::SocketRecv(handle_, chunk, sizeof(chunk), nullptr);
  // A read of 0 bytes, the orderly end, becomes -1 here, since 0 already tells the caller that
  // nothing arrived.
  if (n <= 0) return -1;
  into.append(chunk, static_cast<size_t>(n));
  return n;
}

std::string LoopbackClient::ReadAtLeast(size_t want, std::chrono::milliseconds deadline) {
  auto until = std::chrono::steady_clock::now() + deadline;
  std::string got;
  while (got.size() < want && std::chrono::steady_clock::now() < until) {
    if (Receive(got, 10000) < 0) break;
  }
  return got;
}

bool LoopbackClient::ReadFrame(std::string& message, std::chrono::milliseconds deadline) {
  auto until = std::chrono::steady_clock::now() + deadline;
  for (;;) {
    // Tried before reading, as one earlier read may have brought several frames.
    TakeFrameResult r = TakeFrame(frames_, message);
    if (r == FRAME_MESSAGE) return true;
    if (r != FRAME_INCOMPLETE) return false;
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
    if (left.count() <= 0) return false;
    // Asks for one byte so that it returns with the first bytes to arrive; an empty result means
    // that the deadline or the end came first.
    std::string more = ReadAtLeast(1, left);
    if (more.empty()) return false;
    frames_.Append(more.data(), static_cast<uint32_t>(more.size()));
  }
}

bool LoopbackClient::WaitForEnd(std::chrono::milliseconds deadline) {
  auto until = std::chrono::steady_clock::now() + deadline;
  std::string dropped;
  while (std::chrono::steady_clock::now() < until) {
    // Receive also gives -1 without an open socket, so a client that is not connected gets true on
    // the first turn.
    if (Receive(dropped, 10000) < 0) return true;
    dropped.clear();
  }
  return false;
}

void LoopbackClient::Close() {
  if (handle_ == platform::INVALID_SOCKET_HANDLE) return;
  platform::SocketClose(handle_);
  handle_ = platform::INVALID_SOCKET_HANDLE;
}

void LoopbackClient::Reset() {
  if (handle_ == platform::INVALID_SOCKET_HANDLE) return;
  // Has to come before Close, which gives up the handle.
  platform::SocketSetResetOnClose(handle_, nullptr);
  Close();
}

std::string FrameOf(const std::string& message) {
  VRStreamBuffer out;
  out.Prepare();
  AppendFrame(out, message);
  // The length is passed explicitly, so zero bytes inside the frame are kept.
  return std::string(reinterpret_cast<const char*>(out.DataAt(0)), out.Size());
}

}  // namespace vrtest
