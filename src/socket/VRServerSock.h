// The TCP server of the client hub: listens on the loopback interface,
// accepts up to 64 connections and serves them all from one polling loop on
// its owner's thread. It knows nothing of frames: every connection is handed
// to a VRServerClient made by the owner's CreateClient, and the owner takes
// part in each cycle through OnBroadcast and OnCycleEnd.
//
// Threads: the loop's thread calls SetPort and Run (and with Run every hook
// and every client operation); another thread calls RequestStop, waits for
// the loop's thread to end, and then calls CloseAll.
#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/SocketBatch.h"
#include "socket/VRSocket.h"
#include "socket/VRStreamBuffer.h"

enum : int32_t {
  CONN_OPEN = 3,     // accepted; written to when writable
  CONN_CLOSING = 4,  // closed and released by the sweep of the current cycle
};

// One accepted connection. Bytes belong to their connection: what a client
// leaves in recvBuffer (the start of a frame whose rest has not arrived)
// reaches its next OnReceive, and what a send could not deliver stays in
// sendBuffer and goes out ahead of anything later, broadcasts included.
// Touched by the loop's thread only.
struct VRConnection {
  VRConnection();  // default socket, CONN_OPEN, both buffers prepared
  VRConnection(const VRConnection&) = delete;
  VRConnection& operator=(const VRConnection&) = delete;

  VRSocket socket;
  int32_t state = CONN_OPEN;  // anybody may set CONN_CLOSING
  VRStreamBuffer recvBuffer;
  VRStreamBuffer sendBuffer;
  // Tick of the accept. A connection that has never spoken (its client
  // sets `spoken` at the first whole message) may lose its slot to a
  // connection waiting at the listener once all slots are taken.
  uint32_t acceptTick = 0;
  bool spoken = false;
  // The receive saw the end of the stream or an error: nobody is left to
  // take a broadcast, so the cycle's broadcast passes it by.
  bool peerGone = false;
};

// Abstract base of the objects that stand for one connection each. The loop
// owns them; it deletes a client right after its OnClose. A client ends its
// connection by setting its state to CONN_CLOSING. All operations run on
// the loop's thread (OnClose also in CloseAll, after the loop has ended).
class VRServerClient {
 public:
  // Creates the connection; when that fails connection stays null and the
  // loop closes the accepted socket at once.
  VRServerClient();
  // Deletes the connection; does not close its socket.
  virtual ~VRServerClient();
  VRServerClient(const VRServerClient&) = delete;
  VRServerClient& operator=(const VRServerClient&) = delete;

  // Bytes have been appended to in (the connection's receive buffer); what
  // the client leaves there is kept for its next call.
  virtual void OnReceive(VRStreamBuffer& in) = 0;
  // The connection may be written; what the client appends to out (the
  // connection's send buffer) is sent right after the call.
  virtual void OnSend(VRStreamBuffer& out) = 0;
  // The connection has been accepted and set up.
  virtual void OnConnect() = 0;
  // The connection has been closed; the object is deleted right after.
  virtual void OnClose() = 0;

  std::unique_ptr<VRConnection> connection;
};

using VRClientList = std::vector<std::unique_ptr<VRServerClient>>;

class VRServerSock {
 public:
  // Listening socket non-blocking on port 8168, stop event unsignalled.
  VRServerSock();
  // Neither closes sockets nor calls OnClose: the owner calls CloseAll first.
  virtual ~VRServerSock();
  VRServerSock(const VRServerSock&) = delete;
  VRServerSock& operator=(const VRServerSock&) = delete;

  // Called once per accepted connection; ownership passes to the loop. The
  // base makes none (the connection is then closed at once).
  virtual std::unique_ptr<VRServerClient> CreateClient();
  // Whatever is appended to out is sent to every client. Runs only in
  // cycles in which some client socket was ready. The base does nothing.
  virtual void OnBroadcast(VRStreamBuffer& out);
  // End of every cycle that ran its I/O step to the end, with or without
  // clients. The base does nothing.
  virtual void OnCycleEnd(const VRClientList& clients);

  // Port of the listening socket (0: the system picks one); clears its
  // address text. Before Run, on the loop's thread.
  void SetPort(int32_t port);

  // Sets up the listening socket (failures are logged and leave a loop that
  // accepts nothing) and runs the loop until RequestStop. Each cycle waits
  // at most 1 ms for the stop, on a steady 1 ms cadence.
  void Run();

  // Asks the loop to end after its current cycle. Any thread; returns at
  // once.
  void RequestStop();

  // Closes and releases every connection (OnClose once each) and the
  // listening socket. Only after Run has returned.
  void CloseAll();

  // For tests and diagnostics, any thread: the port the listening socket is
  // bound to (0 while there is none), and the number of cycles begun.
  int ListeningPort() const;
  uint64_t CycleCount() const;
  // For the status report, any thread: the kernel thread id of the thread
  // that runs the loop (0 before Run), so that its processor time can be
  // read from outside without the loop paying for it.
  uint32_t LoopThreadId() const;
  // For the benchmarks, any thread: system calls of the socket layer made
  // by the loop's thread so far (updated at the end of every cycle), and
  // whether sends go out in one submission per step.
  uint64_t SystemCallCount() const;
  bool SendsBatched() const;
  // System calls of one cycle's wait for its deadline (1, or 2 where a
  // timer is set for it).
  int WaitSystemCalls() const;
  // For the benchmark that compares it: a send queue that moves its rest to
  // the front after every partial send instead of keeping a read position.
  void SetMoveRestOnEverySendForBench(bool on);

  static constexpr size_t MAX_CLIENTS = 64;
  // With every slot taken and a connection waiting, the connection open
  // longest without a whole message, and at least this long, is closed to
  // make room: long enough for any client to send its first message after
  // connecting (they do so at once), short enough that a newcomer is
  // served within a few seconds whoever holds the slots.
  static constexpr uint32_t RECLAIM_SILENT_MS = 2000;
  // A connection whose peer lets more than this pile up unsent is closed.
  static constexpr uint32_t SEND_BACKLOG_LIMIT = 4u << 20;

  class VRImpl;

 private:
  std::unique_ptr<VRImpl> impl;
};

// Which connection gives up its slot to a waiting one, at tick `now`: the
// one open longest (the first in the list among equals) that has never
// spoken and has been open RECLAIM_SILENT_MS or more. -1 when there is none,
// or when a connection is closing already (its slot frees in this cycle).
int ReclaimCandidate(const VRClientList& clients, uint32_t now);

// The debug report of the way the loops send (SERVER_DEBUG_SEND_BATCH_*),
// written once per process when the first loop starts.
std::wstring DescribeSendBatch(const platform::SocketBatchChoice& choice);
