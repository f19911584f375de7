/*
 * Samples the service at each interval on a thread of its own, writes the result to the status
 * file and hands a one-line summary to the sink. Body repeats WriteOnce, which takes its snapshot
 * from Sample. Sample keeps the counters of its previous call to turn running totals into rates;
 * it uses them without a lock, so Stop disposes of the thread before it calls WriteOnce itself.
 */
#include "service/StatusWriter.h"

#include "VRVersion.h"
#include "hub/VRServerMgr.h"
#include "hubrecord/VRMsgCenter.h"
#include "log/LogUtility.h"
#include "platform/Clock.h"
#include "platform/FileSystem.h"
#include "platform/ProcessId.h"
#include "platform/SafeIo.h"
#include "platform/ThreadUsage.h"
#include "sensor/VRSensorApi.h"
#include "thread/VRThreadImpl.h"

StatusWriter::StatusWriter(VRServerMgr& server_, const std::atomic<bool>& sensorStarted_)
    : server(server_), sensorStarted(sensorStarted_), started(std::chrono::steady_clock::now()) {}

StatusWriter::~StatusWriter() { Stop(); }

bool StatusWriter::Start(const std::string& folder_, SummarySink sink_) {
  if (thread) return true;
  folder = folder_;
  sink = std::move(sink_);
  started = std::chrono::steady_clock::now();
  // Drops the counters of an earlier run, so the first sample reports no rate instead of one
  // averaged over the pause.
  havePrevious = false;
  // Must be assigned before the thread starts, since Body reads this member to find its stop
  // event.
  thread = std::make_unique<VRThreadImpl>(&StatusWriter::Body, this);
  if (!thread->Start()) {
    // If the object stayed, a later Start would take the writer for running and answer true.
    thread.reset();
    return false;
  }
  return true;
}

void StatusWriter::Stop(bool failed) {
  if (!thread) return;
  thread->Stop();
  // With the pointer cleared, a further Stop returns at once; so the destructor does not remove
  // the file kept for a failed service.
  thread.reset();
  if (failed) {
    // One last write replaces the removal. The state in it comes from server.Failed(), not from
    // this argument.
    WriteOnce();
    return;
  }
  // A file left behind would tell readers of a service that has gone.
  const platform::FileHandle place = platform::OpenFolder(folder.c_str());
  if (place == platform::INVALID_FILE_HANDLE) return;
  platform::RemoveEntry(place, STATUS_FILE_NAME);
  platform::RemoveEntry(place, STATUS_TEMP_FILE_NAME);
  platform::CloseFile(place);
}

void StatusWriter::Body(void* context) {
  auto* self = static_cast<StatusWriter*>(context);
  platform::Event* stop = self->thread->StopEvent();
  do {
    // Writing comes before waiting, so the first file does not take an interval to appear. Without
    // a stop event the loop ends after one write instead of spinning.
    self->WriteOnce();
  } while (stop != nullptr && !stop->Wait(STATUS_INTERVAL_MS));
}

ServiceStatusSnapshot StatusWriter::Sample() {
  using namespace std::chrono;
  ServiceStatusSnapshot s;
  // Intervals are taken from the steady clock, which corrections of the wall clock do not move.
  const steady_clock::time_point now = steady_clock::now();
  s.version = VR_VERSION_TEXT;
  s.processId = platform::SelfProcessId();
  s.writtenUnixMs = platform::UnixTimeMsNow();
  s.uptimeSeconds = static_cast<uint64_t>(duration_cast<seconds>(now - started).count());

  const HubCensus census = server.TakeCensus();
  s.clients = census.clients;
  s.clientsByType = census.clientsByType;
  s.echoQueue = census.echoesQueued;

  const uint64_t cycles = server.CycleCount();
  uint64_t cpuNs = 0;
  const bool cpuValid = platform::ThreadCpuNanoseconds(server.LoopThreadId(), cpuNs);
  const double elapsedNs = static_cast<double>(duration_cast<nanoseconds>(now - previousTime).count());
  if (havePrevious && elapsedNs > 0) {
    // Divides by the time that really passed, not the nominal interval: 1002 cycles in
    // 1,002,000,000 ns give 1000 per second.
    s.cyclesPerSecond = static_cast<double>(cycles - previousCycles) * 1e9 / elapsedNs;
    // Both readings must be valid, and a smaller new one is skipped because the unsigned
    // difference would wrap to a huge number. 25,000,000 ns of processor time in 1,000,000,000 ns
    // give 2.5 percent.
    if (cpuValid && previousCpuValid && cpuNs >= previousCpuNs) {
      s.loopCpuPercent = static_cast<double>(cpuNs - previousCpuNs) * 100.0 / elapsedNs;
    }
  }
  havePrevious = true;
  previousTime = now;
  previousCycles = cycles;
  // Remembered with the value, so that a failed reading is not used as the base of the next
  // difference.
  previousCpuValid = cpuValid;
  previousCpuNs = cpuNs;

  VRMsgCenter& center = VRMsgCenter::Instance();
  s.pendingQueue = center.PendingCount();
  s.backupQueue = center.BackupCount();
  const VRLogCounters log = GetLogCounters();
  s.logQueue = log.recordsQueued;
  s.logLinesSuppressed = log.linesSuppressed;
  s.logLinesDropped = log.recordsDropped;
  s.logWriterStopped = log.writerStopped;
  s.sensorBound = VRSensorApi::Instance().IsLoaded();
  s.sensorStarted = s.sensorBound && sensorStarted.load(std::memory_order_relaxed);
  s.failed = server.Failed();
  return s;
}

void StatusWriter::WriteOnce() {
  const ServiceStatusSnapshot s = Sample();
  // Through the folder itself (a link put in its place is refused): the
  // file is written beside its name and renamed over it in one step.
  const platform::FileHandle place = platform::OpenFolder(folder.c_str());
  if (place != platform::INVALID_FILE_HANDLE) {
    platform::ReplaceFileIn(place, STATUS_FILE_NAME, STATUS_TEMP_FILE_NAME, StatusJson(s));
    platform::CloseFile(place);
  }
  // Sent even when the folder could not be opened, so the summary does not depend on the file.
  if (sink) sink(StatusSummary(s));
}
