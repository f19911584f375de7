#include "socket/VRServerSock.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <mutex>
#include <new>

#include "log/LogUtility.h"
#include "platform/Clock.h"
#include "platform/LoopWait.h"
#include "platform/SocketBatch.h"
#include "platform/ThreadTiming.h"
#include "socket/SocketLog.h"
#include "util/DebugOutput.h"
#include "util/FormatText.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr auto CYCLE_PERIOD = std::chrono::milliseconds(1);
constexpr uint32_t IO_POLL_MICROS = 100;
// Without it a 1 ms wait overruns by the default 50 µs slack plus wake-up
// latency, and the loop falls well short of 1000 cycles a second.
constexpr uint32_t LOOP_TIMER_SLACK_NS = 1000;

// Once per process, from the first loop that starts: which way its sends go.
void ReportSendBatchChoice() {
  static std::once_flag once;
  std::call_once(once, [] { OutputDebugText(DescribeSendBatch(platform::ChooseSocketBatch())); });
}

}  // namespace

std::wstring DescribeSendBatch(const platform::SocketBatchChoice& choice) {
  if (choice.kind == platform::SOCKET_BATCH_URING) return SERVER_DEBUG_SEND_BATCH_URING;
  if (choice.forced) return SERVER_DEBUG_SEND_BATCH_FORCED;
  return FormatText(SERVER_DEBUG_SEND_BATCH_SINGLE, static_cast<unsigned>(choice.error.code()));
}

VRConnection::VRConnection() {
  recvBuffer.Prepare();
  sendBuffer.Prepare();
}

VRServerClient::VRServerClient() : connection(new (std::nothrow) VRConnection()) {}

VRServerClient::~VRServerClient() = default;

class VRServerSock::VRImpl {
 public:
  explicit VRImpl(VRServerSock& owner_) : owner(owner_) {
    listenSocket.nonBlocking = true;
    broadcastBuffer.Prepare();
  }

  void AcceptStep();
  // All slots taken: makes room for a waiting connection, if one may go.
  void ReclaimSlot();
  void IoStep();
  void BroadcastStep();
  void SweepStep();
  void CheckBacklog(VRServerClient& client);
  void Release(VRClientList::iterator at);
  // Queues the i-th client's send queue for the next flush (once per
  // flush; an empty queue makes no send, as Send of nothing makes no call).
  void QueueSend(size_t i);
  // Hands every queued send to the system, in list order, and takes their
  // results. Runs before any receive of the cycle, so every connection is
  // still written before it is read, and at the end of the broadcast step.
  void FlushSends();
  // One send per socket once the cycle's period has run out: see
  // sendDeadline.
  void FlushSendsInTime();
  void TakeSendResult(size_t k);

  VRSocket listenSocket;
  VRServerSock& owner;
  VRClientList clients;
  // The stop request, the cycle's wait and the watch on the listener in one
  // (one system call per cycle while no client is connected).
  platform::LoopWait quitEvent;
  // Made by Run on the loop's thread, which the ring belongs to.
  std::unique_ptr<platform::SocketBatch> sendBatch;
  std::array<bool, MAX_CLIENTS> sendQueued{};
  std::array<size_t, MAX_CLIENTS> sendOrder{};
  size_t sendCount = 0;
  std::array<platform::SocketSendOp, MAX_CLIENTS> sendOps{};
  // Where sends are made one by one and each costs much (Wine makes every
  // send several round trips to its server), sends of every connection in
  // every cycle would stretch the cycle far past its period and cut the
  // samples every client gets. Once the cycle's period has run out, a send
  // is put off: its bytes stay in their connection's queue, in order, and
  // go out with the next cycle's, so that every client still gets every
  // sample, several in one send. At least one send per flush is made, a
  // closing connection's always, and each flush starts where the last one
  // stopped, so that no connection waits for ever. One io_uring submission
  // sends everything at once and never puts a send off.
  Clock::time_point sendDeadline{};
  size_t sendRotation = 0;  // the list position the next flush starts at
  std::atomic<bool> moveRestOnEverySend{false};
  std::atomic<int> batched{-1};  // -1 until Run has made its batch
  std::atomic<uint64_t> systemCalls{0};
  // The read, write and except sets in one: entry i belongs to the i-th
  // client that has a socket.
  std::array<platform::SocketPollEntry, MAX_CLIENTS> ioSet{};
  std::array<int, MAX_CLIENTS> ioSetIndex{};
  VRStreamBuffer broadcastBuffer;
  std::atomic<int> listeningPort{0};
  std::atomic<uint64_t> cycles{0};
  std::atomic<uint32_t> loopThread{0};
};

void VRServerSock::VRImpl::ReclaimSlot() {
  // Looked for before the listener's report is taken: while nobody may
  // go, the report stays and the listener stays out of the wait, as it
  // does while the slots are full.
  const int victim = ReclaimCandidate(clients, platform::TickCount());
  if (victim < 0 || !quitEvent.ListenerReady()) return;
  VRServerClient& client = *clients[static_cast<size_t>(victim)];
  VRConnection& conn = *client.connection;
  // The sweep of this cycle closes it; the next cycle accepts the newcomer.
  conn.state = CONN_CLOSING;
  // The report was taken without an accept: watch the listener afresh, so
  // that the next wait notes the connection still waiting (on Windows the
  // listener's event is raised again only by a new selection or an accept).
  quitEvent.RearmListener();
  const FixedLogLine& line = SERVER_LOG_RECLAIM;
  if (VRLogBudgetAdmits(line, reinterpret_cast<uintptr_t>(&client))) {
    const uint32_t open = platform::TickCount() - conn.acceptTick;
    VRLog(line, FormatText(line.format, static_cast<unsigned>(MAX_CLIENTS), open));
  }
}

void VRServerSock::VRImpl::AcceptStep() {
  if (!listenSocket.HasHandle()) return;
  if (clients.size() >= MAX_CLIENTS) {
    ReclaimSlot();
    return;
  }
  // The wait has watched the listener.
  if (!quitEvent.ListenerReady()) return;

  VRSocket accepted;
  const bool took = listenSocket.Accept(accepted);
  // Another waiting connection is reported again at once, for the next
  // cycle: still one accept per cycle.
  quitEvent.RearmListener();
  if (!took) return;
  std::unique_ptr<VRServerClient> client = owner.CreateClient();
  if (!client || !client->connection) {
    // Nobody would ever read or close it: end the connection now instead of
    // leaving the peer waiting on a socket the loop does not watch.
    accepted.Close();
    return;
  }
  VRSocket& socket = client->connection->socket;
  socket.nonBlocking = accepted.nonBlocking;
  socket.handle = accepted.handle;
  socket.port = accepted.port;
  socket.host = accepted.host;
  client->connection->state = CONN_OPEN;
  client->connection->acceptTick = platform::TickCount();
  client->OnConnect();
  clients.push_back(std::move(client));
}

void VRServerSock::VRImpl::CheckBacklog(VRServerClient& client) {
  VRConnection& conn = *client.connection;
  if (conn.state == CONN_CLOSING || conn.sendBuffer.Size() <= SEND_BACKLOG_LIMIT) return;
  conn.state = CONN_CLOSING;
  const FixedLogLine& line = SERVER_LOG_SEND_BACKLOG;
  if (VRLogBudgetAdmits(line, reinterpret_cast<uintptr_t>(&client))) {
    VRLog(line, FormatText(line.format, SEND_BACKLOG_LIMIT, conn.sendBuffer.Size()));
  }
}

void VRServerSock::VRImpl::IoStep() {
  size_t watched = 0;
  for (size_t i = 0; i < clients.size(); ++i) {
    ioSetIndex[i] = -1;
    const VRSocket& socket = clients[i]->connection->socket;
    if (!socket.HasHandle() || watched >= ioSet.size()) continue;
    ioSet[watched].handle = socket.handle;
    ioSet[watched].wanted =
        platform::SOCKET_POLL_READ | platform::SOCKET_POLL_WRITE | platform::SOCKET_POLL_EXCEPT;
    ioSetIndex[i] = static_cast<int>(watched);
    ++watched;
  }
  // An empty set is nothing ready at once, as the poll's error would say
  // on a platform that refuses empty sets.
  int ready = watched == 0 ? 0 : platform::SocketPoll(ioSet.data(), watched, IO_POLL_MICROS, nullptr);
  if (ready > 0) {
    const size_t count = clients.size();
    for (size_t i = 0; i < count; ++i) {
      VRServerClient& client = *clients[i];
      VRConnection& conn = *client.connection;
      if (!conn.socket.HasHandle() || ioSetIndex[i] < 0) continue;
      const uint8_t flags = ioSet[static_cast<size_t>(ioSetIndex[i])].ready;
      if (flags & platform::SOCKET_POLL_EXCEPT) {
        conn.state = CONN_CLOSING;
        continue;
      }
      if ((flags & platform::SOCKET_POLL_WRITE) && conn.state == CONN_OPEN) {
        client.OnSend(conn.sendBuffer);
        QueueSend(i);
      }
      if (flags & platform::SOCKET_POLL_READ) {
        FlushSends();
        uint32_t got = 0;
        if (!conn.socket.Recv(conn.recvBuffer, &got) || got == 0) {
          // The sweep of this cycle closes it. The others lose nothing by
          // it: a peer that connects and closes in a loop would otherwise
          // take the cycle's broadcast from every client each time.
          conn.state = CONN_CLOSING;
          conn.peerGone = true;
          continue;
        }
        client.OnReceive(conn.recvBuffer);
      }
    }
    BroadcastStep();
  }
  owner.OnCycleEnd(clients);
}

void VRServerSock::VRImpl::QueueSend(size_t i) {
  VRConnection& conn = *clients[i]->connection;
  if (sendQueued[i] || !conn.socket.HasHandle() || conn.sendBuffer.Size() == 0) return;
  sendQueued[i] = true;
  sendOrder[sendCount++] = i;
}

void VRServerSock::VRImpl::FlushSends() {
  if (sendCount == 0) return;
  const bool oneByOne = !sendBatch->Batched();
  // The sends that may be put off go in list order, so that each flush can
  // start where the last one stopped.
  if (oneByOne) std::sort(sendOrder.begin(), sendOrder.begin() + static_cast<std::ptrdiff_t>(sendCount));
  for (size_t k = 0; k < sendCount; ++k) {
    VRConnection& conn = *clients[sendOrder[k]]->connection;
    sendOps[k].handle = conn.socket.handle;
    sendOps[k].data = conn.sendBuffer.DataAt(0);
    sendOps[k].n = conn.sendBuffer.Size();
  }
  if (oneByOne) {
    FlushSendsInTime();
    return;
  }
  sendBatch->Send(sendOps.data(), sendCount);
  for (size_t k = 0; k < sendCount; ++k) TakeSendResult(k);
  sendCount = 0;
}

void VRServerSock::VRImpl::FlushSendsInTime() {
  // In list order from the rotation's position on, wrapping round.
  size_t first = 0;
  while (first < sendCount && sendOrder[first] < sendRotation) ++first;
  bool sent = false;
  bool putOff = false;
  for (size_t n = 0; n < sendCount; ++n) {
    const size_t k = (first + n) % sendCount;
    const size_t i = sendOrder[k];
    const bool closing = clients[i]->connection->state == CONN_CLOSING;
    if (sent && !closing && Clock::now() >= sendDeadline) {
      // Its bytes wait in its queue; the next flush starts with it.
      if (!putOff) sendRotation = i;
      putOff = true;
      sendQueued[i] = false;
      continue;
    }
    sendBatch->Send(&sendOps[k], 1);
    TakeSendResult(k);
    sent = true;
  }
  if (!putOff) sendRotation = 0;
  sendCount = 0;
}

void VRServerSock::VRImpl::TakeSendResult(size_t k) {
  const size_t i = sendOrder[k];
  sendQueued[i] = false;
  VRServerClient& client = *clients[i];
  VRConnection& conn = *client.connection;
  if (moveRestOnEverySend.load(std::memory_order_relaxed) && sendOps[k].result > 0) {
    // The benchmark's comparison: what a send queue without a read
    // position costs.
    conn.sendBuffer.Consume(static_cast<uint32_t>(sendOps[k].result));
  } else {
    conn.socket.SendDone(conn.sendBuffer, sendOps[k].result, sendOps[k].error);
  }
  CheckBacklog(client);
}

void VRServerSock::VRImpl::BroadcastStep() {
  owner.OnBroadcast(broadcastBuffer);
  const uint32_t size = broadcastBuffer.Size();
  if (size != 0) {
    for (size_t i = 0; i < clients.size(); ++i) {
      VRConnection& conn = *clients[i]->connection;
      if (!conn.socket.HasHandle() || conn.peerGone) continue;
      // The copy goes behind whatever this connection still owes its peer,
      // so a frame cut short by a full socket is completed before the next
      // one. The connection's own bytes of this cycle and the copy go out
      // in one send.
      if (!conn.sendBuffer.Append(broadcastBuffer.DataAt(0), size)) {
        conn.state = CONN_CLOSING;
        continue;
      }
      QueueSend(i);
    }
  }
  FlushSends();
  if (size == 0) return;
  broadcastBuffer.Consume(size);
  broadcastBuffer.Shrink(0);
}

void VRServerSock::VRImpl::Release(VRClientList::iterator at) {
  VRServerClient& client = **at;
  client.connection->socket.Close();
  client.OnClose();
}

void VRServerSock::VRImpl::SweepStep() {
  for (auto it = clients.begin(); it != clients.end();) {
    if ((*it)->connection->state == CONN_CLOSING) {
      Release(it);
      it = clients.erase(it);
    } else {
      ++it;
    }
  }
}

int ReclaimCandidate(const VRClientList& clients, uint32_t now) {
  int chosen = -1;
  uint32_t longest = 0;
  for (size_t i = 0; i < clients.size(); ++i) {
    const VRConnection& conn = *clients[i]->connection;
    if (conn.state == CONN_CLOSING) return -1;
    if (conn.spoken) continue;
    const uint32_t open = now - conn.acceptTick;
    if (open < VRServerSock::RECLAIM_SILENT_MS || (chosen >= 0 && open <= longest)) continue;
    chosen = static_cast<int>(i);
    longest = open;
  }
  return chosen;
}

VRServerSock::VRServerSock() : impl(std::make_unique<VRImpl>(*this)) {}

VRServerSock::~VRServerSock() = default;

std::unique_ptr<VRServerClient> VRServerSock::CreateClient() { return nullptr; }

void VRServerSock::OnBroadcast(VRStreamBuffer& /*out*/) {}

void VRServerSock::OnCycleEnd(const VRClientList& /*clients*/) {}

void VRServerSock::SetPort(int32_t port) {
  impl->listenSocket.port = port;
  impl->listenSocket.host.clear();
}

void VRServerSock::Run() {
  VRLog(SERVER_LOG_START_BEGIN, SERVER_LOG_START_BEGIN.format);
  impl->loopThread.store(platform::CurrentThreadId(), std::memory_order_relaxed);
  platform::SetCurrentThreadTimerSlack(LOOP_TIMER_SLACK_NS);
  ReportSendBatchChoice();
  // Made here: the ring belongs to the thread that runs the loop.
  impl->sendBatch = std::make_unique<platform::SocketBatch>();
  impl->batched.store(impl->sendBatch->Batched(), std::memory_order_relaxed);

  VRSocket& listener = impl->listenSocket;
  listener.Create();
  listener.Bind();
  listener.Listen();
  if (listener.HasHandle()) {
    platform::SocketSetNoDelay(listener.handle, true, nullptr);
    impl->listeningPort.store(platform::SocketLocalPort(listener.handle), std::memory_order_release);
  }
  impl->quitEvent.WatchListener(listener.handle);

  // Cycles start on a fixed 1 ms grid, so the cycle's own work does not
  // stretch the period; a cycle that overran is followed at once, without
  // trying to catch up on the ticks it missed.
  Clock::time_point next = Clock::now() + CYCLE_PERIOD;
  for (;;) {
    if (impl->quitEvent.WaitUntil(next)) break;
    impl->cycles.fetch_add(1, std::memory_order_relaxed);
    next += CYCLE_PERIOD;
    Clock::time_point now = Clock::now();
    if (next < now) next = now;
    impl->sendDeadline = next;
    impl->AcceptStep();
    impl->IoStep();
    impl->SweepStep();
    impl->systemCalls.store(platform::SocketSystemCallsOfThisThread(), std::memory_order_relaxed);
  }
  VRLog(SERVER_LOG_START_END, SERVER_LOG_START_END.format);
}

void VRServerSock::RequestStop() {
  VRLog(SERVER_LOG_STOP_BEGIN, SERVER_LOG_STOP_BEGIN.format);
  impl->quitEvent.RequestStop();
}

void VRServerSock::CloseAll() {
  VRClientList& clients = impl->clients;
  while (!clients.empty()) {
    impl->Release(clients.begin());
    clients.erase(clients.begin());
  }
  impl->listenSocket.Close();
  impl->listeningPort.store(0, std::memory_order_release);
  VRLog(SERVER_LOG_STOP_END, SERVER_LOG_STOP_END.format);
}

int VRServerSock::ListeningPort() const { return impl->listeningPort.load(std::memory_order_acquire); }

uint64_t VRServerSock::CycleCount() const { return impl->cycles.load(std::memory_order_relaxed); }
uint32_t VRServerSock::LoopThreadId() const { return impl->loopThread.load(std::memory_order_relaxed); }

uint64_t VRServerSock::SystemCallCount() const { return impl->systemCalls.load(std::memory_order_relaxed); }

int VRServerSock::WaitSystemCalls() const { return impl->quitEvent.SystemCallsPerWait(); }

bool VRServerSock::SendsBatched() const {
  // Before Run has made its batch, the process-wide choice says what it
  // will be.
  const int batched = impl->batched.load(std::memory_order_relaxed);
  if (batched >= 0) return batched != 0;
  return platform::ChooseSocketBatch().kind == platform::SOCKET_BATCH_URING;
}

void VRServerSock::SetMoveRestOnEverySendForBench(bool on) {
  impl->moveRestOnEverySend.store(on, std::memory_order_relaxed);
}
