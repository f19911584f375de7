// The socket cases that depend on Linux itself: the broken-pipe signal, the
// descriptor limit (setrlimit) and the errno values in the logged lines.
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <cerrno>
#include <csignal>
#include <string>
#include <vector>

#include "SocketFixture.h"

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
  auto previous = std::signal(SIGPIPE, SIG_DFL);
  peer.Reset();
  vrtest::LogCapture log;
  VRStreamBuffer out;
  out.Prepare();
  std::string chunk(1000, 's');
  int result = 0;
  // The first send after the reset may still be taken; the next fails.
  ASSERT_TRUE(vrtest::WaitFor([&] {
    out.Append(chunk.data(), 1000);
    result = server.Send(out);
    return result == -1;
  }));
  EXPECT_GT(out.Size(), 0u);  // unsent bytes stay
  // Once the reset has been reported, a further send meets a broken pipe.
  EXPECT_EQ(server.Send(out), -1);
  VRStreamBuffer in;
  in.Prepare();
  int got = server.Recv(in);
  std::signal(SIGPIPE, previous);
  EXPECT_LE(got, 0);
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

TEST_F(SocketPair, RecvErrorIsLogged) {
  Connect();
  // Bytes in flight when the peer resets make the receive report the reset.
  peer.Reset();
  vrtest::LogCapture log;
  VRStreamBuffer in;
  in.Prepare();
  ASSERT_TRUE(WaitReadable(server.handle));
  EXPECT_EQ(server.Recv(in), -1);
  EXPECT_EQ(in.Size(), 0u);
  ASSERT_EQ(log.Lines().size(), 1u);
  EXPECT_EQ(log.Lines()[0], Expected(SOCKET_LOG_RECV, ECONNRESET));
}

TEST_F(SendBatch, ResultsPerSocketAreThoseOfSingleSends) {
  // The batch is what the process chose (VR_SOCKET_BATCH=single: one send
  // per socket); the test suite runs once with each.
  EXPECT_EQ(batch.Batched(), platform::ChooseSocketBatch().kind == platform::SOCKET_BATCH_URING);
  auto previous = std::signal(SIGPIPE, SIG_DFL);
  peers[RESET].Reset();
  std::string big(1 << 20, 'b');
  for (size_t i = 0; i < big.size(); i += 1000) big[i] = static_cast<char>(i / 1000);
  const std::string small(100, 's');
  // Every batch: a small send to OK, the rest of big to FULL, a small send
  // to the reset connection in the middle. FULL takes parts until it would
  // block; the reset is reported by the first or the second send after it.
  size_t fullSent = 0, okSent = 0;
  bool wouldBlock = false, resetSeen = false, partial = false;
  for (int round = 0; round < 1000 && !(wouldBlock && resetSeen); ++round) {
    platform::SocketSendOp ops[3] = {
        {servers[OK].handle, small.data(), small.size(), 0, {}},
        {servers[RESET].handle, small.data(), small.size(), 0, {}},
        {servers[FULL].handle, big.data() + fullSent, big.size() - fullSent, 0, {}},
    };
    batch.Send(ops, 3);
    EXPECT_EQ(ops[0].result, static_cast<long>(small.size()));
    okSent += small.size();
    if (ops[1].result == -1) {
      EXPECT_TRUE(ops[1].error.code() == ECONNRESET || ops[1].error.code() == EPIPE) << ops[1].error.code();
      resetSeen = true;
    }
    if (ops[2].result == -1) {
      EXPECT_EQ(ops[2].error.kind(), platform::ErrorKind::WouldBlock) << ops[2].error.code();
      wouldBlock = true;
    } else {
      ASSERT_GT(ops[2].result, 0);
      if (static_cast<size_t>(ops[2].result) < big.size() - fullSent) partial = true;
      fullSent += static_cast<size_t>(ops[2].result);
      ASSERT_LT(fullSent, big.size());
    }
  }
  std::signal(SIGPIPE, previous);
  EXPECT_TRUE(partial);
  EXPECT_TRUE(wouldBlock);
  EXPECT_TRUE(resetSeen);
  // The reset in the middle disturbed neither neighbour, and the full
  // connection got exactly the front of its stream.
  std::string want;
  for (size_t i = 0; i < okSent; i += small.size()) want += small;
  EXPECT_EQ(peers[OK].ReadAtLeast(okSent), want);
  std::string gotFull = peers[FULL].ReadAtLeast(fullSent);
  EXPECT_TRUE(gotFull == big.substr(0, fullSent));
}

TEST(SocketErrorCodes, AddressInUseIsTheErrnoValue) {
  // The bind failure's log line shows this code: "Failed to bind. Error:98".
  EXPECT_EQ(platform::SocketErrorAddressInUse(), 98) << "EADDRINUSE";
}

}  // namespace
}  // namespace sockettest
