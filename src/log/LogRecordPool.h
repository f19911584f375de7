// LogRecord and LogRecordPool: the queued lines of the log writer and where
// they come from. A WriteLog call takes a record (a prepared one when there
// is one idle, else an extra one made on demand), fills it and queues it;
// the writer thread takes records off the queue in arrival order and gives
// them back. Taking, queueing and giving back allocate nothing as long as a
// prepared record is idle: the lists are linked through the records.
//
// Two locks: the pool lock guards the idle and extra lists, the queue lock
// the pending list. No operation holds both.
#pragma once
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "platform/Clock.h"

namespace platform {
class Event;
}

struct LogRecord {
  std::wstring source;   // caller's source file name
  uint32_t line = 0;     // caller's line number
  std::wstring message;
  int32_t level = 0;
  std::wstring time;     // "HH-MM-SS-mmm" of the WriteLog call
  std::wstring date;     // "YYYY-MM-DD" of the WriteLog call
  uint32_t threadId = 0; // kernel thread id of the caller

  // Sets date and time from one reading of the local clock.
  void Stamp(const platform::LocalTime& now);
  // Texts emptied, numbers zero. A text that grew unusually large gives its
  // memory back, so that an idle record does not hold it for ever.
  void Reset();

 private:
  friend class LogRecordPool;
  LogRecord* next = nullptr;      // pending or idle list
  LogRecord* extraPrev = nullptr; // extra list
  LogRecord* extraNext = nullptr;
  bool extra = false;             // made on demand, destroyed when given back
};

class LogRecordPool {
 public:
  LogRecordPool();
  ~LogRecordPool();  // releases every record
  LogRecordPool(const LogRecordPool&) = delete;
  LogRecordPool& operator=(const LogRecordPool&) = delete;

  // Makes `count` records and puts them all on the idle list, replacing
  // any earlier ones. False when the memory cannot be had (nothing is
  // prepared then). Not while other threads use the pool.
  bool Prepare(int32_t count);

  // An idle record, or a new extra record when none is idle; null only when
  // memory is exhausted. The caller owns it until Push or GiveBack. Any
  // thread.
  LogRecord* Take();

  // Resets the record and makes it available again: an extra record is
  // destroyed, a prepared one goes back to the idle list. Any thread.
  void GiveBack(LogRecord* record);

  // Appends a filled record to the pending list. Any thread.
  void Push(LogRecord* record);

  // The oldest pending record, or null. When there is none and
  // `resetWhenEmpty` is given, that event is reset before the queue lock is
  // released, so that a record pushed afterwards finds it reset and sets it
  // again. Writer thread.
  LogRecord* Pop(platform::Event* resetWhenEmpty = nullptr);

  // Destroys every record: pending ones (not written), idle, prepared and
  // extra. Only when no other thread uses the pool any more.
  void ReleaseAll();

  struct Stats {
    int32_t prepared = 0;   // records made by Prepare
    int32_t idle = 0;       // prepared records not in use
    int32_t extra = 0;      // extra records alive
    int64_t extraMade = 0;  // extra records made since Prepare
    int64_t pending = 0;    // records queued, not yet taken by the writer
  };
  // A snapshot, for tests and diagnostics. Any thread.
  Stats GetStats() const;

 private:
  mutable std::mutex poolLock_;   // guards idle_, extra list, counters below
  LogRecord* idle_ = nullptr;     // singly linked through next
  LogRecord* extraHead_ = nullptr;
  std::unique_ptr<LogRecord[]> preallocated_;
  int32_t preparedCount_ = 0;
  int32_t idleCount_ = 0;
  int32_t extraCount_ = 0;
  int64_t extraMade_ = 0;

  mutable std::mutex queueLock_;  // guards the pending list
  LogRecord* pendingHead_ = nullptr;
  LogRecord* pendingTail_ = nullptr;
  int64_t pendingCount_ = 0;
};
