// VRSocket and the platform socket calls under it, over real loopback
// sockets: what every system does alike (posix/SocketTest.cpp: the cases that
// name Linux's signals, descriptor limits and errno values;
// wine-excluded/SocketTest.cpp: a receive that meets a reset).
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "PeerReset.h"
#include "SocketFixture.h"
#include "UrgentData.h"
#include "common/PeerListeners.h"
#include "socket/VRServerSock.h"

namespace sockettest {
namespace {

using ::testing::Contains;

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

TEST_F(SocketPair, BindOnATakenPortFailsAndClosesTheSocket) {
  vrtest::LogCapture log;
  VRSocket second;
  second.port = port;
  ASSERT_NE(second.Create(), platform::INVALID_SOCKET_HANDLE);
  EXPECT_EQ(second.Bind().kind(), platform::ErrorKind::InUse);
  EXPECT_FALSE(second.HasHandle());
  EXPECT_FALSE(second.Listen().ok());
  VRSocket accepted;
  EXPECT_FALSE(second.Accept(accepted));  // no socket: silent
  std::vector<vrtest::LogLine> lines = log.Lines();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0], Expected(SOCKET_LOG_BIND, platform::SocketErrorAddressInUse()));
  EXPECT_EQ(lines[0].message, L"Failed to bind. Error:" + std::to_wstring(platform::SocketErrorAddressInUse()));
  EXPECT_EQ(lines[1].source, L"Src\\Socket\\VRSocket");
  EXPECT_EQ(lines[1].line, 119u);
  EXPECT_EQ(lines[1].message.rfind(L"Failed to listen. Error:", 0), 0u);
}

TEST(VRSocketBasics, AcceptOnASocketThatDoesNotListenIsLogged) {
  vrtest::LogCapture log;
  VRSocket s;
  s.port = 0;
  ASSERT_NE(s.Create(), platform::INVALID_SOCKET_HANDLE);
  ASSERT_TRUE(s.Bind().ok());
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
  uint32_t sent = 1;
  EXPECT_TRUE(none.Send(empty, &sent));
  EXPECT_EQ(sent, 0u);
  EXPECT_TRUE(log.Lines().empty());
}

TEST_F(SocketPair, SendDeliversEverythingAndEmptiesTheBuffer) {
  Connect();
  VRStreamBuffer out;
  out.Prepare();
  std::string bytes(5000, '\0');
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(i * 7);
  out.Append(bytes.data(), 5000);
  uint32_t sent = 0;
  EXPECT_TRUE(server.Send(out, &sent));
  EXPECT_EQ(sent, 5000u);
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
  uint32_t sent = 0;
  ASSERT_TRUE(server.Send(out, &sent));
  ASSERT_GT(sent, 0u);
  ASSERT_LT(sent, bytes.size());
  EXPECT_EQ(out.Size(), bytes.size() - sent);
  // Nothing more fits: the next try sends nothing and is no failure.
  uint32_t more = 1;
  EXPECT_TRUE(server.Send(out, &more));
  EXPECT_EQ(more, 0u);
  EXPECT_TRUE(log.Lines().empty());
  // What stayed queued is exactly the rest of the stream.
  std::string got = peer.ReadAtLeast(static_cast<size_t>(sent));
  while (out.Size() > 0) {
    ASSERT_TRUE(server.Send(out));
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
  uint32_t got = 0;
  EXPECT_TRUE(server.Recv(in, &got));
  EXPECT_EQ(got, 1024u);
  EXPECT_EQ(in.Size(), 1025u);
  EXPECT_TRUE(server.Recv(in, &got));
  EXPECT_EQ(got, 1024u);
  EXPECT_TRUE(server.Recv(in, &got));
  EXPECT_EQ(got, 952u);
  EXPECT_EQ(in.Size(), 3001u);
}

TEST_F(SocketPair, OrderlyEndIsZeroWithoutALogLine) {
  Connect();
  vrtest::LogCapture log;
  peer.Close();
  VRStreamBuffer in;
  in.Prepare();
  ASSERT_TRUE(WaitReadable(server.handle));
  uint32_t got = 1;
  EXPECT_TRUE(server.Recv(in, &got));
  EXPECT_EQ(got, 0u);
  EXPECT_EQ(in.Size(), 0u);
  EXPECT_TRUE(log.Lines().empty());
}

TEST_F(SocketPair, PollReportsEndAndErrorsAsReadable) {
  Connect();
  platform::SocketPollEntry e{server.handle, platform::SOCKET_POLL_READ | platform::SOCKET_POLL_EXCEPT, 0};
  EXPECT_EQ(platform::SocketPoll(&e, 1, 1, nullptr), 0);
  peer.Reset();
  ASSERT_TRUE(vrtest::WaitFor([&] { return platform::SocketPoll(&e, 1, 1000, nullptr) == 1; }));
  EXPECT_EQ(e.ready, platform::SOCKET_POLL_READ);
}

// The loop closes a connection whose peer sends urgent data: the poll must
// report it in the except set.
TEST_F(SocketPair, PollReportsUrgentDataAsExcept) {
  Connect();
  platform::SocketPollEntry e{server.handle, platform::SOCKET_POLL_WRITE | platform::SOCKET_POLL_EXCEPT, 0};
  ASSERT_TRUE(vrtest::WaitFor([&] { return platform::SocketPoll(&e, 1, 1000, nullptr) == 1; }));
  EXPECT_EQ(e.ready, platform::SOCKET_POLL_WRITE);
  ASSERT_TRUE(SendUrgentByte(peer.handle()));
  ASSERT_TRUE(vrtest::WaitFor([&] {
    return platform::SocketPoll(&e, 1, 1000, nullptr) == 1 && (e.ready & platform::SOCKET_POLL_EXCEPT) != 0;
  }));
}

TEST_F(SocketPair, NoDelayOfTheListenerReachesAcceptedSockets) {
  ASSERT_TRUE(platform::SocketSetNoDelay(listener.handle, true, nullptr));
  Connect();
  EXPECT_TRUE(platform::SocketGetNoDelay(server.handle));
}

TEST_F(SendBatch, ResultsPerSocketAreThoseOfSingleSends) {
  // The batch is what the process chose (VR_SOCKET_BATCH=single: one send
  // per socket); the test suite runs once with each.
  EXPECT_EQ(batch.Batched(), platform::ChooseSocketBatch().kind == platform::SOCKET_BATCH_URING);
  DefaultBrokenPipeAction brokenPipesEnd;
  peers[RESET].Reset();
  std::string big(1 << 20, 'b');
  for (size_t i = 0; i < big.size(); i += 1000) big[i] = static_cast<char>(i / 1000);
  const std::string small(100, 's');
  const std::vector<int> resetCodes = ResetSendCodes();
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
      EXPECT_THAT(resetCodes, Contains(ops[1].error.code()));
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
       L"File:Src\\Socket\\VRServerSock,Line:71,Info:sends of a loop step batched in one io_uring submission"},
      {{platform::SOCKET_BATCH_SINGLE, false, platform::SystemError(1)},
       L"File:Src\\Socket\\VRServerSock,Line:71,Info:io_uring unavailable (error 1); one send per socket"},
      {{platform::SOCKET_BATCH_SINGLE, true, {}},
       L"File:Src\\Socket\\VRServerSock,Line:71,Info:one send per socket (VR_SOCKET_BATCH=single)"},
  };
  for (const Case& c : cases) EXPECT_EQ(DescribeSendBatch(c.choice), c.text);
}

// A client's connect with a time-out: it connects where somebody listens
// and leaves the socket blocking as it was; where nobody listens it is
// refused, not timed out.
TEST(LoopbackConnect, WithinATimeOutConnectsOrIsRefused) {
  int freePort = 0;
  {
    vrtest::PeerListener listening(4);
    ASSERT_GT(listening.port(), 0);
    freePort = listening.port();
    platform::SocketHandle s = platform::SocketOpenTcp(nullptr);
    platform::Error error;
    EXPECT_TRUE(platform::SocketConnectLoopbackWithin(s, static_cast<uint16_t>(listening.port()), 2000000, &error))
        << error.Text();
    EXPECT_FALSE(platform::SocketIsNonBlocking(s));
    platform::SocketClose(s);
  }
  platform::SocketHandle s = platform::SocketOpenTcp(nullptr);
  platform::Error error;
  EXPECT_FALSE(platform::SocketConnectLoopbackWithin(s, static_cast<uint16_t>(freePort), 5000000, &error));
  EXPECT_EQ(error.kind(), platform::ErrorKind::Refused) << error.Text();
  platform::SocketClose(s);
}

}  // namespace
}  // namespace sockettest
