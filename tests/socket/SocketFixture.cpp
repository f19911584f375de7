/*
 * Builds real loopback connections for the socket tests. The listener gets a system-chosen port,
 * each client connects to it, and the accepted end lands in a server socket that teardown closes
 * with the listener. Steps run as gtest fatal assertions, which leave only the function they stand
 * in.
 */
#include "SocketFixture.h"

#include "util/FormatText.h"

namespace sockettest {

std::wstring Text(const FixedLogLine& line, int error) { return FormatText(line.format, static_cast<unsigned>(error)); }

vrtest::LogLine Expected(const FixedLogLine& line, int error) {
  return vrtest::LogLine{line.source, line.line, Text(line, error), line.level};
}

bool WaitReadable(platform::SocketHandle h) {
  return vrtest::WaitFor([&] {
    platform::SocketPollEntry e{h, platform::SOCKET_POLL_READ, 0};
    return platform::SocketPoll(&e, 1, 1000, nullptr) == 1;
  });
}

void ListenOnFreePort(VRSocket& listener, int& port) {
  // Must be set before Create, which applies the mode to the new socket.
  listener.nonBlocking = true;
  listener.port = 0;
  ASSERT_NE(listener.Create(), platform::INVALID_SOCKET_HANDLE);
  ASSERT_TRUE(listener.Bind().ok());
  ASSERT_TRUE(listener.Listen().ok());
  port = platform::SocketLocalPort(listener.handle);
  ASSERT_GT(port, 0);
}

void SocketPair::SetUp() { ListenOnFreePort(listener, port); }

void SocketPair::TearDown() {
  server.Close();
  listener.Close();
}

void SocketPair::Connect(int receiveBuffer) {
  ASSERT_TRUE(peer.Connect(port, receiveBuffer));
  ASSERT_TRUE(vrtest::WaitFor([&] { return listener.Accept(server); }));
}

void SendBatch::SetUp() {
  int port = 0;
  ListenOnFreePort(listener, port);
  // A fatal failure inside ListenOnFreePort returns only from there, so it is checked here before
  // connecting.
  ASSERT_FALSE(HasFatalFailure());
  for (int i = 0; i < 3; ++i) {
    // Accepting before the next connect keeps servers[i] paired with peers[i].
    ASSERT_TRUE(peers[i].Connect(port, i == FULL ? 4096 : 0));
    ASSERT_TRUE(vrtest::WaitFor([&] { return listener.Accept(servers[i]); }));
  }
  platform::SocketSetSendBufferSize(servers[FULL].handle, 4096, nullptr);
}

void SendBatch::TearDown() {
  for (VRSocket& s : servers) s.Close();
  listener.Close();
}

}  // namespace sockettest
