// The socket cases that depend on Linux itself: the broken-pipe signal, the
// descriptor limit (setrlimit) and the errno values in the logged lines.
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <cerrno>
#include <csignal>
#include <string>
#include <vector>

#include "PeerReset.h"
#include "SocketFixture.h"
#include "common/PeerListeners.h"

namespace sockettest {
namespace {

TEST(SocketStartup, IgnoresBrokenPipes) {
  // The socket interface is started during static initialisation.
  auto previous = std::signal(SIGPIPE, SIG_DFL);
  EXPECT_EQ(previous, SIG_IGN);
  std::signal(SIGPIPE, previous);
  EXPECT_TRUE(SocketStartup());
}

TEST(VRSocketBasics, CreateFailureIsLogged) {
  vrtest::LogCapture log;
  // The lowest free descriptor number becomes the limit, so the next socket
  // cannot get one.
  platform::SocketHandle probe = platform::SocketOpenTcp(nullptr);
  ASSERT_GE(probe, 0);
  platform::SocketClose(probe);
  rlimit saved{};
  ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &saved), 0);
  rlimit tight = saved;
  tight.rlim_cur = static_cast<rlim_t>(probe);
  ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &tight), 0);
  VRSocket s;
  platform::SocketHandle h = s.Create();
  setrlimit(RLIMIT_NOFILE, &saved);
  EXPECT_EQ(h, platform::INVALID_SOCKET_HANDLE);
  EXPECT_FALSE(s.HasHandle());
  ASSERT_EQ(log.Lines().size(), 1u);
  EXPECT_EQ(log.Lines()[0], Expected(SOCKET_LOG_CREATE, EMFILE));
  EXPECT_EQ(log.Lines()[0].message, L"Failed to socket. Error:24");
}

TEST_F(SocketPair, ResetPeerFailsSendAndRecvWithLogLinesAndNoSignal) {
  Connect();
  // Even with the default action for broken pipes the process must live:
  // every send suppresses the signal itself.
  DefaultBrokenPipeAction brokenPipesEnd;
  peer.Reset();
  vrtest::LogCapture log;
  VRStreamBuffer out;
  out.Prepare();
  std::string chunk(1000, 's');
  // The first send after the reset may still be taken; the next fails.
  ASSERT_TRUE(vrtest::WaitFor([&] {
    out.Append(chunk.data(), 1000);
    return !server.Send(out);
  }));
  EXPECT_GT(out.Size(), 0u);  // unsent bytes stay
  // Once the reset has been reported, a further send meets a broken pipe.
  platform::Error error;
  EXPECT_FALSE(server.Send(out, nullptr, &error));
  EXPECT_EQ(error.code(), EPIPE);
  VRStreamBuffer in;
  in.Prepare();
  uint32_t got = 1;
  EXPECT_TRUE(!server.Recv(in, &got) || got == 0) << "the end, or a failure";
  std::vector<vrtest::LogLine> lines = log.Lines();
  ASSERT_GE(lines.size(), 1u);
  EXPECT_EQ(lines[0].source, SOCKET_LOG_SOURCE);
  EXPECT_EQ(lines[0].line, 200u);
  EXPECT_EQ(lines[0].level, LOG_ERROR);
  EXPECT_TRUE(lines[0].message == Text(SOCKET_LOG_SEND, EPIPE) || lines[0].message == Text(SOCKET_LOG_SEND, ECONNRESET))
      << lines[0].message.size();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[1], Expected(SOCKET_LOG_SEND, EPIPE));
}

TEST(SocketErrorCodes, AddressInUseIsTheErrnoValue) {
  // The bind failure's log line shows this code: "Failed to bind. Error:98".
  EXPECT_EQ(platform::SocketErrorAddressInUse(), 98) << "EADDRINUSE";
}

// A listener whose queue of new connections is full lets a connect wait
// (Linux drops the handshake and tries again for minutes): the connect
// gives up after its time with WouldBlock.
TEST(LoopbackConnect, AFullQueueTimesOut) {
  vrtest::FullListener full;
  ASSERT_GT(full.port(), 0);
  platform::SocketHandle s = platform::SocketOpenTcp(nullptr);
  platform::Error error;
  EXPECT_FALSE(platform::SocketConnectLoopbackWithin(s, static_cast<uint16_t>(full.port()), 200000, &error));
  EXPECT_EQ(error.kind(), platform::ErrorKind::WouldBlock) << error.Text();
  platform::SocketClose(s);
}

}  // namespace
}  // namespace sockettest
