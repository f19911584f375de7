// The server loop over loopback: echo round-trip times of one client, the
// loop's cycle rate and processor share with no connection and with 64
// connections that each receive a 100-byte broadcast every cycle, and the
// loop's time per cycle while one of the 64 drains a 4 MiB backlog slowly,
// with the send queue's read position and without it (the rest moved to the
// front after every partial send, as before).
//
// Usage: bench_server_loop [seconds per load phase, default 3] [round trips, default 3000]
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "common/LoopbackClient.h"
#include "hubrecord/VRPacket.h"
#include "platform/Socket.h"
#include "platform/ThreadTiming.h"
#include "socket/VRServerSock.h"

namespace {

using Clock = std::chrono::steady_clock;

enum class EchoMode { NONE, ON_RECEIVE, ON_SEND };

class BenchServer;

// Echoes every message. ON_RECEIVE queues the echo on its own connection
// and sends it at once (the loop's reaction time); ON_SEND hands it out in
// the next OnSend, as the remote client does (one more cycle).
class EchoClient : public VRServerClient {
 public:
  explicit EchoClient(EchoMode mode, uint32_t backlog = 0) : mode_(mode), backlog_(backlog) {}
  void OnReceive(VRStreamBuffer& in) override {
    std::string m;
    for (;;) {
      TakeFrameResult r = TakeFrame(in, m);
      if (r == FRAME_MALFORMED) continue;
      if (r != FRAME_MESSAGE) break;
      if (mode_ == EchoMode::ON_RECEIVE) {
        AppendFrame(connection->sendBuffer, m);
        connection->socket.Send(connection->sendBuffer);
      } else if (mode_ == EchoMode::ON_SEND) {
        echo_.push_back(m);
      }
    }
  }
  void OnSend(VRStreamBuffer& out) override {
    if (backlog_ != 0) {
      // One large answer at once, as a client that asked for much and now
      // reads it slowly.
      std::string bytes(backlog_, 'L');
      out.Append(bytes.data(), backlog_);
      backlog_ = 0;
    }
    if (!echo_.empty()) {
      AppendFrame(out, echo_.front());
      echo_.pop_front();
    }
  }
  void OnConnect() override;
  void OnClose() override {}

 private:
  EchoMode mode_;
  uint32_t backlog_;
  std::deque<std::string> echo_;
};

class BenchServer : public VRServerSock {
 public:
  explicit BenchServer(EchoMode mode) : mode_(mode) {}
  std::unique_ptr<VRServerClient> CreateClient() override {
    return std::make_unique<EchoClient>(mode_, firstBacklog.exchange(0));
  }
  void OnBroadcast(VRStreamBuffer& out) override {
    uint32_t n = broadcastBytes.load(std::memory_order_relaxed);
    if (n != 0) AppendFrame(out, std::string(n - 10, 'b'));  // a frame of n bytes in all
  }
  void OnCycleEnd(const VRClientList&) override {
    cpuNs.store(platform::CurrentThreadCpuNanoseconds(), std::memory_order_relaxed);
  }
  std::atomic<uint32_t> broadcastBytes{0};
  std::atomic<uint32_t> firstBacklog{0};  // queued for the next client to connect
  std::atomic<uint64_t> cpuNs{0};
  std::atomic<int> connected{0};

 private:
  EchoMode mode_;
};

void EchoClient::OnConnect() {
  // The backlog stays in the loop's queue, not in a send buffer that the
  // system grows to megabytes for a loopback peer.
  if (backlog_ != 0) platform::SocketSetSendBufferSize(connection->socket.handle, 4096, nullptr);
}

struct Running {
  BenchServer server;
  std::thread thread;
  explicit Running(EchoMode mode) : server(mode) {
    server.SetPort(0);
    thread = std::thread([this] { server.Run(); });
    while (server.ListeningPort() == 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ~Running() {
    server.RequestStop();
    thread.join();
    server.CloseAll();
  }
};

using Peer = std::unique_ptr<vrtest::LoopbackClient>;

Peer ConnectPeer(int port, int receiveBuffer = 0) {
  Peer peer = std::make_unique<vrtest::LoopbackClient>();
  if (!peer->Connect(port, receiveBuffer)) {
    std::fprintf(stderr, "connect failed\n");
    std::exit(1);
  }
  return peer;
}

bool ReadExactly(platform::SocketHandle s, size_t want) {
  char buf[4096];
  size_t got = 0;
  while (got < want) {
    long n = platform::SocketRecv(s, buf, std::min(sizeof(buf), want - got), nullptr);
    if (n <= 0) return false;
    got += static_cast<size_t>(n);
  }
  return true;
}

// thinkMicros > 0: a random pause of up to that long before each request,
// so that requests fall at any point of the loop's cycle as those of
// independent clients do. Without it the client locks onto the loop's phase:
// each request arrives just after the cycle that answered the last one.
void EchoRoundTrips(EchoMode mode, const char* label, int count, int thinkMicros) {
  Running run(mode);
  Peer peer = ConnectPeer(run.server.ListeningPort());
  VRStreamBuffer frame;
  frame.Prepare();
  AppendFrame(frame, std::string(90, 'e'));
  const std::string bytes(reinterpret_cast<const char*>(frame.DataAt(0)), frame.Size());
  std::vector<double> micros;
  micros.reserve(static_cast<size_t>(count));
  std::mt19937 random(12345);
  std::uniform_int_distribution<int> think(0, thinkMicros > 0 ? thinkMicros : 0);
  for (int i = 0; i < count + 50; ++i) {
    if (thinkMicros > 0) std::this_thread::sleep_for(std::chrono::microseconds(think(random)));
    auto t0 = Clock::now();
    if (!peer->SendBytes(bytes) || !ReadExactly(peer->handle(), bytes.size())) {
      std::fprintf(stderr, "echo failed\n");
      std::exit(1);
    }
    auto t1 = Clock::now();
    if (i >= 50) micros.push_back(std::chrono::duration<double, std::micro>(t1 - t0).count());
  }
  peer.reset();
  std::sort(micros.begin(), micros.end());
  auto at = [&](double q) { return micros[static_cast<size_t>(q * static_cast<double>(micros.size() - 1))]; };
  std::printf("echo round trip, %-58s p50 %7.1f us  p99 %7.1f us  max %7.1f us  (n=%d)\n", label, at(0.5), at(0.99),
              micros.back(), count);
}

void LoadPhase(int connections, double seconds) {
  Running run(EchoMode::NONE);
  std::vector<Peer> peers;
  for (int i = 0; i < connections; ++i) peers.push_back(ConnectPeer(run.server.ListeningPort()));
  run.server.broadcastBytes = connections > 0 ? 100 : 0;

  // Drains every peer so that the loop's sends never back up.
  std::atomic<bool> stop{false};
  std::atomic<uint64_t> received{0};
  std::thread drain([&] {
    std::vector<platform::SocketPollEntry> set(peers.size());
    char buf[65536];
    while (!stop.load()) {
      for (size_t i = 0; i < peers.size(); ++i) set[i] = {peers[i]->handle(), platform::SOCKET_POLL_READ, 0};
      if (peers.empty()) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        continue;
      }
      if (platform::SocketPoll(set.data(), set.size(), 10000, nullptr) <= 0) continue;
      for (size_t i = 0; i < set.size(); ++i) {
        if (set[i].ready == 0) continue;
        long n = platform::SocketRecv(peers[i]->handle(), buf, sizeof(buf), nullptr);
        if (n > 0) received.fetch_add(static_cast<uint64_t>(n));
      }
    }
  });

  // Let every connection be accepted (one per cycle) and the loop settle.
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  const uint64_t c0 = run.server.CycleCount();
  const uint64_t cpu0 = run.server.cpuNs.load();
  const uint64_t b0 = received.load();
  const auto t0 = Clock::now();
  std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
  const uint64_t c1 = run.server.CycleCount();
  const uint64_t cpu1 = run.server.cpuNs.load();
  const uint64_t b1 = received.load();
  const auto t1 = Clock::now();
  stop = true;
  drain.join();
  peers.clear();

  const double wall = std::chrono::duration<double>(t1 - t0).count();
  const double cycles = static_cast<double>(c1 - c0);
  const double cpuSeconds = static_cast<double>(cpu1 - cpu0) / 1e9;
  std::printf("%2d connections%s: %7.1f cycles/s  loop thread %5.1f %% of a core  (%5.1f us per cycle)", connections,
              connections > 0 ? ", 100-byte broadcast each cycle" : "                              ", cycles / wall,
              100.0 * cpuSeconds / wall, cycles > 0 ? 1e6 * cpuSeconds / cycles : 0.0);
  if (connections > 0) {
    std::printf("  %.0f broadcast bytes/s per connection",
                static_cast<double>(b1 - b0) / wall / static_cast<double>(connections));
  }
  std::printf("\n");
}

// One peer with a 4 KiB receive buffer is handed a backlog of just under
// 4 MiB and reads 2 KiB every millisecond; 63 others are drained at once.
// Measures the loop thread's time per cycle while the backlog drains.
void SlowReaderPhase(bool moveRest, double seconds) {
  Running run(EchoMode::NONE);
  run.server.SetMoveRestOnEverySendForBench(moveRest);
  run.server.firstBacklog = (4u << 20) - (64u << 10);
  run.server.broadcastBytes = 100;
  Peer slow = ConnectPeer(run.server.ListeningPort(), 4096);
  std::vector<Peer> peers;
  for (int i = 0; i < 63; ++i) {
    peers.push_back(ConnectPeer(run.server.ListeningPort()));
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  std::atomic<bool> stop{false};
  std::thread drain([&] {
    std::vector<platform::SocketPollEntry> set(peers.size());
    char buf[65536];
    while (!stop.load()) {
      for (size_t i = 0; i < peers.size(); ++i) set[i] = {peers[i]->handle(), platform::SOCKET_POLL_READ, 0};
      if (platform::SocketPoll(set.data(), set.size(), 10000, nullptr) <= 0) continue;
      for (size_t i = 0; i < set.size(); ++i) {
        if (set[i].ready != 0) platform::SocketRecv(peers[i]->handle(), buf, sizeof(buf), nullptr);
      }
    }
  });
  std::atomic<uint64_t> slowBytes{0};
  // The reader keeps the handle: the connection is closed under its receive.
  std::thread reader([&stop, &slowBytes, handle = slow->handle()] {
    char buf[2048];
    while (!stop.load()) {
      long n = platform::SocketRecv(handle, buf, sizeof(buf), nullptr);
      if (n <= 0) break;
      slowBytes.fetch_add(static_cast<uint64_t>(n));
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  const uint64_t c0 = run.server.CycleCount();
  const uint64_t cpu0 = run.server.cpuNs.load();
  const uint64_t s0 = slowBytes.load();
  const auto t0 = Clock::now();
  std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
  const uint64_t c1 = run.server.CycleCount();
  const uint64_t cpu1 = run.server.cpuNs.load();
  const uint64_t s1 = slowBytes.load();
  const double wall = std::chrono::duration<double>(Clock::now() - t0).count();
  stop = true;
  slow->Close();  // ends the reader's receive
  reader.join();
  drain.join();
  peers.clear();
  const double cycles = static_cast<double>(c1 - c0);
  std::printf("slow reader of a 4 MiB backlog + 63 others, %-38s %6.1f us per cycle  %7.1f cycles/s  "
              "slow peer %.0f KiB/s\n",
              moveRest ? "rest moved on every send (before):" : "read position (now):",
              cycles > 0 ? static_cast<double>(cpu1 - cpu0) / 1e3 / cycles : 0.0, cycles / wall,
              static_cast<double>(s1 - s0) / 1024.0 / wall);
}

}  // namespace

int main(int argc, char** argv) {
  const double seconds = argc > 1 ? std::atof(argv[1]) : 3.0;
  const int trips = argc > 2 ? std::atoi(argv[2]) : 3000;
  if (argc > 3 && std::string(argv[3]) == "slow") {
    SlowReaderPhase(false, seconds);
    SlowReaderPhase(true, seconds);
    return 0;
  }
  platform::SetCurrentThreadTimerSlack(1000);  // the think pauses stay random
  EchoRoundTrips(EchoMode::ON_RECEIVE, "echo from OnReceive, random think time:", trips, 1000);
  EchoRoundTrips(EchoMode::ON_RECEIVE, "echo from OnReceive, back to back (phase-locked):", trips, 0);
  EchoRoundTrips(EchoMode::ON_SEND, "echo from next OnSend (remote client), random think time:", trips, 1000);
  LoadPhase(0, seconds);
  LoadPhase(64, seconds);
  SlowReaderPhase(false, seconds);
  SlowReaderPhase(true, seconds);
  return 0;
}
