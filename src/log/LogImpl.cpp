#include "log/LogImpl.h"

#include <algorithm>
#include <chrono>
#include <new>
#include <stdexcept>
#include <thread>

#include "log/LogRetention.h"
#include "logfacade/LogFacade.h"
#include "platform/Event.h"
#include "platform/Text.h"
#include "thread/VRThreadImpl.h"
#include "util/DebugOutput.h"
#include "util/Directories.h"
#include "util/FormatText.h"
#include "util/Paths.h"

namespace {

// The writer takes every queued record with one trip through the queue
// lock, and gives them back this many at a time with one trip through the
// pool lock, instead of a trip through each lock per line.
constexpr int WRITER_GIVE_BACK = 32;
// How long the writer stays awake after it has run out of records before
// it resets the queue event and sleeps: while lines keep coming closer than
// this, no logger finds the event reset, so none pays a system call to set
// it or is preempted by the writer's wake-up.
constexpr uint32_t WRITER_GRACE_MS = 1;

// Decimal digits of an unsigned number appended to a wide text.
void AppendNumber(std::wstring& out, uint32_t value) {
  wchar_t digits[10];
  int n = 0;
  do {
    digits[n++] = static_cast<wchar_t>(L'0' + value % 10);
    value /= 10;
  } while (value != 0);
  while (n > 0) out.push_back(digits[--n]);
}

// What a record's texts count against the queue's text bound.
uint64_t TextBytes(const std::wstring& source, const std::wstring& message) {
  return (uint64_t{source.size()} + message.size()) * sizeof(wchar_t);
}

// Keeps a WriteLog call counted as in flight until it returns. Its
// leaving wakes nobody: Uninit looks at the counts until they are empty
// (see there), so the decrement is the call's last touch of the writer.
class CallGuard {
 public:
  explicit CallGuard(std::atomic<int32_t>& count) : count_(count) {}
  ~CallGuard() { count_.fetch_sub(1); }
  CallGuard(const CallGuard&) = delete;
  CallGuard& operator=(const CallGuard&) = delete;

 private:
  std::atomic<int32_t>& count_;
};

}  // namespace

CLogImpl::CLogImpl() = default;

CLogImpl::~CLogImpl() {
  Uninit();
  // The file is closed after the thread that writes it has ended.
  file_.reset();
  queueEvent_.reset();
}

void CLogImpl::SetModuleDirectoryForTest(const std::wstring& directory) {
  hasModuleDirectoryForTest_ = true;
  moduleDirectoryForTest_ = directory;
}

void CLogImpl::SetClockForTest(LocalClock clock) { clock_ = clock; }

LogSettings CLogImpl::Settings() const { return settings_ ? *settings_ : LogSettings(); }

bool CLogImpl::GetLogLevel(const std::wstring& text) { return settings_ && settings_->GetLogLevel(text); }

bool CLogImpl::ReadSettings(const std::wstring& directory) {
  settings_.reset(new (std::nothrow) LogSettings());
  if (!settings_) return false;
  if (!settings_->ReadFile(JoinPath(directory, LOG_SETTINGS_FILE))) {
    OutputDebugFormat(LOG_FMT_ERROR, LOG_DEBUG_SOURCE, LOG_LINE_GET_LOG_LEVEL, LOG_TEXT_GET_LOG_LEVEL);
    return false;
  }
  return true;
}

bool CLogImpl::Init() {
  if (IsInitialised()) return true;
  try {
    return Start();
  } catch (...) {  // out of memory while reading the settings or starting
    Release();
    return false;
  }
}

bool CLogImpl::Start() {
  std::wstring directory = hasModuleDirectoryForTest_ ? moduleDirectoryForTest_ : GetModuleDirectory();
  if (directory.empty()) {
    OutputDebugFormat(LOG_FMT_ERROR, LOG_DEBUG_SOURCE, LOG_LINE_PARAMETER_EMPTY, LOG_TEXT_PARAMETER_EMPTY);
    return false;
  }
  if (!ReadSettings(directory)) return false;

  logRoot_ = JoinPath(directory, LOG_FOLDER);
  moduleName_ = GetCodeModuleFileName();
  // A fresh start opens its file afresh (with its date line), whatever an
  // earlier run of this writer had open.
  currentDate_.clear();
  prunedDate_.clear();
  queuedRecords_.store(0);
  queuedBytes_.store(0);
  // Lines held back while no writer ran would not have been written anyway:
  // a summary of them would count lines this run never refused.
  budget_.Clear();
  shared_.Clear();
  file_.reset(new (std::nothrow) LogFile());
  queueEvent_.reset(new (std::nothrow) platform::Event(true, false));
  if (!file_ || !queueEvent_ || !queueEvent_->Valid() || !pool_.Prepare(settings_->idleCount)) {
    Release();
    return false;
  }
  thread_.reset(new (std::nothrow) VRThreadImpl(&CLogImpl::WriterLoop, this));
  if (thread_) thread_->SetFailureHook(&CLogImpl::OnWriterFailed);
  // Without its thread the writer would accept lines and keep them queued
  // for ever; better to refuse them.
  if (!thread_ || !thread_->Start()) {
    Release();
    return false;
  }
  initialised_.store(true);
  return true;
}

void CLogImpl::Release() {
  thread_.reset();
  pool_.ReleaseAll();
  queueEvent_.reset();
}

bool CLogImpl::Uninit() {
  initialised_.store(false);
  // A call that saw the writer initialised is either still to queue its
  // record or has done so; wait for all of them, so that the drain below
  // sees every accepted record and nothing is queued after it.
  // The wait looks again and again rather than sleeping until the last call
  // wakes it: std::atomic::wait of libstdc++ 12 on a system without a futex
  // (the Windows build) loses a notify that falls between the waiter's last
  // look and its sleep, and Uninit then waited for ever. A call in flight
  // only queues one record, so the wait is short; a long one (a clock that
  // stalls) costs a look per millisecond.
  for (InFlightSlot& slot : inFlight_) {
    for (int spins = 0; slot.count.load() != 0; ++spins) {
      if (spins < 64) {
        std::this_thread::yield();
      } else {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      }
    }
  }
  if (thread_) {
    thread_->Stop();
    thread_.reset();
  }
  // After a failed writer the pool is abandoned: its records are left to
  // the end of the process (ReleaseAll does nothing then).
  pool_.ReleaseAll();
  return true;
}

template <typename F>
bool CLogImpl::WhileInFlight(F f) {
  if (!initialised_.load(std::memory_order_acquire)) return false;
  // Counted before the second look, which Uninit's clearing of the flag
  // orders against: either this call sees the flag cleared, or Uninit sees
  // it counted and waits for it.
  std::atomic<int32_t>& slot = inFlight_[platform::CurrentThreadId() % IN_FLIGHT_SLOTS].count;
  slot.fetch_add(1);
  CallGuard guard(slot);
  if (!initialised_.load()) return false;
  return f();
}

bool CLogImpl::WriteLog(const std::wstring& source, unsigned line, const std::wstring& message, int level) {
  NotifyLogListener(source, line, message, level);
  if (level < 0 || level >= LOG_LEVEL_COUNT) return false;
  // Nobody would write the record: refuse it rather than let the queue grow
  // until the stop.
  if (writerFailed_.load(std::memory_order_acquire)) {
    // Said here, by the first line turned away, and not by the failed
    // thread itself: that thread may have faulted holding the heap's lock,
    // and a report allocates.
    if (!failureReported_.exchange(true)) {
      OutputDebugFormat(LOG_FMT_ERROR, LOG_DEBUG_SOURCE, LOG_LINE_WRITER_STOPPED, LOG_TEXT_WRITER_STOPPED);
    }
    return false;
  }
  return WhileInFlight([&] {
    if (!settings_->IsLevelOn(level) || !queueEvent_) return true;
    return Enqueue(source, line, message, level, true);
  });
}

uint32_t CLogImpl::LogDay(uint32_t now) {
  uint32_t day = dayStamp_.load(std::memory_order_relaxed);
  if (day != 0 && static_cast<uint32_t>(now - dayTick_.load(std::memory_order_relaxed)) < LOG_BUDGET_WINDOW_MS) {
    return day;
  }
  const platform::LocalTime t = clock_ != nullptr ? clock_() : platform::LocalTimeNow();
  day = static_cast<uint32_t>(t.year * 10000 + t.month * 100 + t.day);
  dayTick_.store(now, std::memory_order_relaxed);
  dayStamp_.store(day, std::memory_order_relaxed);
  return day;
}

bool CLogImpl::AdmitBudgeted(const wchar_t* source, unsigned line, uint64_t key, int level) {
  bool firstSuppressed = false;
  const uint32_t now = platform::TickCount();
  // The line's own budget first: a line it holds back takes nothing of the
  // share of the others.
  if (budget_.Admit(source, line, key, level, now, &firstSuppressed) &&
      shared_.Admit(now, LogDay(now), &firstSuppressed)) {
    return true;
  }
  // The writer thread may be asleep without a time-out: it learns that a
  // summary will be due and sets its wake-up by the end of the second.
  if (firstSuppressed && !writerFailed_.load(std::memory_order_acquire)) {
    WhileInFlight([&] {
      if (queueEvent_) queueEvent_->Set();
      return true;
    });
  }
  return false;
}

VRLogCounters CLogImpl::Counters() const {
  VRLogCounters counters;
  counters.linesSuppressed = budget_.SuppressedTotal() + shared_.SuppressedTotal();
  counters.recordsDropped = droppedTotal_.load(std::memory_order_relaxed);
  counters.writerStopped = writerFailed_.load(std::memory_order_acquire);
  counters.recordsQueued = queuedRecords_.load(std::memory_order_relaxed);
  return counters;
}

bool CLogImpl::ReserveQueue(uint64_t bytes) {
  if (queuedRecords_.fetch_add(1) >= LOG_QUEUE_MAX_RECORDS) {
    queuedRecords_.fetch_sub(1);
    return false;
  }
  if (queuedBytes_.fetch_add(bytes) + bytes > LOG_QUEUE_MAX_BYTES) {
    queuedBytes_.fetch_sub(bytes);
    queuedRecords_.fetch_sub(1);
    return false;
  }
  return true;
}

void CLogImpl::ReleaseQueue(uint64_t records, uint64_t bytes) {
  queuedBytes_.fetch_sub(bytes);
  queuedRecords_.fetch_sub(records);
}

bool CLogImpl::Enqueue(const std::wstring& source, unsigned line, const std::wstring& message, int level,
                       bool countDrop) {
  const uint64_t bytes = TextBytes(source, message);
  if (!ReserveQueue(bytes)) {
    if (countDrop) {
      droppedTotal_.fetch_add(1, std::memory_order_relaxed);
      droppedUnreported_.fetch_add(1);
    }
    return false;
  }
  LogRecord* record = pool_.Take();
  if (record == nullptr) {  // out of memory: this line is lost, the caller goes on
    ReleaseQueue(1, bytes);
    return true;
  }
  try {
    record->source = source;
    record->line = line;
    record->message = message;
    record->level = level;
    record->Stamp(clock_ != nullptr ? clock_() : platform::LocalTimeNow());
    record->threadId = platform::CurrentThreadId();
  } catch (...) {
    pool_.GiveBack(record);
    ReleaseQueue(1, bytes);
    return true;
  }
  pool_.Push(record);
  queueEvent_->Set();
  return true;
}

void CLogImpl::EnqueueOwn(const wchar_t* source, unsigned line, const std::wstring& message, int level) {
  const std::wstring sourceText(source);
  NotifyLogListener(sourceText, line, message, level);
  if (level >= 0 && level < LOG_LEVEL_COUNT && settings_->IsLevelOn(level)) {
    Enqueue(sourceText, line, message, level, true);
  }
}

void CLogImpl::WriteSummaries(bool all) {
  LogBudget::Summary due[LogBudget::MAX_SUMMARIES];
  const uint32_t now = platform::TickCount();
  const uint32_t n = budget_.TakeDue(now, all, due);
  for (uint32_t i = 0; i < n; ++i) {
    // A summary is a peer-caused line as well; one the shared budget holds
    // back is told by the shared summary instead.
    if (!all && !shared_.AdmitSummary(due[i].count, now, LogDay(now))) continue;
    EnqueueOwn(due[i].source, due[i].line, FormatText(LOG_FMT_SUPPRESSED, due[i].count), due[i].level);
  }
  const LogSharedBudget::Due shared = shared_.TakeDue(now, all);
  if (shared.suppressed != 0) {
    const FixedLogLine& line = LOG_SHARED_SUPPRESSED;
    EnqueueOwn(line.source, line.line, FormatText(line.format, shared.suppressed), line.level);
  }
  if (shared.restOfDay) {
    const FixedLogLine& line = LOG_SHARED_REST_OF_DAY;
    EnqueueOwn(line.source, line.line, line.format, line.level);
  }
}

void CLogImpl::ReportDrops() {
  if (droppedUnreported_.load() == 0 || queuedRecords_.load() >= LOG_QUEUE_MAX_RECORDS) return;
  const uint32_t n = droppedUnreported_.exchange(0);
  if (n == 0) return;
  const FixedLogLine& line = LOG_DROPPED;
  const std::wstring source(line.source);
  const std::wstring message = FormatText(line.format, n);
  NotifyLogListener(source, line.line, message, line.level);
  if (!settings_->IsLevelOn(line.level)) return;
  // Refilled already: the count waits for the next room.
  if (!Enqueue(source, line.line, message, line.level, false)) droppedUnreported_.fetch_add(n);
}

void CLogImpl::OnWriterFailed(void* context) {
  auto* self = static_cast<CLogImpl*>(context);
  if (self == nullptr) return;
  self->writerFailed_.store(true, std::memory_order_release);
  // Its records (and the locks guarding them) stay as the thread left them.
  self->pool_.Abandon();
}

void CLogImpl::FailWriterForTest() {
  failForTest_.store(true);
  if (queueEvent_) queueEvent_->Set();
}

void CLogImpl::WriterLoop(void* context) {
  auto* self = static_cast<CLogImpl*>(context);
  if (self == nullptr || !self->queueEvent_ || !self->thread_ || self->thread_->StopEvent() == nullptr) {
    OutputDebugFormat(LOG_FMT_ERROR, LOG_DEBUG_SOURCE, LOG_LINE_PARAMETER_NULL, LOG_TEXT_PARAMETER_NULL);
    return;
  }
  platform::Event* stop = self->thread_->StopEvent();
  platform::Event* queue = self->queueEvent_.get();
  for (;;) {
    // Looked at before each wait: the wake-up that announced it may have
    // been taken back by the reset of an empty queue.
    if (self->failForTest_.load()) throw std::runtime_error("log writer failure for a test");
    // Asleep without a time-out only while the budget holds nothing back.
    // A line suppressed after this look sets the queue event, and one
    // suppressed before it is seen here, so no summary waits for a later
    // line.
    const uint32_t tick = platform::TickCount();
    const uint32_t due = std::min(self->budget_.NextDueIn(tick), self->shared_.NextDueIn(tick));
    int which = platform::Event::WaitAny({stop, queue}, due == LogBudget::NONE_DUE ? platform::Event::kInfinite : due);
    if (which == 0) break;
    while (self->holdForTest_.load() && !stop->Wait(1)) {
    }
    self->WriteSummaries(false);
    if (which != 1) continue;
    // The event stays set while records remain, and is reset under the
    // queue lock only when none is left.
    LogRecord* batch = self->pool_.PopAll();
    if (batch == nullptr) {
      // Nothing left: what was collected goes to the file before the wait.
      // Lines that arrive meanwhile are taken before the event is reset, so
      // that a steady stream does not make every logger set it afresh.
      self->file_->Flush();
      if (stop->Wait(WRITER_GRACE_MS)) continue;  // stopping: the wait above ends the loop
      batch = self->pool_.PopAll();
      if (batch == nullptr) batch = self->pool_.PopAll(queue);
      if (batch == nullptr) continue;
    }
    self->WriteBatch(batch);
    self->ReportDrops();
  }
  // Stopping: everything still queued is written, in order, then what the
  // budget held back and what the full queue dropped.
  while (LogRecord* batch = self->pool_.PopAll()) self->WriteBatch(batch);
  self->WriteSummaries(true);
  self->ReportDrops();
  while (LogRecord* batch = self->pool_.PopAll()) self->WriteBatch(batch);
  self->file_->Flush();
}

void CLogImpl::WriteBatch(LogRecord* batch) {
  // Records go back a few at a time, so that prepared ones are idle again
  // soon while a long queue is written.
  while (batch != nullptr) {
    LogRecord* record = batch;
    uint64_t records = 0;
    uint64_t bytes = 0;
    for (int i = 0; i < WRITER_GIVE_BACK && record != nullptr; ++i, record = LogRecordPool::Next(record)) {
      ++records;
      bytes += TextBytes(record->source, record->message);
      try {
        WriteRecord(record);
      } catch (...) {
        // Out of memory for this line's text: the line is lost, the writer
        // goes on with the next.
      }
    }
    batch = pool_.GiveBackSome(batch, WRITER_GIVE_BACK);
    ReleaseQueue(records, bytes);
  }
}

void CLogImpl::PruneOldLogs() {
  // Dates as "YYYY-MM-DD" sort as they follow each other; a late record of
  // an earlier date must not run the retention again.
  if (currentDate_ <= prunedDate_) return;
  prunedDate_ = currentDate_;
  int64_t today = 0;
  if (!LogFileDay(platform::WideToUtf8(currentDate_ + L".log"), today)) return;
  PruneDailyLogs(platform::WideToUtf8(JoinPath(logRoot_, moduleName_)), today, settings_->keepDays);
}

void CLogImpl::WriteRecord(LogRecord* record) {
  std::wstring_view date = record->Date();
  output_.clear();
  output_.reserve(record->source.size() + record->message.size() + LogRecord::TIME_LENGTH + date.size() + 30);
  bool haveText = true;
  if (date != currentDate_) {
    currentDate_.assign(date);
    PruneOldLogs();
    std::wstring path = JoinPath(JoinPath(logRoot_, moduleName_), currentDate_ + L".log");
    CreateDirectoryPath(path);  // the folders up to the file; a failure shows in the open below
    platform::Error error;
    if (!file_->Open(path, &error)) {
      OutputDebugFormat(LOG_FMT_CREATE_FILE, LOG_DEBUG_SOURCE, LOG_LINE_CREATE_FILE, path.c_str(),
                        static_cast<unsigned>(error.code()));
      haveText = false;
    } else {
      output_ += currentDate_;
      output_ += L"\r\n";
    }
  }
  if (haveText) {
    output_ += record->Time();
    output_ += L"  ";
    output_ += record->source;
    output_ += L'(';
    AppendNumber(output_, record->line);
    output_ += L")[TID:";
    AppendNumber(output_, record->threadId);
    output_ += L"]:  ";
    output_ += LogLevelText(record->level);
    output_ += L"  ";
    output_ += record->message;
    output_ += L"\r\n";
  }
  if (haveText && file_->IsOpen()) file_->Append(output_);
}
