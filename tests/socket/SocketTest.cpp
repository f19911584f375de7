// VRSocket and the platform socket calls under it, over real loopback
// sockets.
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <csignal>
#include <string>

#include "LoopbackHarness.h"
#include "common/TestSupport.h"
#include "platform/SocketBatch.h"
#include "socket/SocketLog.h"
#include "socket/VRServerSock.h"
#include "socket/VRSocket.h"
#include "util/ComUtility.h"

namespace {

std::wstring Text(const SocketLogLine& line, int error) { return FormatText(line.format, static_cast<unsigned>(error)); }

vrtest::LogLine Expected(const SocketLogLine& line, int error) {
  return vrtest::LogLine{line.source, line.line, Text(line, error), line.level};
}

bool WaitReadable(platform::SocketHandle h) {
  return vrtest::WaitFor([&] {
    platform::SocketPollEntry e{h, platform::SOCKET_POLL_READ, 0};
    return platform::SocketPoll(&e, 1, 1000, nullptr) == 1;
  });
}

// Makes `listener` a non-blocking listening socket on a free loopback port
// and answers the port.
void ListenOnFreePort(VRSocket& listener, int& port) {
  listener.nonBlocking = true;
  listener.port = 0;
  ASSERT_NE(listener.Create(), platform::INVALID_SOCKET_HANDLE);
  ASSERT_EQ(listener.Bind(), 0);
  ASSERT_EQ(listener.Listen(), 0);
  port = platform::SocketLocalPort(listener.handle);
  ASSERT_GT(port, 0);
}

// A listening VRSocket on a free port, and helpers to get both ends of one
// accepted connection.
class SocketPair : public ::testing::Test {
 protected:
  void SetUp() override { ListenOnFreePort(listener, port); }
  void TearDown() override {
    server.Close();
    listener.Close();
  }
  // Connects peer and accepts its connection into server.
  void Connect(int receiveBuffer = 0) {
    ASSERT_TRUE(peer.Connect(port, receiveBuffer));
    ASSERT_TRUE(vrtest::WaitFor([&] { return listener.Accept(server); }));
  }

  VRSocket listener;
  VRSocket server;
  looptest::Peer peer;
  int port = 0;
};

TEST(SocketStartup, IgnoresBrokenPipes) {
  // The socket interface is started during static initialisation.
  auto previous = std::signal(SIGPIPE, SIG_DFL);
  EXPECT_EQ(previous, SIG_IGN);
  std::signal(SIGPIPE, previous);
  EXPECT_TRUE(SocketStartup());
}

TEST(VRSocketBasics, DefaultsAndCopies) {
  VRSocket s;
  EXPECT_FALSE(s.nonBlocking);
  EXPECT_FALSE(s.HasHandle());
  EXPECT_EQ(s.port, 8168);
  EXPECT_EQ(s.host, "127.0.0.1");
  ASSERT_NE(s.Create(), platform::INVALID_SOCKET_HANDLE);
  VRSocket copy = s;
  {
    VRSocket gone = s;  // destroying a copy leaves the socket open
  }
  EXPECT_EQ(copy.handle, s.handle);
  EXPECT_EQ(copy.Create(), s.handle);  // a second Create makes no new socket
  EXPECT_FALSE(platform::SocketIsNonBlocking(s.handle));
  s.Close();
  EXPECT_FALSE(s.HasHandle());
}

TEST(VRSocketBasics, NonBlockingFlagReachesCreatedSockets) {
  VRSocket s;
  s.nonBlocking = true;
  ASSERT_NE(s.Create(), platform::INVALID_SOCKET_HANDLE);
  EXPECT_TRUE(platform::SocketIsNonBlocking(s.handle));
  s.Close();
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

TEST_F(SocketPair, BindOnATakenPortFailsAndClosesTheSocket) {
  vrtest::LogCapture log;
  VRSocket second;
  second.port = port;
  ASSERT_NE(second.Create(), platform::INVALID_SOCKET_HANDLE);
  EXPECT_EQ(second.Bind(), -1);
  EXPECT_FALSE(second.HasHandle());
  EXPECT_EQ(second.Listen(), -1);
  VRSocket accepted;
  EXPECT_FALSE(second.Accept(accepted));  // no socket: silent
  std::vector<vrtest::LogLine> lines = log.Lines();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0], Expected(SOCKET_LOG_BIND, platform::SocketErrorAddressInUse()));
  EXPECT_EQ(lines[0].message, L"Failed to bind. Error:98");
  EXPECT_EQ(lines[1].source, L"Src\\Socket\\VRSocket");
  EXPECT_EQ(lines[1].line, 119u);
  EXPECT_EQ(lines[1].message.rfind(L"Failed to listen. Error:", 0), 0u);
}

TEST(VRSocketBasics, AcceptOnASocketThatDoesNotListenIsLogged) {
  vrtest::LogCapture log;
  VRSocket s;
  s.port = 0;
  ASSERT_NE(s.Create(), platform::INVALID_SOCKET_HANDLE);
  ASSERT_EQ(s.Bind(), 0);
  VRSocket client;
  EXPECT_FALSE(s.Accept(client));
  EXPECT_FALSE(client.HasHandle());
  ASSERT_EQ(log.Lines().size(), 1u);
  EXPECT_EQ(log.Lines()[0].line, SOCKET_LOG_ACCEPT.line);
  EXPECT_EQ(log.Lines()[0].message.rfind(L"Failed to accept. Error:", 0), 0u);
  s.Close();
}

TEST_F(SocketPair, AcceptedConnectionTakesTheListenersMode) {
  server.port = 1234;
  server.host = "kept";
  Connect();
  EXPECT_TRUE(server.nonBlocking);
  EXPECT_TRUE(platform::SocketIsNonBlocking(server.handle));
  EXPECT_EQ(server.port, 1234);
  EXPECT_EQ(server.host, "kept");
}

TEST_F(SocketPair, SendOfNothingMakesNoCall) {
  vrtest::LogCapture log;
  VRStreamBuffer empty;
  empty.Prepare();
  VRSocket none;  // any system call on it would fail and be logged
  EXPECT_EQ(none.Send(empty), 0);
  EXPECT_TRUE(log.Lines().empty());
}

TEST_F(SocketPair, SendDeliversEverythingAndEmptiesTheBuffer) {
  Connect();
  VRStreamBuffer out;
  out.Prepare();
  std::string bytes(5000, '\0');
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(i * 7);
  out.Append(bytes.data(), 5000);
  EXPECT_EQ(server.Send(out), 5000);
  EXPECT_EQ(out.Size(), 0u);
  EXPECT_EQ(peer.ReadAtLeast(5000), bytes);
}

TEST_F(SocketPair, FullSocketKeepsTheRestQueuedWithoutLogging) {
  Connect(4096);
  platform::SocketSetSendBufferSize(server.handle, 4096, nullptr);
  vrtest::LogCapture log;
  VRStreamBuffer out;
  out.Prepare();
  std::string bytes(2 << 20, 'q');
  for (size_t i = 0; i < bytes.size(); i += 4096) bytes[i] = static_cast<char>(i >> 12);
  out.Append(bytes.data(), static_cast<uint32_t>(bytes.size()));
  int sent = server.Send(out);
  ASSERT_GT(sent, 0);
  ASSERT_LT(sent, static_cast<int>(bytes.size()));
  EXPECT_EQ(out.Size(), bytes.size() - static_cast<size_t>(sent));
  // Nothing more fits: the next try sends nothing and is no failure.
  EXPECT_EQ(server.Send(out), 0);
  EXPECT_TRUE(log.Lines().empty());
  // What stayed queued is exactly the rest of the stream.
  std::string got = peer.ReadAtLeast(static_cast<size_t>(sent));
  while (out.Size() > 0) {
    ASSERT_GE(server.Send(out), 0);
    got += peer.ReadAtLeast(1, std::chrono::milliseconds(100));
  }
  got += peer.ReadAtLeast(bytes.size() - got.size());
  EXPECT_TRUE(got == bytes);
}

TEST_F(SocketPair, RecvTakesAtMostOneChunk) {
  Connect();
  ASSERT_TRUE(peer.SendBytes(std::string(3000, 'r')));
  VRStreamBuffer in;
  in.Prepare();
  in.Append("x", 1);
  ASSERT_TRUE(WaitReadable(server.handle));
  EXPECT_EQ(server.Recv(in), 1024);
  EXPECT_EQ(in.Size(), 1025u);
  EXPECT_EQ(server.Recv(in), 1024);
  EXPECT_EQ(server.Recv(in), 952);
  EXPECT_EQ(in.Size(), 3001u);
}

TEST_F(SocketPair, OrderlyEndIsZeroWithoutALogLine) {
  Connect();
  vrtest::LogCapture log;
  peer.Close();
  VRStreamBuffer in;
  in.Prepare();
  ASSERT_TRUE(WaitReadable(server.handle));
  EXPECT_EQ(server.Recv(in), 0);
  EXPECT_EQ(in.Size(), 0u);
  EXPECT_TRUE(log.Lines().empty());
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

TEST_F(SocketPair, PollReportsEndAndErrorsAsReadable) {
  Connect();
  platform::SocketPollEntry e{server.handle, platform::SOCKET_POLL_READ | platform::SOCKET_POLL_EXCEPT, 0};
  EXPECT_EQ(platform::SocketPoll(&e, 1, 1, nullptr), 0);
  peer.Reset();
  ASSERT_TRUE(vrtest::WaitFor([&] { return platform::SocketPoll(&e, 1, 1000, nullptr) == 1; }));
  EXPECT_EQ(e.ready, platform::SOCKET_POLL_READ);
}

TEST_F(SocketPair, NoDelayOfTheListenerReachesAcceptedSockets) {
  ASSERT_TRUE(platform::SocketSetNoDelay(listener.handle, true, nullptr));
  Connect();
  EXPECT_TRUE(platform::SocketGetNoDelay(server.handle));
}

}  // namespace

namespace {

// Three accepted connections side by side: the loop's batch sends to all of
// them in one go, one of them full, one reset by its peer.
class SendBatch : public ::testing::Test {
 protected:
  void SetUp() override {
    int port = 0;
    ListenOnFreePort(listener, port);
    ASSERT_FALSE(HasFatalFailure());
    for (int i = 0; i < 3; ++i) {
      ASSERT_TRUE(peers[i].Connect(port, i == FULL ? 4096 : 0));
      ASSERT_TRUE(vrtest::WaitFor([&] { return listener.Accept(servers[i]); }));
    }
    platform::SocketSetSendBufferSize(servers[FULL].handle, 4096, nullptr);
  }
  void TearDown() override {
    for (VRSocket& s : servers) s.Close();
    listener.Close();
  }
  static constexpr int OK = 0, FULL = 1, RESET = 2;
  VRSocket listener;
  VRSocket servers[3];
  looptest::Peer peers[3];
  platform::SocketBatch batch;
};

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

TEST_F(SendBatch, MoreSendsThanOneSubmissionHoldKeepTheirOrder) {
  // Three times past the largest submission: every send to the same socket
  // goes out in list order.
  std::vector<std::string> parts;
  std::vector<platform::SocketSendOp> ops;
  for (size_t i = 0; i < 3 * platform::SocketBatch::MAX_OPS + 5; ++i) {
    parts.push_back("part " + std::to_string(i) + ";");
  }
  for (const std::string& p : parts) ops.push_back(platform::SocketSendOp{servers[OK].handle, p.data(), p.size(), 0, {}});
  batch.Send(ops.data(), ops.size());
  std::string want;
  for (size_t i = 0; i < ops.size(); ++i) {
    EXPECT_EQ(ops[i].result, static_cast<long>(parts[i].size())) << i;
    want += parts[i];
  }
  EXPECT_EQ(peers[OK].ReadAtLeast(want.size()), want);
}

TEST(SendBatchReport, TextsOfTheChoice) {
  struct Case {
    platform::SocketBatchChoice choice;
    const wchar_t* text;
  } cases[] = {
      {{platform::SOCKET_BATCH_URING, false, {}},
       L"File:Src\\Socket\\VRServerSock,Line:71,Error:sends of a loop step batched in one io_uring submission"},
      {{platform::SOCKET_BATCH_SINGLE, false, platform::SystemError(1)},
       L"File:Src\\Socket\\VRServerSock,Line:71,Error:io_uring unavailable (error 1); one send per socket"},
      {{platform::SOCKET_BATCH_SINGLE, true, {}},
       L"File:Src\\Socket\\VRServerSock,Line:71,Error:one send per socket (VR_SOCKET_BATCH=single)"},
  };
  for (const Case& c : cases) EXPECT_EQ(DescribeSendBatch(c.choice), c.text);
}

}  // namespace
