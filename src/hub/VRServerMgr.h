// VRServerMgr: the data server, which turns the listening server into the
// service's client hub. It makes a VRRemotSocket for every accepted
// connection, fills the broadcast buffer of every cycle (a gyro sample, at
// most one helmet event, up to 99 records for all clients), and at each
// cycle's end reports the client count to the sensor library and moves one
// pending record whose addressee is not connected into the backup queue. It
// owns the server thread and the queue of helmet events the sensor reports,
// and (through sharedMem) the service's registration in the shared store.
//
// Threads: the service thread calls Start and Stop; the server thread runs
// the loop and with it CreateClient, OnBroadcast and OnCycleEnd; the sensor
// library's threads call HelmetCallback; the status writer calls TakeCensus.
// eventLock, clientCountLock and censusLock are never held together, nor
// with a message center lock.
#pragma once
#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "shm/VRSharedMemArray.h"
#include "socket/VRServerSock.h"
#include "thread/VRThreadImpl.h"

// The connected clients as the loop saw them at the end of one cycle.
struct HubCensus {
  uint32_t clients = 0;
  std::map<int32_t, uint32_t> clientsByType;  // CLIENT_NONE: no record sent yet
  uint64_t echoesQueued = 0;                  // over every connection
};

class VRServerMgr : public VRServerSock {
 public:
  // Opens the shared store and registers the service in it (sharedMem);
  // no thread yet.
  VRServerMgr();
  // Stops a server still running (the owner normally calls Stop() first),
  // then unregisters from the shared store.
  ~VRServerMgr() override;

  // Registers HelmetCallback with the sensor library (when bound) and, the
  // first time, starts the server thread. Service thread.
  void Start();
  // Refuses further helmet events, ends the loop, joins the server thread,
  // then closes every connection and the listening socket (these three only
  // when started). Service thread.
  void Stop();

  // A new VRRemotSocket, or null when it cannot be allocated.
  std::unique_ptr<VRServerClient> CreateClient() override;
  // Gyro sample, at most one helmet event, up to 99 records for all.
  void OnBroadcast(VRStreamBuffer& out) override;
  // Client count to the sensor; purge or move one record to the backup.
  void OnCycleEnd(const VRClientList& clients) override;

  // The sensor library's helmet event callback: context is the data server.
  // Events after Stop are ignored. Any thread. Answers true.
  static bool HelmetCallback(int32_t eventCode, void* context);
  // The server thread's body: reads "ServerLocal/Port", sets it and runs the
  // loop until Stop.
  static void ServerThreadProc(void* server);

  // "ServerLocal/Port" read as the C library reads a decimal integer:
  // leading white space and a sign accepted, digits up to the first other
  // character, 0 without a number.
  static int32_t PortFromSetting(const std::wstring& value);

  // The census the loop made at the end of the first cycle after the
  // previous call, and a request for the next one: the loop counts its
  // clients only when asked (once a second by the status writer), so a
  // cycle pays one relaxed load for it. Any thread.
  HubCensus TakeCensus();

  // For tests and diagnostics, any thread.
  size_t HelmetEventCount();
  bool IsStarted() const { return started; }

  // Whether the server thread ended by a fault (its fence caught one): the
  // loop is gone and nobody is served any more. Any thread.
  bool Failed() const { return serverFailed.load(std::memory_order_acquire); }
  // Set when the server thread has ended, by a fault or by Stop; null before
  // Start. Valid until the data server is destroyed. Service thread.
  platform::Event* ThreadEnded() const;
  // After a fault: waits up to timeoutMs until the thread has written the
  // fault's dump and log line; true when it has. Service thread.
  bool WaitFailureReported(uint32_t timeoutMs) const;

  static constexpr const wchar_t* PORT_SETTING = L"ServerLocal/Port";
  // Records for all clients sent in one broadcast at most.
  static constexpr int BROADCAST_RECORD_LIMIT = 99;

 private:
  // The server thread's failure hook: only marks the failure (the thread may
  // have faulted holding any lock).
  static void OnServerThreadFailed(void* server);
  // Tells the service manager's watchdog that the loop still cycles, at a
  // quarter of its interval; one clock read a cycle otherwise.
  void FeedWatchdog();

  std::unique_ptr<VRThreadImpl> serverThread;
  bool started = false;
  std::atomic<bool> serverFailed{false};
  // Set at Start, used by the server thread only.
  uint64_t watchdogIntervalMicros = 0;
  std::chrono::steady_clock::time_point nextWatchdogFeed;
  std::mutex clientCountLock;
  std::mutex eventLock;
  std::deque<int32_t> helmetEvents;
  // Cleared by Stop (and set again by Start), under eventLock: whether
  // HelmetCallback still queues events.
  bool helmetOpen = true;
  VRSharedMemArray sharedMem;
  std::atomic<bool> censusWanted{true};
  std::mutex censusLock;
  HubCensus census;
};
