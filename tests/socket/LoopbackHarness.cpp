/*
 * Records what a running server loop does and lets a test steer it from another thread. The loop's
 * thread calls the client and server hooks, which add events to the journal; the test's thread
 * waits on the journal or reads copies of it. A separate gate can hold the loop at the end of a
 * cycle, so that several peer actions fall into the next one.
 */
#include "LoopbackHarness.h"

#include <algorithm>

namespace looptest {

void Journal::Add(Event e) {
  // The owner's hooks run every cycle; waking waiters for them would make
  // every wait rescan the journal a thousand times a second.
  const bool quiet = e.kind == Event::BROADCAST || e.kind == Event::CYCLE_END || e.kind == Event::SEND;
  {
    std::lock_guard<std::mutex> guard(lock_);
    events_.push_back(std::move(e));
  }
  if (!quiet) changed_.notify_all();
}

std::vector<Event> Journal::Events() const {
  std::lock_guard<std::mutex> guard(lock_);
  return events_;
}

size_t Journal::Count(Event::Kind kind, int client) const {
  std::lock_guard<std::mutex> guard(lock_);
  size_t n = 0;
  for (const Event& e : events_) {
    if (e.kind == kind && (client == -2 || e.client == client)) ++n;
  }
  return n;
}

std::vector<std::string> Journal::Messages(int client) const {
  std::lock_guard<std::mutex> guard(lock_);
  std::vector<std::string> out;
  for (const Event& e : events_) {
    if (e.kind == Event::RECEIVE && e.client == client) out.insert(out.end(), e.messages.begin(), e.messages.end());
  }
  return out;
}

// The condition runs without the lock held, because it calls Count() and the like, which take the
// same non-recursive mutex. An event added between that check and the wait can miss its
// notification; the 5 ms cap on the wait bounds the delay.
bool Journal::WaitFor(const std::function<bool(const Journal&)>& cond, std::chrono::milliseconds deadline) const {
  auto until = std::chrono::steady_clock::now() + deadline;
  for (;;) {
    if (cond(*this)) return true;
    std::unique_lock<std::mutex> guard(lock_);
    auto now = std::chrono::steady_clock::now();
    if (now >= until) {
      guard.unlock();
      return cond(*this);
    }
    // Conditions on the quiet events are looked at every few milliseconds.
    changed_.wait_until(guard, std::min(until, now + std::chrono::milliseconds(5)));
  }
}

TestClient::TestClient(int id, TestServer& server) : id_(id), server_(server) {}

TestClient::~TestClient() { server_.deletedClients.fetch_add(1); }

void TestClient::OnReceive(VRStreamBuffer& in) {
  Event e{Event::RECEIVE, id_, server_.CycleCount(), {}, 0, {}};
  for (;;) {
    std::string message;
    TakeFrameResult r = TakeFrame(in, message);
    if (r == FRAME_MESSAGE) {
      connection->spoken = true;
      e.messages.push_back(message);
      echo_.push_back(message);
    } else if (r == FRAME_OVERSIZED) {
      connection->state = CONN_CLOSING;
      break;
    } else if (r == FRAME_INCOMPLETE) {
      break;
    }
  }
  // What is left after the whole frames were cut: a lone 7-byte start of a frame gives count 7 and
  // no messages.
  e.count = in.Size();
  server_.journal.Add(std::move(e));
}

void TestClient::OnSend(VRStreamBuffer& out) {
  if (server_.recordSends.load()) server_.journal.Add(Event{Event::SEND, id_, server_.CycleCount(), {}, 0, {}});
  if (!echo_.empty()) {
    AppendFrame(out, echo_.front());
    // A client may end its own connection from its send handler.
    if (echo_.front() == "quit") connection->state = CONN_CLOSING;
    echo_.pop_front();
  }
}

void TestClient::OnConnect() {
  server_.journal.Add(Event{Event::CONNECT, id_, server_.CycleCount(), {}, 0, {}});
}

void TestClient::OnClose() {
  // Counted before this call's own event is added, so a first close finds 0 and a repeated one is
  // noticed.
  if (server_.journal.Count(Event::CLOSE, id_) != 0) server_.closedTwice.fetch_add(1);
  server_.journal.Add(Event{Event::CLOSE, id_, server_.CycleCount(), {}, 0, {}});
}

std::unique_ptr<VRServerClient> TestServer::CreateClient() {
  if (refuseClients.load()) return nullptr;
  // Ids count up from 0 in the order of creation; a refused connection uses none up.
  return std::make_unique<TestClient>(nextId_++, *this);
}

void TestServer::OnBroadcast(VRStreamBuffer& out) {
  journal.Add(Event{Event::BROADCAST, -1, CycleCount(), {}, 0, {}});
  const int slow = broadcastMicros.load();
  if (slow > 0) std::this_thread::sleep_for(std::chrono::microseconds(slow));
  uint32_t bytes = broadcastBytes.load();
  if (bytes == 0) return;
  std::string body(bytes, 'b');
  uint32_t seq = broadcastSeq_++;
  // The low byte goes first: seq 258 gives 2, 1, 0, 0. A body shorter than 4 bytes carries only
  // the low part.
  for (size_t i = 0; i < 4 && i < body.size(); ++i) body[i] = static_cast<char>(seq >> (8 * i));
  AppendFrame(out, body);
}

void TestServer::OnCycleEnd(const VRClientList& clients) {
  Event e{Event::CYCLE_END, -1, CycleCount(), {}, clients.size(), {}};
  for (const auto& client : clients) e.queued.push_back(client->connection->sendBuffer.Size());
  journal.Add(std::move(e));
  const int slow = cycleEndMicros.load();
  if (slow > 0) std::this_thread::sleep_for(std::chrono::microseconds(slow));
  // The cycle's event is already in the journal here, so a test can read it while the loop is
  // held.
  std::unique_lock<std::mutex> guard(gateLock_);
  if (!gateClosed_) return;
  held_ = true;
  gateChanged_.notify_all();
  gateChanged_.wait(guard, [this] { return !gateClosed_; });
  held_ = false;
}

void TestServer::Close() {
  std::lock_guard<std::mutex> guard(gateLock_);
  gateClosed_ = true;
}

void TestServer::Open() {
  {
    std::lock_guard<std::mutex> guard(gateLock_);
    gateClosed_ = false;
  }
  gateChanged_.notify_all();
}

bool TestServer::WaitUntilHeld(std::chrono::milliseconds deadline) {
  std::unique_lock<std::mutex> guard(gateLock_);
  return gateChanged_.wait_for(guard, deadline, [this] { return held_; });
}

LoopThread::LoopThread(VRServerSock& server) : server_(server), thread_([&server] { server.Run(); }) {}

LoopThread::~LoopThread() { Stop(); }

void LoopThread::Stop() {
  if (stopped_) return;
  stopped_ = true;
  // The join comes before CloseAll() so that the loop no longer runs when the clients are closed.
  // A closed gate must be opened first, or a loop held in OnCycleEnd() does not return and the
  // join hangs.
  server_.RequestStop();
  thread_.join();
  server_.CloseAll();
}

}  // namespace looptest
