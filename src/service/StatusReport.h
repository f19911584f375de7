// StatusReport: the live status of the running service as the status file
// holds it (a small JSON object) and as the one-line summary that systemd
// shows (STATUS=). The numbers are gathered by StatusWriter; this file only
// lays them out, so that the layout is tested without a service.
//
// Threads: plain functions on a value; any thread.
#pragma once
#include <cstdint>
#include <map>
#include <string>

struct ServiceStatusSnapshot {
  std::string version;
  // The service's process is still there but serves nobody (its server
  // thread has died): readers must not take it for a running service.
  bool failed = false;
  uint32_t processId = 0;
  int64_t writtenUnixMs = 0;  // wall clock when taken: readers judge its age by it
  uint64_t uptimeSeconds = 0;
  uint32_t clients = 0;
  std::map<int32_t, uint32_t> clientsByType;
  // Over the last interval (about a second): loop cycles per second, and
  // the share of one processor the loop's thread used, in percent; -1 when
  // not measured yet (the first interval) or not to be had.
  double cyclesPerSecond = -1;
  double loopCpuPercent = -1;
  uint64_t pendingQueue = 0;
  uint64_t backupQueue = 0;
  uint64_t echoQueue = 0;
  uint64_t logQueue = 0;
  uint64_t logLinesSuppressed = 0;
  uint64_t logLinesDropped = 0;
  bool logWriterStopped = false;
  bool sensorBound = false;
  bool sensorStarted = false;
};

// The status file's text: one JSON object, a member per line, ending in a
// line feed. Member names are the STATUS_KEY_* constants below.
std::string StatusJson(const ServiceStatusSnapshot& status);
// A JSON string of `text`: quotes, backslashes and control characters
// escaped, every other byte as it is.
std::string JsonQuoted(const std::string& text);

// The summary for systemd, e.g. "64 clients, 1000 cycles/s, sensor on"
// ("failed, " first when the service serves nobody any more;
// "1 client"; "sensor off" when bound and stopped, "no sensor" when the
// library is not bound; cycles left out while not measured).
std::string StatusSummary(const ServiceStatusSnapshot& status);

// The status file in the service's runtime folder, and the temporary name
// it is written under before the rename.
inline constexpr const char* STATUS_FILE_NAME = "status.json";
inline constexpr const char* STATUS_TEMP_FILE_NAME = "status.json.new";
// A file not rewritten for this long belongs to a service that has gone
// (it is rewritten every STATUS_INTERVAL_MS and removed at an orderly stop).
inline constexpr uint32_t STATUS_INTERVAL_MS = 1000;
inline constexpr int64_t STATUS_STALE_AFTER_MS = 5000;

// Member names of the status file.
inline constexpr const char* STATUS_KEY_VERSION = "version";
inline constexpr const char* STATUS_KEY_PID = "pid";
inline constexpr const char* STATUS_KEY_STATE = "state";
inline constexpr const char* STATUS_KEY_WRITTEN = "writtenUnixMs";
inline constexpr const char* STATUS_KEY_UPTIME = "uptimeSeconds";
inline constexpr const char* STATUS_KEY_CLIENTS = "clients";
inline constexpr const char* STATUS_KEY_CLIENTS_BY_TYPE = "clientsByType";
inline constexpr const char* STATUS_KEY_CYCLES = "loopCyclesPerSecond";
inline constexpr const char* STATUS_KEY_CPU = "loopCpuPercent";
inline constexpr const char* STATUS_KEY_PENDING = "pendingQueue";
inline constexpr const char* STATUS_KEY_BACKUP = "backupQueue";
inline constexpr const char* STATUS_KEY_ECHO = "echoQueue";
inline constexpr const char* STATUS_KEY_LOG_QUEUE = "logQueue";
inline constexpr const char* STATUS_KEY_SUPPRESSED = "logLinesSuppressed";
inline constexpr const char* STATUS_KEY_DROPPED = "logLinesDropped";
inline constexpr const char* STATUS_KEY_WRITER_STOPPED = "logWriterStopped";
inline constexpr const char* STATUS_KEY_SENSOR_BOUND = "sensorBound";
inline constexpr const char* STATUS_KEY_SENSOR_STARTED = "sensorStarted";

// Values of STATUS_KEY_STATE.
inline constexpr const char* STATUS_STATE_RUNNING = "running";
inline constexpr const char* STATUS_STATE_FAILED = "failed";
