#include "log/LogRecordPool.h"

#include <new>

#include "platform/Event.h"

namespace {

// Beyond this a text's memory is given back when the record is reset; the
// service's own messages stay well below it (FormatText cuts at 2048).
constexpr size_t RECORD_KEEP_CAPACITY = 4096;

void ClearText(std::wstring& text) {
  if (text.capacity() > RECORD_KEEP_CAPACITY) {
    std::wstring().swap(text);
  } else {
    text.clear();
  }
}

// Writes `value` as `width` zero-padded decimal digits at `out`.
void PutDigits(wchar_t* out, int value, int width) {
  if (value < 0) value = 0;
  for (int i = width - 1; i >= 0; --i) {
    out[i] = static_cast<wchar_t>(L'0' + value % 10);
    value /= 10;
  }
}

}  // namespace

void LogRecord::Stamp(const platform::LocalTime& now) {
  // The texts of GetLocalDateAndTime, without a printf per call: this runs
  // on every logging thread.
  PutDigits(&date[0], now.year, 4);
  date[4] = L'-';
  PutDigits(&date[5], now.month, 2);
  date[7] = L'-';
  PutDigits(&date[8], now.day, 2);
  dateLength = DATE_LENGTH;
  PutDigits(&time[0], now.hour, 2);
  time[2] = L'-';
  PutDigits(&time[3], now.minute, 2);
  time[5] = L'-';
  PutDigits(&time[6], now.second, 2);
  time[8] = L'-';
  PutDigits(&time[9], now.millisecond, 3);
  timeLength = TIME_LENGTH;
}

void LogRecord::Reset() {
  ClearText(source);
  ClearText(message);
  timeLength = 0;
  dateLength = 0;
  line = 0;
  level = 0;
  threadId = 0;
  next = nullptr;
}

LogRecordPool::LogRecordPool() = default;

LogRecordPool::~LogRecordPool() { ReleaseAll(); }

bool LogRecordPool::Prepare(int32_t count) {
  ReleaseAll();
  if (count <= 0) return true;
  std::unique_ptr<LogRecord[]> records(new (std::nothrow) LogRecord[static_cast<size_t>(count)]);
  if (!records) return false;
  std::lock_guard<std::mutex> guard(poolLock_);
  for (int32_t i = count - 1; i >= 0; --i) {
    records[i].next = idle_;
    idle_ = &records[i];
  }
  preallocated_ = std::move(records);
  preparedCount_ = count;
  idleCount_ = count;
  return true;
}

LogRecord* LogRecordPool::Take() {
  {
    std::lock_guard<std::mutex> guard(poolLock_);
    if (LogRecord* record = idle_) {
      idle_ = record->next;
      record->next = nullptr;
      --idleCount_;
      return record;
    }
    ++extraCount_;
    ++extraMade_;
  }
  // Made outside the lock: an allocation must not hold up other loggers.
  LogRecord* record = new (std::nothrow) LogRecord();
  if (record == nullptr) {
    std::lock_guard<std::mutex> guard(poolLock_);
    --extraCount_;
    --extraMade_;
    return nullptr;
  }
  record->extra = true;
  return record;
}

void LogRecordPool::GiveBack(LogRecord* record) {
  if (record == nullptr) return;
  record->next = nullptr;
  GiveBackSome(record, 1);
}

LogRecord* LogRecordPool::GiveBackSome(LogRecord* chain, int count) {
  // Records are cleared, and extra ones destroyed, outside the lock; under
  // it the prepared ones are spliced onto the idle list.
  LogRecord* prepared = nullptr;
  LogRecord* preparedTail = nullptr;
  int32_t preparedCount = 0;
  int64_t destroyed = 0;
  for (int i = 0; i < count && chain != nullptr; ++i) {
    LogRecord* record = chain;
    chain = chain->next;
    if (record->extra) {
      delete record;
      ++destroyed;
      continue;
    }
    record->Reset();
    record->next = prepared;
    prepared = record;
    if (preparedTail == nullptr) preparedTail = record;
    ++preparedCount;
  }
  std::lock_guard<std::mutex> guard(poolLock_);
  if (prepared != nullptr) {
    preparedTail->next = idle_;
    idle_ = prepared;
    idleCount_ += preparedCount;
  }
  extraCount_ -= destroyed;
  return chain;
}

void LogRecordPool::Push(LogRecord* record) {
  record->next = nullptr;
  std::lock_guard<std::mutex> guard(queueLock_);
  if (pendingTail_ != nullptr) {
    pendingTail_->next = record;
  } else {
    pendingHead_ = record;
  }
  pendingTail_ = record;
  ++pendingCount_;
}

LogRecord* LogRecordPool::PopAll(platform::Event* resetWhenEmpty) {
  std::lock_guard<std::mutex> guard(queueLock_);
  LogRecord* first = pendingHead_;
  if (first == nullptr) {
    if (resetWhenEmpty != nullptr) resetWhenEmpty->Reset();
    return nullptr;
  }
  pendingHead_ = nullptr;
  pendingTail_ = nullptr;
  pendingCount_ = 0;
  return first;
}

void LogRecordPool::ReleaseAll() {
  if (abandoned_.load(std::memory_order_acquire)) return;
  // Records still pending (a writer that ended early) are either prepared,
  // freed with the array, or extra, freed here.
  LogRecord* pending = nullptr;
  {
    std::lock_guard<std::mutex> guard(queueLock_);
    pending = pendingHead_;
    pendingHead_ = nullptr;
    pendingTail_ = nullptr;
    pendingCount_ = 0;
  }
  while (pending != nullptr) {
    LogRecord* next = pending->next;
    if (pending->extra) delete pending;
    pending = next;
  }
  std::unique_ptr<LogRecord[]> prepared;
  {
    std::lock_guard<std::mutex> guard(poolLock_);
    prepared = std::move(preallocated_);
    idle_ = nullptr;
    preparedCount_ = 0;
    idleCount_ = 0;
    extraCount_ = 0;
    extraMade_ = 0;
  }
}

LogRecordPool::Stats LogRecordPool::GetStats() const {
  Stats stats;
  {
    std::lock_guard<std::mutex> guard(poolLock_);
    stats.prepared = preparedCount_;
    stats.idle = idleCount_;
    stats.extra = extraCount_;
    stats.extraMade = extraMade_;
  }
  std::lock_guard<std::mutex> guard(queueLock_);
  stats.pending = pendingCount_;
  return stats;
}
