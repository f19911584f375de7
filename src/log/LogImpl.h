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

#include "log/LogFile.h"
#include "log/LogLevels.h"
#include "log/LogRecordPool.h"
#include "log/LogSettings.h"
#include "platform/Clock.h"

class VRThreadImpl;
namespace platform {
class Event;
}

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
  // lets the line through; false otherwise, and for a level outside 0..15
  // (which writes nothing). Copies both texts; never blocks on file work.
  // Any thread, concurrently with everything, Uninit included: a call that
  // answers true has its line written before Uninit returns.
  bool WriteLog(const std::wstring& source, unsigned line, const std::wstring& message, int level);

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

  // The writer thread's body; `context` is the writer. Writes queued
  // records in arrival order, a few at a time, until the thread's stop event
  // is set, then every record still queued. Ends at once with a "Parameter is null" debug
  // report when the writer has no queue event or no thread object. Runs on
  // the writer's VRThreadImpl only.
  static void WriterLoop(void* context);

 private:
  bool ReadSettings(const std::wstring& directory);
  // Formats a record and hands its text to the file; the caller gives it
  // back. Writer thread.
  void WriteRecord(LogRecord* record);
  // Writes a chain of records from the queue, then gives them all back.
  void WriteBatch(LogRecord* batch);
  void LeaveCall();
  void Release();

  LogRecordPool pool_;
  std::unique_ptr<LogSettings> settings_;
  std::wstring currentDate_;  // writer thread: date of the open file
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

// Where the settings and the log files lie, below the executable's folder.
inline constexpr const wchar_t* LOG_SETTINGS_FILE = L"etc/VRConfig.xml";
inline constexpr const wchar_t* LOG_FOLDER = L"Log";
