// CLogImpl: the asynchronous log writer behind the facade. A WriteLog call
// only stamps a record and queues it; one writer thread (a fenced
// VRThreadImpl) formats the records in arrival order and appends them to
// Log/<executable>/YYYY-MM-DD.log beside the executable, choosing the file
// by each record's own date. Levels and the number of records prepared in
// advance come from etc/VRConfig.xml beside the executable.
//
// Until Init succeeds, and after Uninit, WriteLog writes nothing and
// answers false.
#pragma once
#include <atomic>
#include <memory>
#include <string>

#include "log/LogBudget.h"
#include "log/LogFile.h"
#include "log/LogRecordPool.h"
#include "log/LogSettings.h"
#include "logfacade/LogLevels.h"
#include "platform/Clock.h"
#include "platform/PathSeparator.h"

class VRThreadImpl;
namespace platform {
class Event;
}

// What the log has lost so far, for status reports (GetLogCounters of
// log/LogUtility.h).
struct VRLogCounters {
  uint64_t linesSuppressed = 0;  // kept back by the budget (summarised)
  uint64_t recordsDropped = 0;   // refused because the writer's queue was full
  bool writerStopped = false;    // the writer thread ended by a fault
  uint64_t recordsQueued = 0;    // accepted and not yet written
};

class CLogImpl {
 public:
  CLogImpl();
  // Shuts a writer that is still initialised down first (its queue written
  // out), so that a process that ends without Uninit neither loses queued
  // lines nor destroys the writer under its running thread.
  virtual ~CLogImpl();
  CLogImpl(const CLogImpl&) = delete;
  CLogImpl& operator=(const CLogImpl&) = delete;

  // Reads the settings and starts the writer thread. True when the writer
  // is initialised (at once when it already was). False, with nothing
  // started, when the module directory is unknown, the settings name no
  // well-formed level, or the queue event, the prepared records or the
  // thread cannot be made. The service's start sequence; not concurrently
  // with Init or Uninit.
  bool Init();

  // Turns later WriteLog calls away, waits for the calls already accepted,
  // writes every queued record, ends the writer thread and releases the
  // records. Always true. The service's stop sequence; not concurrently with
  // Init or Uninit, and never from the writer thread.
  bool Uninit();

  // Queues one line: source file name, line number, message, level 0..15.
  // True when the writer is initialised, whether or not the level filter
  // lets the line through; false otherwise, for a level outside 0..15
  // (which writes nothing), when the queue is full (LOG_QUEUE_MAX_RECORDS
  // records or LOG_QUEUE_MAX_BYTES of text: the line is dropped and counted,
  // and one line says how many once there is room again), and once the
  // writer thread has ended by a fault. Copies both texts; never blocks on
  // file work. Any thread, concurrently with everything, Uninit included: a
  // call that answers true has its line written before Uninit returns.
  bool WriteLog(const std::wstring& source, unsigned line, const std::wstring& message, int level);

  // The log budget (log/LogBudget.h) of this writer: counts one line of
  // (source, line, key) and answers whether it may be written. The summary
  // of what it holds back is written by the writer thread. `source` must be
  // a constant. Any thread; whether or not the writer is initialised.
  bool AdmitBudgeted(const wchar_t* source, unsigned line, uint64_t key, int level);

  // Lines suppressed by the budget, records dropped for a full queue, and
  // whether the writer thread has ended by a fault. Any thread.
  VRLogCounters Counters() const;

  // Adds the levels of a list "level,switch;..." to the writer's settings
  // (see LogSettings::GetLogLevel). False when no item is well formed or
  // there are no settings yet (before Init).
  bool GetLogLevel(const std::wstring& text);

  bool IsInitialised() const { return initialised_.load(std::memory_order_acquire); }

  // The settings read by the last Init (level mask 0 and no records before
  // it). Not concurrently with Init.
  LogSettings Settings() const;
  // The record pool's counters. Any thread.
  LogRecordPool::Stats PoolStats() const { return pool_.GetStats(); }

  // Test seam: the folder that stands for the executable's folder
  // (settings under etc/, log files under Log/); an empty text stands for
  // a module directory that cannot be found. Call before Init.
  void SetModuleDirectoryForTest(const std::wstring& directory);
  // Test seam: the local clock that stamps records; null restores the
  // system's. Call before Init.
  using LocalClock = platform::LocalTime (*)();
  void SetClockForTest(LocalClock clock);
  // Test seam: the writer thread's body fails (throws) at its next wake-up,
  // as a fault of the writer would end it.
  void FailWriterForTest();
  // Test seam: while held, the writer thread takes nothing off its queue
  // (a stop request still ends the hold), so that a test can fill it.
  void HoldWriterForTest(bool hold) { holdForTest_.store(hold); }
  // Test seam: the budget forgets what it counted (a test that floods one
  // source line leaves the next test a fresh second).
  void ClearBudgetForTest() {
    budget_.Clear();
    shared_.Clear();
    dayStamp_.store(0);
  }
  // Test seam: the limits of the budget all peer-caused lines share (a test
  // of the per-line budget opens them wide).
  void SetSharedBudgetForTest(uint32_t perSecond, uint32_t perDay) { shared_.SetLimits(perSecond, perDay); }

  // The writer thread's body; `context` is the writer. Writes queued
  // records in arrival order, a few at a time, until the thread's stop event
  // is set, then every record still queued. Ends at once with a "Parameter is null" debug
  // report when the writer has no queue event or no thread object. Runs on
  // the writer's VRThreadImpl only.
  static void WriterLoop(void* context);

 private:
  bool Start();  // Init's work; may throw on exhausted memory
  bool ReadSettings(const std::wstring& directory);
  // Formats a record and hands its text to the file; the caller gives it
  // back. Writer thread.
  void WriteRecord(LogRecord* record);
  // Deletes the daily files that KeepDays lets go, once per new date of
  // the open file (the first of a run included). Writer thread.
  void PruneOldLogs();
  // Writes a chain of records from the queue, then gives them all back.
  void WriteBatch(LogRecord* batch);
  void Release();
  // Takes a record, fills it and queues it, within the queue's bounds; the
  // caller has checked the writer's state. False when the queue is full
  // (counted as a drop when countDrop).
  bool Enqueue(const std::wstring& source, unsigned line, const std::wstring& message, int level, bool countDrop);
  bool ReserveQueue(uint64_t bytes);
  void ReleaseQueue(uint64_t records, uint64_t bytes);
  // Writer thread: queues the budget's summaries that are due (all of them
  // when `all`), and the count of dropped lines once there is room again.
  void WriteSummaries(bool all);
  void ReportDrops();
  // Queues one line of the writer's own, if its level is on.
  void EnqueueOwn(const wchar_t* source, unsigned line, const std::wstring& message, int level);
  // The log's date (YYYYMMDD) for the shared budget, read from the log's
  // clock at most once a second of ticks.
  uint32_t LogDay(uint32_t now);
  // Runs f while counted as a call in flight, so that Uninit waits for it;
  // false without running it when the writer is not initialised.
  template <typename F>
  bool WhileInFlight(F f);
  static void OnWriterFailed(void* context);

  LogRecordPool pool_;
  std::unique_ptr<LogSettings> settings_;
  std::wstring currentDate_;  // writer thread: date of the open file
  std::wstring prunedDate_;   // writer thread: latest date retention ran for
  std::wstring logRoot_;
  std::wstring moduleName_;
  alignas(64) std::atomic<bool> initialised_{false};
  std::unique_ptr<LogFile> file_;
  std::unique_ptr<platform::Event> queueEvent_;
  std::unique_ptr<VRThreadImpl> thread_;

  // WriteLog calls that got past the first look at initialised_, counted
  // in one of several slots chosen by the caller's thread, so that loggers
  // on different threads do not fight over one cache line. Uninit waits
  // until every slot is empty before it drains the queue.
  struct alignas(64) InFlightSlot {
    std::atomic<int32_t> count{0};
  };
  static constexpr uint32_t IN_FLIGHT_SLOTS = 16;
  InFlightSlot inFlight_[IN_FLIGHT_SLOTS];
  std::wstring output_;  // writer thread: the text of one record

  LogBudget budget_;
  LogSharedBudget shared_;
  // LogDay's last reading: the tick it was made at and the date (0: none).
  std::atomic<uint32_t> dayTick_{0};
  std::atomic<uint32_t> dayStamp_{0};
  // Records accepted and not yet given back by the writer, and their text.
  std::atomic<uint64_t> queuedRecords_{0};
  std::atomic<uint64_t> queuedBytes_{0};
  std::atomic<uint64_t> droppedTotal_{0};
  std::atomic<uint32_t> droppedUnreported_{0};
  // Set on the writer thread once the fence has caught its failure: no
  // record is queued any more, and the pool (whose locks the failed thread
  // may hold) is left alone.
  std::atomic<bool> writerFailed_{false};
  std::atomic<bool> failureReported_{false};
  std::atomic<bool> failForTest_{false};
  std::atomic<bool> holdForTest_{false};

  bool hasModuleDirectoryForTest_ = false;
  std::wstring moduleDirectoryForTest_;
  LocalClock clock_ = nullptr;
};

// Debug channel reports of the log writer: source, lines and formats.
inline constexpr const wchar_t* LOG_DEBUG_SOURCE = L"Src\\Log\\LogImpl";
inline constexpr const wchar_t* LOG_FMT_ERROR = L"File:%s,Line:%u,Error:%s";
inline constexpr unsigned LOG_LINE_PARAMETER_EMPTY = 94;
inline constexpr const wchar_t* LOG_TEXT_PARAMETER_EMPTY = L"Parameter is empty";
inline constexpr unsigned LOG_LINE_GET_LOG_LEVEL = 127;
inline constexpr const wchar_t* LOG_TEXT_GET_LOG_LEVEL = L"Failed to GetLogLevel";
inline constexpr unsigned LOG_LINE_PARAMETER_NULL = 268;
inline constexpr const wchar_t* LOG_TEXT_PARAMETER_NULL = L"Parameter is null";
inline constexpr unsigned LOG_LINE_CREATE_FILE = 353;
inline constexpr const wchar_t* LOG_FMT_CREATE_FILE = L"File:%s,Line:%u,Failed to CreateFile:file:%s,error:%u";

// The writer ended by a fault: one debug report; the service runs on
// without a log (a restart is not safe: the failed thread may have left the
// queue's locks held).
inline constexpr unsigned LOG_LINE_WRITER_STOPPED = 272;
inline constexpr const wchar_t* LOG_TEXT_WRITER_STOPPED = L"Log writer stopped after a failure; later log lines are not written";

// The writer's queue is bounded: beyond this many records, or this much
// text (bytes of the queued records' source and message), a new line is
// dropped and counted. The record bound holds a second of the heaviest
// flood that gets past the budget many times over; the text bound keeps a
// queue of long lines within 64 MiB.
inline constexpr uint64_t LOG_QUEUE_MAX_RECORDS = 65536;
inline constexpr uint64_t LOG_QUEUE_MAX_BYTES = 64ull << 20;
// Once there is room again: how many lines were dropped, as a log line of
// its own.
inline constexpr FixedLogLine LOG_DROPPED{L"Src\\Log\\LogImpl", 236, LOG_WARNING, L"%u log lines dropped"};

// Where the settings and the log files lie, below the executable's folder.
inline constexpr const wchar_t* LOG_SETTINGS_FILE = L"etc" VR_PATH_SEPARATOR L"VRConfig.xml";
inline constexpr const wchar_t* LOG_FOLDER = L"Log";
