// StatusWriter: the live status of the running service. Once a second its
// thread gathers the numbers (clients by type, loop cycles per second and
// the loop thread's processor share over the last second, queue lengths,
// the log's losses, the sensor's state, uptime, version), rewrites the
// status file in the service's runtime folder (under a temporary name,
// then renamed over the old one, so that a reader never sees half a file)
// and hands the one-line summary to the service manager. The file is
// removed when the writer stops.
//
// How the loop is measured without costing it anything: the loop bumps its
// cycle counter (an atomic it keeps anyway) and the writer reads it; the
// loop thread's processor time is read by the writer from the thread's own
// clock; the clients are counted by the loop at the end of one cycle after
// each request (VRServerMgr::TakeCensus), so the loop takes no lock and
// makes no system call for the status.
//
// Threads: the service thread calls Start and Stop; the writer's own fenced
// thread does the rest; Sample may be called by tests on any thread while
// no writer thread runs.
#pragma once
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "service/StatusReport.h"

class VRServerMgr;
class VRThreadImpl;

class StatusWriter {
 public:
  using SummarySink = std::function<void(const std::string& summary)>;

  // sensorStarted: whether the service has the sensor started, kept by the
  // service and read here.
  StatusWriter(VRServerMgr& server, const std::atomic<bool>& sensorStarted);
  ~StatusWriter();  // stops
  StatusWriter(const StatusWriter&) = delete;
  StatusWriter& operator=(const StatusWriter&) = delete;

  // Starts the thread, which writes `folder`/status.json at once and then
  // every second, and gives each summary to `sink` (may be empty). False
  // when the thread cannot be started.
  bool Start(const std::string& folder, SummarySink sink);
  // Ends the thread and removes the status file; after a failure of the
  // service (`failed`), writes it once more, saying so, and leaves it for
  // `vrctl status`: the next start replaces it. Nothing when not started.
  void Stop(bool failed = false);

  // The numbers now; rates over the time since the previous call (-1 on the
  // first).
  ServiceStatusSnapshot Sample();

 private:
  static void Body(void* context);
  void WriteOnce();

  VRServerMgr& server;
  const std::atomic<bool>& sensorStarted;
  std::unique_ptr<VRThreadImpl> thread;
  std::string folder;
  SummarySink sink;
  std::chrono::steady_clock::time_point started;
  // The previous sample, for the rates.
  bool havePrevious = false;
  std::chrono::steady_clock::time_point previousTime;
  uint64_t previousCycles = 0;
  bool previousCpuValid = false;
  uint64_t previousCpuNs = 0;
};
