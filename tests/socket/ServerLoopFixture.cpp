/*
 * Waits on the journal or the cycle counter until the loop reaches a wanted state, starts the
 * loop, feeds the platform a tick count the test sets, and checks broadcasts on a reader thread by
 * the counter at the front of each frame.
 */
#include "ServerLoopFixture.h"

#include <string>

#include "common/TestSupport.h"
#include "platform/Clock.h"

namespace looptest {

bool WaitConnected(const TestServer& s, size_t n) {
  return s.journal.WaitFor([n](const Journal& j) { return j.Count(Event::CONNECT) >= n; });
}

bool ConnectInOrder(const TestServer& s, int port, Peer& a, Peer& b) {
  return a.Connect(port) && WaitConnected(s, 1) && b.Connect(port) && WaitConnected(s, 2);
}

bool WaitClosed(const TestServer& s, int client) {
  return s.journal.WaitFor([client](const Journal& j) { return j.Count(Event::CLOSE, client) > 0; });
}

bool WaitCycles(const VRServerSock& s, uint64_t cycles) {
  const uint64_t target = s.CycleCount() + cycles;
  return vrtest::WaitFor([&] { return s.CycleCount() >= target; });
}

namespace {
std::atomic<uint32_t> gFakeTick{0};
uint32_t FakeTick() { return gFakeTick.load(); }
}  // namespace

FakeTicks::FakeTicks(uint32_t start) {
  // Stored before the source is installed, so that nobody reads a tick left by an earlier test.
  gFakeTick.store(start);
  platform::SetTickSourceForTest(&FakeTick);
}

FakeTicks::~FakeTicks() { platform::SetTickSourceForTest(nullptr); }

void FakeTicks::Set(uint32_t tick) { gFakeTick.store(tick); }

void ServerLoop::Start() {
  server.SetPort(0);
  loop = std::make_unique<LoopThread>(server);
  ASSERT_TRUE(vrtest::WaitFor([&] { return server.ListeningPort() > 0; }));
  port = server.ListeningPort();
}

void BroadcastReader::Run() {
  bool first = true;
  uint32_t last = 0;
  std::string m;
  while (!stop_) {
    // The short timeout lets the loop look at stop_ even when no frames come.
    if (!peer_.ReadFrame(m, std::chrono::milliseconds(50))) continue;
    uint32_t seq = 0;
    for (size_t i = 0; i < 4 && i < m.size(); ++i) seq |= static_cast<uint32_t>(static_cast<uint8_t>(m[i])) << (8 * i);
    // The first frame may carry any number, as a reader can join after broadcasts have begun.
    if (!first && seq != last + 1) intact_ = false;
    first = false;
    last = seq;
    frames_.fetch_add(1);
  }
}

}  // namespace looptest
