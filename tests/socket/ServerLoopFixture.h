// What the server loop tests share: waits on the loop's journal, the
// fixture that runs a TestServer on a free port, and a reader of broadcast
// frames that checks their order.
//
// Threads: the test's own thread; a BroadcastReader reads on a thread of
// its own.
#pragma once
#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <thread>

#include "LoopbackHarness.h"

namespace looptest {

// Waits for the n-th connection, for the close of a client, and for the
// loop to run `cycles` more cycles.
bool WaitConnected(const TestServer& s, size_t n);
bool WaitClosed(const TestServer& s, int client);
bool WaitCycles(const VRServerSock& s, uint64_t cycles);
// Connects a and then b, each once the loop has taken the one before, so
// that a is the server's first client and b its second.
bool ConnectInOrder(const TestServer& s, int port, Peer& a, Peer& b);

// The tick count of the whole process while it lives, set by the test: the
// accept times of connections and the clock their slot's reclaim goes by.
class FakeTicks {
 public:
  explicit FakeTicks(uint32_t start);
  ~FakeTicks();
  FakeTicks(const FakeTicks&) = delete;
  FakeTicks& operator=(const FakeTicks&) = delete;
  void Set(uint32_t tick);
};

class ServerLoop : public ::testing::Test {
 protected:
  // Runs the server's loop on a free port (port then holds it).
  void Start();
  void Stop() { loop.reset(); }
  void TearDown() override { Stop(); }

  TestServer server;
  std::unique_ptr<LoopThread> loop;
  int port = 0;
};

// Reads broadcast frames on its own thread and checks that their sequence
// numbers follow each other.
class BroadcastReader {
 public:
  explicit BroadcastReader(Peer& peer) : peer_(peer), thread_([this] { Run(); }) {}
  ~BroadcastReader() {
    stop_ = true;
    thread_.join();
  }
  uint32_t frames() const { return frames_; }
  bool intact() const { return intact_; }

 private:
  void Run();

  Peer& peer_;
  std::atomic<bool> stop_{false};
  std::atomic<bool> intact_{true};
  std::atomic<uint32_t> frames_{0};
  std::thread thread_;
};

}  // namespace looptest
