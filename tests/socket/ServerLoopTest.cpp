// VRServerSock's loop over real loopback connections, driven through a
// small echoing client object that records every call
// (posix/ServerLoopTest.cpp: the cases that need Linux's descriptors).
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "PeerReset.h"
#include "ServerLoopFixture.h"
#include "common/TestSupport.h"
#include "log/LogUtility.h"
#include "socket/SocketLog.h"
#include "util/FormatText.h"

namespace looptest {
namespace {

using sockettest::DefaultBrokenPipeAction;

// The first event of a kind for a client, or null.
const Event* Find(const std::vector<Event>& events, Event::Kind kind, int client = -2) {
  for (const Event& e : events) {
    if (e.kind == kind && (client == -2 || e.client == client)) return &e;
  }
  return nullptr;
}

std::vector<const Event*> InCycle(const std::vector<Event>& events, uint64_t cycle) {
  std::vector<const Event*> out;
  for (const Event& e : events) {
    if (e.cycle == cycle) out.push_back(&e);
  }
  return out;
}

// With every slot taken and `waiting` in the listen backlog: `leaving`
// (client `leavingId`) closes, and the waiting connection is taken in the
// cycle after the sweep that closed it, and served.
void ExpectTheFreedSlotTakenNext(TestServer& server, Peer& leaving, int leavingId, Peer& waiting,
                                 const std::string& message) {
  leaving.Close();
  ASSERT_TRUE(WaitConnected(server, VRServerSock::MAX_CLIENTS + 1));
  std::vector<Event> events = server.journal.Events();
  const Event* closed = Find(events, Event::CLOSE, leavingId);
  const Event* accepted = Find(events, Event::CONNECT, static_cast<int>(VRServerSock::MAX_CLIENTS));
  ASSERT_NE(closed, nullptr);
  ASSERT_NE(accepted, nullptr);
  EXPECT_EQ(accepted->cycle, closed->cycle + 1);
  ASSERT_TRUE(waiting.SendBytes(FrameOf(message)));
  std::string back;
  ASSERT_TRUE(waiting.ReadFrame(back));
  EXPECT_EQ(back, message);
}

TEST_F(ServerLoop, IdleLoopEndsEveryCycleAndNeverBroadcasts) {
  vrtest::LogCapture log;
  Start();
  ASSERT_TRUE(WaitCycles(server, 30));
  Stop();
  std::vector<Event> events = server.journal.Events();
  EXPECT_EQ(Find(events, Event::BROADCAST), nullptr);
  // One cycle end per cycle, without gaps.
  uint64_t expected = 1;
  for (const Event& e : events) {
    ASSERT_EQ(e.kind, Event::CYCLE_END);
    EXPECT_EQ(e.cycle, expected++);
    EXPECT_EQ(e.count, 0u);
  }
  EXPECT_GE(expected, 30u);
  std::vector<vrtest::LogLine> lines = log.Lines();
  ASSERT_EQ(lines.size(), 4u);
  EXPECT_EQ(lines[0], (vrtest::LogLine{L"Src\\Socket\\VRServerSock", 66, L"VRServerSock Start begin", 0}));
  EXPECT_EQ(lines[1], (vrtest::LogLine{L"Src\\Socket\\VRServerSock", 100, L"VRServerSock Stop begin", 0}));
  EXPECT_EQ(lines[2], (vrtest::LogLine{L"Src\\Socket\\VRServerSock", 92, L"VRServerSock Start end", 0}));
  EXPECT_EQ(lines[3], (vrtest::LogLine{L"Src\\Socket\\VRServerSock", 117, L"VRServerSock Stop end", 0}));
  EXPECT_EQ(server.ListeningPort(), 0);
}

TEST_F(ServerLoop, PartialFramesAndSeveralFramesInOneRead) {
  Start();
  Peer peer;
  ASSERT_TRUE(peer.Connect(port));
  ASSERT_TRUE(WaitConnected(server, 1));

  const std::string first = FrameOf("first message");
  ASSERT_TRUE(peer.SendBytes(first.substr(0, 7)));
  // The 7 bytes wait in the connection's buffer ...
  ASSERT_TRUE(server.journal.WaitFor([](const looptest::Journal& j) {
    for (const Event& e : j.Events()) {
      if (e.kind == Event::RECEIVE && e.count == 7) return true;
    }
    return false;
  }));
  // ... until the rest arrives, together with a second frame.
  ASSERT_TRUE(peer.SendBytes(first.substr(7) + FrameOf("second") + FrameOf("third")));
  ASSERT_TRUE(server.journal.WaitFor([](const looptest::Journal& j) { return j.Messages(0).size() == 3; }));
  std::vector<Event> events = server.journal.Events();
  const Event* whole = nullptr;
  for (const Event& e : events) {
    if (e.kind == Event::RECEIVE && !e.messages.empty()) {
      whole = &e;
      break;
    }
  }
  ASSERT_NE(whole, nullptr);
  EXPECT_EQ(whole->messages, (std::vector<std::string>{"first message", "second", "third"}));
  EXPECT_EQ(whole->count, 0u);

  // Each message comes back, in order, one per writable cycle.
  for (const char* m : {"first message", "second", "third"}) {
    std::string back;
    ASSERT_TRUE(peer.ReadFrame(back));
    EXPECT_EQ(back, m);
  }
}

TEST_F(ServerLoop, BytesStayWithTheirConnection) {
  Start();
  Peer a, b;
  ASSERT_TRUE(ConnectInOrder(server, port, a, b));
  const std::string fa = FrameOf(std::string(3000, 'A'));
  const std::string fb = FrameOf(std::string(3000, 'B'));
  // Both halves are read by the loop before either frame is complete.
  ASSERT_TRUE(a.SendBytes(fa.substr(0, 1500)));
  ASSERT_TRUE(b.SendBytes(fb.substr(0, 1500)));
  ASSERT_TRUE(server.journal.WaitFor([](const looptest::Journal& j) {
    size_t held[2] = {0, 0};
    for (const Event& e : j.Events()) {
      if (e.kind == Event::RECEIVE) held[e.client] = e.count;
    }
    return held[0] == 1500 && held[1] == 1500;
  }));
  ASSERT_TRUE(b.SendBytes(fb.substr(1500)));
  ASSERT_TRUE(a.SendBytes(fa.substr(1500)));
  ASSERT_TRUE(server.journal.WaitFor(
      [](const looptest::Journal& j) { return j.Messages(0).size() == 1 && j.Messages(1).size() == 1; }));
  EXPECT_EQ(server.journal.Messages(0), std::vector<std::string>{std::string(3000, 'A')});
  EXPECT_EQ(server.journal.Messages(1), std::vector<std::string>{std::string(3000, 'B')});
}

// The sequence number a broadcast frame of the test server carries.
uint32_t SeqOf(const std::string& frame) {
  uint32_t seq = 0;
  for (size_t i = 0; i < 4 && i < frame.size(); ++i) seq |= static_cast<uint32_t>(static_cast<uint8_t>(frame[i])) << (8 * i);
  return seq;
}

// A peer that leaves costs the others nothing: the cycle in which its
// receive finds the end serves the clients behind it, broadcasts and ends
// as any other, and its sweep closes the connection.
TEST_F(ServerLoop, PeerCloseCostsTheOthersNothingAndIsSweptInItsCycle) {
  server.recordSends = true;
  server.broadcastBytes = 8;
  Start();
  Peer a, b;
  ASSERT_TRUE(ConnectInOrder(server, port, a, b));

  // Hold the loop between two cycles while the first client leaves and the
  // second one sends, so that the next cycle finds both.
  server.Close();
  ASSERT_TRUE(server.WaitUntilHeld());
  a.Close();
  ASSERT_TRUE(b.SendBytes(FrameOf("behind")));
  server.Open();
  ASSERT_TRUE(WaitClosed(server, 0));
  ASSERT_TRUE(server.journal.WaitFor([](const looptest::Journal& j) { return j.Messages(1).size() == 1; }));

  std::vector<Event> events = server.journal.Events();
  const Event* close = Find(events, Event::CLOSE, 0);
  ASSERT_NE(close, nullptr);
  const uint64_t c = close->cycle;
  const Event* late = Find(events, Event::RECEIVE, 1);
  ASSERT_NE(late, nullptr);
  EXPECT_EQ(late->cycle, c) << "the client behind the closed one waited a cycle";
  // The broadcast of the closing cycle, and its end with both clients still
  // listed (the sweep comes after).
  uint32_t broadcastSeq = 0;  // how many broadcasts came before it
  const Event* broadcast = nullptr;
  const Event* cycleEnd = nullptr;
  for (const Event& e : events) {
    if (e.kind == Event::BROADCAST && e.cycle < c) ++broadcastSeq;
    if (e.kind == Event::BROADCAST && e.cycle == c) broadcast = &e;
    if (e.kind == Event::CYCLE_END && e.cycle == c) cycleEnd = &e;
  }
  ASSERT_NE(broadcast, nullptr) << "the closing cycle broadcast nothing";
  ASSERT_NE(cycleEnd, nullptr) << "the closing cycle did not end";
  EXPECT_EQ(cycleEnd->count, 2u);
  bool sentToClosing = false;
  for (const Event* e : InCycle(events, c)) sentToClosing |= e->kind == Event::SEND && e->client == 0;
  EXPECT_TRUE(sentToClosing);
  // The sweep closes the client, then deletes it.
  EXPECT_TRUE(vrtest::WaitFor([&] { return server.deletedClients.load() == 1; }, std::chrono::seconds(5)));

  // The remaining client received that very broadcast: its frames come in
  // order, the echo among them.
  std::string m;
  bool gotIt = false;
  while (!gotIt && b.ReadFrame(m, std::chrono::seconds(5))) {
    if (m.size() == 8 && SeqOf(m) == broadcastSeq) gotIt = true;
  }
  EXPECT_TRUE(gotIt);
}

TEST_F(ServerLoop, SixtyFifthClientWaitsForAFreeSlot) {
  // Time stands still: no silent connection grows old enough to give its
  // slot up (ReclaimsTheSlotOf... below).
  FakeTicks ticks(1000);
  Start();
  std::vector<std::unique_ptr<Peer>> peers;
  for (size_t i = 0; i < VRServerSock::MAX_CLIENTS; ++i) {
    peers.push_back(std::make_unique<Peer>());
    ASSERT_TRUE(peers.back()->Connect(port));
    ASSERT_TRUE(WaitConnected(server, i + 1)) << i;
  }
  Peer extra;
  ASSERT_TRUE(extra.Connect(port));  // completes in the listen backlog
  ASSERT_TRUE(WaitCycles(server, 20));
  EXPECT_EQ(server.journal.Count(Event::CONNECT), 64u);

  // Every client is served: each echoes what it was sent.
  for (size_t i = 0; i < peers.size(); ++i) ASSERT_TRUE(peers[i]->SendBytes(FrameOf("n" + std::to_string(i))));
  for (size_t i = 0; i < peers.size(); ++i) {
    std::string back;
    ASSERT_TRUE(peers[i]->ReadFrame(back));
    EXPECT_EQ(back, "n" + std::to_string(i));
  }

  ExpectTheFreedSlotTakenNext(server, *peers[10], 10, extra, "late");
  for (const Event& e : server.journal.Events()) {
    if (e.kind == Event::CYCLE_END) {
      EXPECT_LE(e.count, 64u);
    }
  }
}

// A cycle that overruns its period is followed at once, and that cycle
// still looks at the listener: with an owner whose every cycle end takes
// longer than the period, connections are still taken, one per cycle, up to
// the limit, and the next one as soon as a slot frees.
TEST_F(ServerLoop, EveryCycleOverrunningStillAcceptsOnePerCycle) {
  FakeTicks ticks(1000);  // no slot is reclaimed
  server.cycleEndMicros = 2500;
  Start();
  std::vector<std::unique_ptr<Peer>> peers;
  // Bursts of four, within the listen backlog: they wait together and are
  // taken in cycles of their own.
  constexpr size_t BURST = 4;
  while (peers.size() < VRServerSock::MAX_CLIENTS) {
    for (size_t k = 0; k < BURST; ++k) {
      peers.push_back(std::make_unique<Peer>());
      ASSERT_TRUE(peers.back()->Connect(port)) << peers.size();
    }
    ASSERT_TRUE(WaitConnected(server, peers.size())) << peers.size();
  }
  Peer extra;
  ASSERT_TRUE(extra.Connect(port));
  ASSERT_TRUE(WaitCycles(server, 10));
  EXPECT_EQ(server.journal.Count(Event::CONNECT), VRServerSock::MAX_CLIENTS);

  std::vector<Event> events = server.journal.Events();
  std::vector<uint64_t> acceptCycles;
  for (const Event& e : events) {
    if (e.kind == Event::CONNECT) acceptCycles.push_back(e.cycle);
  }
  ASSERT_EQ(acceptCycles.size(), VRServerSock::MAX_CLIENTS);
  for (size_t i = 1; i < acceptCycles.size(); ++i) EXPECT_LT(acceptCycles[i - 1], acceptCycles[i]) << i;

  ExpectTheFreedSlotTakenNext(server, *peers[3], 3, extra, "served");
}

// With every slot taken and a connection waiting, the one open longest that
// has never spoken, once 2 s old, is closed with one log line, and the
// newcomer takes its slot in the next cycle and is served. Those that have
// spoken keep theirs.
TEST_F(ServerLoop, ReclaimsTheSlotOfTheLongestSilentConnectionForANewcomer) {
  CLogUtility::Instance().GetLogImpl()->ClearBudgetForTest();
  vrtest::LogCapture logs;
  const uint32_t t0 = 0xFFFFF000u;  // the ticks wrap on the way
  FakeTicks ticks(t0);
  Start();
  std::vector<std::unique_ptr<Peer>> peers;
  for (size_t i = 0; i < VRServerSock::MAX_CLIENTS; ++i) {
    ticks.Set(t0 + static_cast<uint32_t>(i) * 10);  // client i accepted at t0 + 10 i
    peers.push_back(std::make_unique<Peer>());
    ASSERT_TRUE(peers.back()->Connect(port));
    ASSERT_TRUE(WaitConnected(server, i + 1)) << i;
  }
  // The two oldest speak; the third is the longest-open silent one.
  for (int i = 0; i < 2; ++i) {
    ASSERT_TRUE(peers[static_cast<size_t>(i)]->SendBytes(FrameOf("hello")));
    std::string back;
    ASSERT_TRUE(peers[static_cast<size_t>(i)]->ReadFrame(back));
  }
  Peer newcomer;
  ASSERT_TRUE(newcomer.Connect(port));
  // Not yet 2 s for anyone silent: nobody goes.
  ticks.Set(t0 + 20 + VRServerSock::RECLAIM_SILENT_MS - 1);
  ASSERT_TRUE(WaitCycles(server, 20));
  EXPECT_EQ(server.journal.Count(Event::CLOSE), 0u);
  EXPECT_EQ(logs.Count(SERVER_LOG_RECLAIM.source, SERVER_LOG_RECLAIM.line), 0u);

  ticks.Set(t0 + 20 + VRServerSock::RECLAIM_SILENT_MS);
  ASSERT_TRUE(WaitConnected(server, VRServerSock::MAX_CLIENTS + 1));
  ASSERT_TRUE(WaitCycles(server, 20));
  std::vector<Event> events = server.journal.Events();
  EXPECT_EQ(server.journal.Count(Event::CLOSE), 1u);
  const Event* closed = Find(events, Event::CLOSE, 2);
  const Event* accepted = Find(events, Event::CONNECT, static_cast<int>(VRServerSock::MAX_CLIENTS));
  ASSERT_NE(closed, nullptr);
  ASSERT_NE(accepted, nullptr);
  EXPECT_EQ(accepted->cycle, closed->cycle + 1);
  EXPECT_TRUE(peers[2]->WaitForEnd());
  ASSERT_EQ(logs.Count(SERVER_LOG_RECLAIM.source, SERVER_LOG_RECLAIM.line), 1u);
  EXPECT_EQ(logs.Find(SERVER_LOG_RECLAIM.source, SERVER_LOG_RECLAIM.line)[0],
            (vrtest::LogLine{SERVER_LOG_SOURCE, 170,
                             L"All 64 slots taken, closing connection that never sent a message. Open:2000 ms",
                             LOG_WARNING}));
  ASSERT_TRUE(newcomer.SendBytes(FrameOf("late")));
  std::string back;
  ASSERT_TRUE(newcomer.ReadFrame(back));
  EXPECT_EQ(back, "late");
  CLogUtility::Instance().GetLogImpl()->ClearBudgetForTest();
}

// A client object that is only a connection, as the reclaim sees it.
class BareClient : public VRServerClient {
 public:
  BareClient(uint32_t acceptTick, bool spoken, int32_t state = CONN_OPEN) {
    connection->acceptTick = acceptTick;
    connection->spoken = spoken;
    connection->state = state;
  }
  void OnReceive(VRStreamBuffer&) override {}
  void OnSend(VRStreamBuffer&) override {}
  void OnConnect() override {}
  void OnClose() override {}
};

TEST(ReclaimCandidate, TheLongestOpenNeverSpokenAtLeastTwoSeconds) {
  struct Conn {
    uint32_t acceptTick;
    bool spoken;
    int32_t state;
  };
  struct Case {
    const char* name;
    std::vector<Conn> conns;
    uint32_t now;
    int chosen;
  };
  constexpr uint32_t R = VRServerSock::RECLAIM_SILENT_MS;
  const Case cases[] = {
      {"no connections", {}, 10000, -1},
      {"all have spoken, however old", {{0, true, CONN_OPEN}, {100, true, CONN_OPEN}}, 100000, -1},
      {"silent but younger than 2 s", {{9000, false, CONN_OPEN}}, 9000 + R - 1, -1},
      {"silent exactly 2 s", {{9000, false, CONN_OPEN}}, 9000 + R, 0},
      {"the oldest silent one, not the oldest",
       {{0, true, CONN_OPEN}, {300, false, CONN_OPEN}, {100, false, CONN_OPEN}, {200, false, CONN_OPEN}},
       10000, 2},
      {"equals: the first in the list", {{500, false, CONN_OPEN}, {500, false, CONN_OPEN}}, 10000, 0},
      {"a slot frees in this cycle anyway",
       {{100, false, CONN_OPEN}, {5000, true, CONN_CLOSING}}, 10000, -1},
      {"across the wrap of the ticks",
       {{0xFFFFFF00u, false, CONN_OPEN}, {0xFFFFFE00u, false, CONN_OPEN}, {50, false, CONN_OPEN}}, R, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    VRClientList clients;
    for (const Conn& k : c.conns) clients.push_back(std::make_unique<BareClient>(k.acceptTick, k.spoken, k.state));
    EXPECT_EQ(ReclaimCandidate(clients, c.now), c.chosen);
  }
}

// Sends made one by one after the cycle's period has run out are put off,
// one connection at a time in turn: every connection still gets every
// broadcast, in order, several in one send.
TEST_F(ServerLoop, SendsPastThePeriodArePutOffAndNoBroadcastIsLost) {
  server.broadcastBytes = 64;
  server.broadcastMicros = 1500;
  Start();
  std::vector<std::unique_ptr<Peer>> peers;
  for (size_t i = 0; i < 4; ++i) {
    peers.push_back(std::make_unique<Peer>());
    ASSERT_TRUE(peers.back()->Connect(port));
    ASSERT_TRUE(WaitConnected(server, i + 1));
  }
  std::vector<std::unique_ptr<BroadcastReader>> readers;
  for (auto& peer : peers) readers.push_back(std::make_unique<BroadcastReader>(*peer));
  ASSERT_TRUE(vrtest::WaitFor(
      [&] {
        for (auto& r : readers) {
          if (r->frames() < 300) return false;
        }
        return true;
      },
      std::chrono::seconds(30)));
  for (size_t i = 0; i < readers.size(); ++i) EXPECT_TRUE(readers[i]->intact()) << i;
  if (!server.SendsBatched()) {
    // Put off for real: cycles ended with broadcasts still waiting in
    // some connection's queue.
    size_t waiting = 0;
    for (const Event& e : server.journal.Events()) {
      if (e.kind != Event::CYCLE_END) continue;
      for (uint32_t bytes : e.queued) waiting += bytes > 0 ? 1 : 0;
    }
    EXPECT_GT(waiting, 100u);
  }
  EXPECT_EQ(server.journal.Count(Event::CLOSE), 0u);
  readers.clear();
}

TEST_F(ServerLoop, TakenPortIsLoggedAndTheLoopStillStops) {
  Start();
  vrtest::LogCapture log;
  TestServer second;
  second.SetPort(port);
  {
    LoopThread loop2(second);
    ASSERT_TRUE(WaitCycles(second, 5));
    EXPECT_EQ(second.ListeningPort(), 0);
  }
  // Its cycles went on without a listener.
  EXPECT_GE(second.journal.Count(Event::CYCLE_END), 5u);
  std::vector<vrtest::LogLine> lines = log.Lines();
  ASSERT_EQ(lines.size(), 6u);
  EXPECT_EQ(lines[0].message, L"VRServerSock Start begin");
  EXPECT_EQ(lines[1], (vrtest::LogLine{L"Src\\Socket\\VRSocket", 104,
                                       FormatText(L"Failed to bind. Error:%u", platform::SocketErrorAddressInUse()), 2}));
  EXPECT_EQ(lines[2].line, 119u);
  EXPECT_EQ(lines[2].message.rfind(L"Failed to listen. Error:", 0), 0u);
  EXPECT_EQ(lines[3].message, L"VRServerSock Stop begin");
  EXPECT_EQ(lines[4].message, L"VRServerSock Start end");
  EXPECT_EQ(lines[5].message, L"VRServerSock Stop end");
  // The first server was not disturbed.
  Peer peer;
  ASSERT_TRUE(peer.Connect(port));
  ASSERT_TRUE(WaitConnected(server, 1));
}

TEST_F(ServerLoop, CloseAllClosesEveryClientOnce) {
  Start();
  Peer peers[3];
  for (size_t i = 0; i < 3; ++i) {
    ASSERT_TRUE(peers[i].Connect(port));
    ASSERT_TRUE(WaitConnected(server, i + 1));
  }
  vrtest::LogCapture log;
  Stop();
  EXPECT_EQ(server.journal.Count(Event::CLOSE), 3u);
  for (int id = 0; id < 3; ++id) EXPECT_EQ(server.journal.Count(Event::CLOSE, id), 1u);
  EXPECT_EQ(server.closedTwice.load(), 0);
  EXPECT_EQ(server.deletedClients.load(), 3);
  for (Peer& p : peers) EXPECT_TRUE(p.WaitForEnd());
  std::vector<vrtest::LogLine> lines = log.Lines();
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[0].message, L"VRServerSock Stop begin");
  EXPECT_EQ(lines[1].message, L"VRServerSock Start end");
  EXPECT_EQ(lines[2].message, L"VRServerSock Stop end");
}

TEST_F(ServerLoop, ConnectionWithoutClientObjectIsClosedAtOnce) {
  server.refuseClients = true;
  Start();
  Peer peer;
  ASSERT_TRUE(peer.Connect(port));
  EXPECT_TRUE(peer.WaitForEnd());
  EXPECT_EQ(server.journal.Count(Event::CONNECT), 0u);
}

TEST_F(ServerLoop, ClientClosingItselfStillGetsThatCyclesBroadcast) {
  server.broadcastBytes = 8;
  Start();
  Peer peer;
  ASSERT_TRUE(peer.Connect(port));
  ASSERT_TRUE(WaitConnected(server, 1));
  ASSERT_TRUE(peer.SendBytes(FrameOf("quit")));
  ASSERT_TRUE(WaitClosed(server, 0));
  std::vector<std::string> frames;
  std::string m;
  while (peer.ReadFrame(m, std::chrono::seconds(2))) frames.push_back(m);
  auto quit = std::find(frames.begin(), frames.end(), "quit");
  ASSERT_NE(quit, frames.end());
  // Exactly the broadcast of the closing cycle follows the echo.
  EXPECT_EQ(frames.end() - quit, 2);
  EXPECT_EQ(frames.back().size(), 8u);
}

TEST_F(ServerLoop, PeerThatStopsReadingIsClosedAtTheBacklogLimit) {
  vrtest::LogCapture log;
  server.broadcastBytes = 32 * 1024;
  Start();
  Peer reader, stuck;
  ASSERT_TRUE(reader.Connect(port));
  ASSERT_TRUE(WaitConnected(server, 1));
  BroadcastReader reading(reader);
  ASSERT_TRUE(stuck.Connect(port, 4096));
  ASSERT_TRUE(WaitConnected(server, 2));
  ASSERT_TRUE(server.journal.WaitFor(
      [](const looptest::Journal& j) { return j.Count(Event::CLOSE, 1) > 0; }, std::chrono::seconds(60)));
  const uint32_t before = reading.frames();
  ASSERT_TRUE(vrtest::WaitFor([&] { return reading.frames() > before + 50; }, std::chrono::seconds(20)));
  EXPECT_TRUE(reading.intact());
  EXPECT_EQ(server.journal.Count(Event::CLOSE, 0), 0u);
  std::vector<vrtest::LogLine> lines = log.Find(SERVER_LOG_SOURCE, SERVER_LOG_SEND_BACKLOG.line);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].level, LOG_ERROR);
  const std::wstring prefix = L"Send backlog over 4194304 bytes, closing connection. Queued:";
  ASSERT_EQ(lines[0].message.rfind(prefix, 0), 0u);
  EXPECT_GT(std::stoul(lines[0].message.substr(prefix.size())), 4194304ul);
  // Nothing else complained: a full socket is no send failure.
  EXPECT_EQ(log.Count(SOCKET_LOG_SOURCE, SOCKET_LOG_SEND.line), 0u);
}

TEST_F(ServerLoop, PeerResettingWithQueuedBroadcastsLeavesTheServiceRunning) {
  // With the default action for broken pipes (where there is such a
  // signal) a single unguarded send would end this process.
  DefaultBrokenPipeAction brokenPipesEnd;
  server.broadcastBytes = 32 * 1024;
  Start();
  Peer reader, stuck;
  ASSERT_TRUE(reader.Connect(port));
  ASSERT_TRUE(WaitConnected(server, 1));
  BroadcastReader reading(reader);
  ASSERT_TRUE(stuck.Connect(port, 4096));
  ASSERT_TRUE(WaitConnected(server, 2));
  // Wait until bytes for the stuck peer pile up in the server.
  ASSERT_TRUE(server.journal.WaitFor(
      [](const looptest::Journal& j) {
        std::vector<Event> events = j.Events();
        for (auto it = events.rbegin(); it != events.rend(); ++it) {
          if (it->kind == Event::CYCLE_END) return it->queued.size() == 2 && it->queued[1] > 0;
        }
        return false;
      },
      std::chrono::seconds(60)));
  stuck.Reset();
  ASSERT_TRUE(WaitClosed(server, 1));
  const uint32_t before = reading.frames();
  ASSERT_TRUE(vrtest::WaitFor([&] { return reading.frames() > before + 50; }, std::chrono::seconds(20)));
  EXPECT_TRUE(reading.intact());
  Stop();
}

TEST_F(ServerLoop, SlowPeerKeepsItsStreamAndAResetInTheMiddleDisturbsNoOne) {
  // Four connections served by the same sends of every cycle: A and B read
  // all the time, S (small buffers) stops reading until a backlog of its
  // own has piled up, so that its sends are partial or would block; R, the
  // second in the list, stops reading and then resets its connection.
  DefaultBrokenPipeAction brokenPipesEnd;
  server.broadcastBytes = 16 * 1024;
  Start();
  Peer a, r, slow, b;
  ASSERT_TRUE(a.Connect(port));
  ASSERT_TRUE(WaitConnected(server, 1));
  ASSERT_TRUE(r.Connect(port, 4096));
  ASSERT_TRUE(WaitConnected(server, 2));
  ASSERT_TRUE(slow.Connect(port, 4096));
  ASSERT_TRUE(WaitConnected(server, 3));
  ASSERT_TRUE(b.Connect(port));
  ASSERT_TRUE(WaitConnected(server, 4));
  BroadcastReader readingA(a), readingB(b);
  auto queued = [&](size_t at, uint32_t atLeast) {
    return server.journal.WaitFor(
        [at, atLeast](const looptest::Journal& j) {
          std::vector<Event> events = j.Events();
          for (auto it = events.rbegin(); it != events.rend(); ++it) {
            if (it->kind == Event::CYCLE_END) return it->queued.size() > at && it->queued[at] >= atLeast;
          }
          return false;
        },
        std::chrono::seconds(60));
  };
  ASSERT_TRUE(queued(1, 64 * 1024));
  ASSERT_TRUE(queued(2, 256 * 1024));
  r.Reset();
  ASSERT_TRUE(WaitClosed(server, 1));
  BroadcastReader readingSlow(slow);
  // S catches up through its backlog (more than 16 broadcasts of 16 KiB)
  // and beyond, every frame in order.
  ASSERT_TRUE(vrtest::WaitFor([&] { return readingSlow.frames() > 100; }, std::chrono::seconds(30)));
  const uint32_t a0 = readingA.frames(), b0 = readingB.frames();
  ASSERT_TRUE(vrtest::WaitFor([&] { return readingA.frames() > a0 + 50 && readingB.frames() > b0 + 50; },
                              std::chrono::seconds(20)));
  EXPECT_TRUE(readingSlow.intact());
  EXPECT_TRUE(readingA.intact());
  EXPECT_TRUE(readingB.intact());
  EXPECT_EQ(server.journal.Count(Event::CLOSE, 0), 0u);
  EXPECT_EQ(server.journal.Count(Event::CLOSE, 2), 0u);
  EXPECT_EQ(server.journal.Count(Event::CLOSE, 3), 0u);
  Stop();
}

// System calls of the loop's thread over a stretch of at least `cycles`
// cycles, and the number of cycles (plus one: the two counters are read
// apart, so one cycle's calls may fall on either side).
struct CallCount {
  uint64_t calls = 0;
  uint64_t cycles = 0;
};
CallCount CountCalls(const VRServerSock& s, uint64_t cycles) {
  CallCount out;
  const uint64_t c0 = s.CycleCount(), s0 = s.SystemCallCount();
  if (!WaitCycles(s, cycles)) return out;
  out.calls = s.SystemCallCount() - s0;
  out.cycles = s.CycleCount() - c0 + 1;
  return out;
}

TEST_F(ServerLoop, SystemCallsPerCycle) {
  // What a cycle costs is counted in the socket layer's calls on the loop's
  // thread: with no client only the wait (and the setting of its timer,
  // where the system has one); with three clients that send
  // nothing, the wait, the readiness poll and the sends of the broadcast,
  // which are one submission when batched and one send each otherwise.
  server.broadcastBytes = 8;
  Start();
  ASSERT_TRUE(WaitCycles(server, 5));
  CallCount idle = CountCalls(server, 200);
  ASSERT_GE(idle.cycles, 200u);
  const uint64_t wait = static_cast<uint64_t>(server.WaitSystemCalls());
  EXPECT_LE(idle.calls, wait * idle.cycles);
  Peer peers[3];
  for (size_t i = 0; i < 3; ++i) {
    ASSERT_TRUE(peers[i].Connect(port));
    ASSERT_TRUE(WaitConnected(server, i + 1));
  }
  ASSERT_TRUE(WaitCycles(server, 5));
  CallCount served = CountCalls(server, 200);
  ASSERT_GE(served.cycles, 200u);
  const uint64_t perCycle = (server.SendsBatched() ? 3 : 5) + wait - 1;
  EXPECT_LE(served.calls, perCycle * served.cycles) << "batched " << server.SendsBatched();
  // Every cycle with clients polls and sends (the wait is skipped after a
  // cycle that overran).
  EXPECT_GE(served.calls, 2 * (served.cycles - 2));
}

TEST_F(ServerLoop, RestartedServerBindsThePortAtOnce) {
  Start();
  Peer peer;
  ASSERT_TRUE(peer.Connect(port));
  ASSERT_TRUE(WaitConnected(server, 1));
  Stop();
  // The server closed first, so its side of the connection lingers in
  // TIME_WAIT on the port.
  ASSERT_TRUE(peer.WaitForEnd());
  peer.Close();

  vrtest::LogCapture log;
  TestServer next;
  next.SetPort(port);
  LoopThread loop2(next);
  ASSERT_TRUE(vrtest::WaitFor([&] { return next.ListeningPort() == port; }));
  Peer again;
  ASSERT_TRUE(again.Connect(port));
  ASSERT_TRUE(WaitConnected(next, 1));
  EXPECT_EQ(log.Count(SOCKET_LOG_SOURCE, SOCKET_LOG_BIND.line), 0u);
}

}  // namespace
}  // namespace looptest
