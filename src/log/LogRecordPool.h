// LogRecord and LogRecordPool: the queued lines of the log writer and where
// they come from. A WriteLog call takes a record (a prepared one when one is
// idle, else an extra one made on demand), fills it and queues it; the
// writer thread takes records off the queue in arrival order and gives them
// back: a prepared record becomes idle again, an extra one is destroyed.
// Taking, queueing and giving back allocate nothing while a prepared record
// is idle: the lists are linked through the records.
//
// Two locks: the pool lock guards the idle list and the counters, the queue
// lock the pending list. No operation holds both.
#pragma once
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "platform/Clock.h"

namespace platform {
class Event;
}

struct LogRecord {
  std::wstring source;   // caller's source file name
  uint32_t line = 0;     // caller's line number
  std::wstring message;
  int32_t level = 0;
  uint32_t threadId = 0; // kernel thread id of the caller

  // "HH-MM-SS-mmm" and "YYYY-MM-DD" of the WriteLog call; fixed-size, so
  // that stamping never allocates.
  static constexpr size_t TIME_LENGTH = 12;
  static constexpr size_t DATE_LENGTH = 10;
  std::wstring_view Time() const { return {time, timeLength}; }
  std::wstring_view Date() const { return {date, dateLength}; }

  // Sets date and time from one reading of the local clock.
  void Stamp(const platform::LocalTime& now);
  // Texts emptied, numbers zero. A text that grew unusually large gives its
  // memory back, so that an idle record does not hold it for ever.
  void Reset();

 private:
  friend class LogRecordPool;
  wchar_t time[TIME_LENGTH] = {};
  wchar_t date[DATE_LENGTH] = {};
  uint8_t timeLength = 0;
  uint8_t dateLength = 0;
  bool extra = false;         // made on demand, destroyed when given back
  LogRecord* next = nullptr;  // pending, idle or batch chain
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

  // Every pending record, oldest first, chained through Next(); the pending
  // list is empty afterwards. When there is none and `resetWhenEmpty` is
  // given, that event is reset before the queue lock is released, so that a
  // record pushed afterwards finds it reset and sets it again. One short
  // lock for the lot. Writer thread.
  LogRecord* PopAll(platform::Event* resetWhenEmpty = nullptr);
  static LogRecord* Next(const LogRecord* record) { return record->next; }

  // GiveBack for the first `count` records of a chain (all of them when it
  // is shorter), with one lock; answers the rest of the chain. Writer
  // thread.
  LogRecord* GiveBackSome(LogRecord* chain, int count);

  // Destroys every record: pending ones (not written), idle, prepared and
  // extra. Only when no other thread uses the pool any more; a record that
  // a caller still holds is not known to the pool.
  void ReleaseAll();

  // After the writer thread failed: its locks may be held for ever, so
  // ReleaseAll (and the destructor) leave every record as it is. Any thread.
  void Abandon() { abandoned_.store(true, std::memory_order_release); }

  struct Stats {
    int32_t prepared = 0;   // records made by Prepare
    int32_t idle = 0;       // prepared records not in use
    int64_t extra = 0;      // extra records alive
    int64_t extraMade = 0;  // extra records made since Prepare
    int64_t pending = 0;    // records queued, not yet taken by the writer
  };
  // A snapshot, for tests and diagnostics. Any thread.
  Stats GetStats() const;

 private:
  std::atomic<bool> abandoned_{false};
  mutable std::mutex poolLock_;  // guards idle_ and the counters below
  LogRecord* idle_ = nullptr;
  std::unique_ptr<LogRecord[]> preallocated_;
  int32_t preparedCount_ = 0;
  int32_t idleCount_ = 0;
  int64_t extraCount_ = 0;
  int64_t extraMade_ = 0;

  mutable std::mutex queueLock_;  // guards the pending list
  LogRecord* pendingHead_ = nullptr;
  LogRecord* pendingTail_ = nullptr;
  int64_t pendingCount_ = 0;
};
