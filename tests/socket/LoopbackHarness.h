// A small world for driving VRServerSock over real loopback sockets: a peer
// socket for the test's side, a test client object that records what the
// loop does to it, and a server that runs its loop on a thread of its own.
#pragma once
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "common/LoopbackClient.h"
#include "hubrecord/VRPacket.h"
#include "platform/Socket.h"
#include "socket/VRServerSock.h"

namespace looptest {

// What the loop did, in the order it did it, with the cycle it did it in.
struct Event {
  enum Kind { CONNECT, RECEIVE, SEND, CLOSE, BROADCAST, CYCLE_END } kind;
  int client = -1;     // id of the client, -1 for the owner's hooks
  uint64_t cycle = 0;  // VRServerSock::CycleCount() when it happened
  std::vector<std::string> messages;  // RECEIVE: frames cut in this call
  size_t count = 0;                   // CYCLE_END: clients; RECEIVE: bytes held
  std::vector<uint32_t> queued;       // CYCLE_END: each client's unsent bytes
};

class Journal {
 public:
  void Add(Event e);
  std::vector<Event> Events() const;
  size_t Count(Event::Kind kind, int client = -2) const;
  // Messages received by a client over all calls.
  std::vector<std::string> Messages(int client) const;
  bool WaitFor(const std::function<bool(const Journal&)>& cond,
               std::chrono::milliseconds deadline = std::chrono::seconds(10)) const;

 private:
  mutable std::mutex lock_;
  mutable std::condition_variable changed_;
  std::vector<Event> events_;
};

class TestServer;

// Echoes every message it receives, one frame per writable cycle, and
// records everything in the journal. Its connection has spoken from the
// first whole frame on.
class TestClient : public VRServerClient {
 public:
  TestClient(int id, TestServer& server);
  ~TestClient() override;
  void OnReceive(VRStreamBuffer& in) override;
  void OnSend(VRStreamBuffer& out) override;
  void OnConnect() override;
  void OnClose() override;

 private:
  int id_;
  TestServer& server_;
  std::deque<std::string> echo_;
};

class TestServer : public VRServerSock {
 public:
  std::unique_ptr<VRServerClient> CreateClient() override;
  void OnBroadcast(VRStreamBuffer& out) override;
  void OnCycleEnd(const VRClientList& clients) override;

  Journal journal;
  // Appended to every broadcast as one frame when not empty; a counter
  // frame prefix makes each broadcast distinct.
  std::atomic<uint32_t> broadcastBytes{0};
  std::atomic<bool> refuseClients{false};
  std::atomic<bool> recordSends{false};
  std::atomic<int> deletedClients{0};
  std::atomic<int> closedTwice{0};
  // How long each cycle's end takes, as a slow owner's bookkeeping would:
  // longer than the loop's period makes every cycle overrun.
  std::atomic<int> cycleEndMicros{0};
  // The same for filling the broadcast: its sends then start after the
  // cycle's period has run out.
  std::atomic<int> broadcastMicros{0};

  // Holds the loop at the end of its next cycle until Open().
  void Close();
  void Open();
  bool WaitUntilHeld(std::chrono::milliseconds deadline = std::chrono::seconds(10));

 private:
  friend class TestClient;
  int nextId_ = 0;
  uint32_t broadcastSeq_ = 0;
  std::mutex gateLock_;
  std::condition_variable gateChanged_;
  bool gateClosed_ = false;
  bool held_ = false;
};

// Runs the server's loop on its own thread; on destruction stops it, joins
// it and closes everything, as the server's owner does.
class LoopThread {
 public:
  explicit LoopThread(VRServerSock& server);
  ~LoopThread();
  void Stop();  // RequestStop, join, CloseAll (once)

 private:
  VRServerSock& server_;
  std::thread thread_;
  bool stopped_ = false;
};

// The test's side of a connection: the tests' one loopback client.
using Peer = vrtest::LoopbackClient;
using vrtest::FrameOf;

}  // namespace looptest
