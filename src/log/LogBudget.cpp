#include "log/LogBudget.h"

#include <cwchar>
#include <new>

#include "platform/Clock.h"

namespace {

// A key's slot is found within this many steps from its hash, or the key
// counts in the entry's shared slot.
constexpr uint32_t KEY_PROBES = 8;
static_assert((LOG_BUDGET_KEYS & (LOG_BUDGET_KEYS - 1)) == 0, "the key table is indexed by a mask");

uint32_t KeyHome(uint64_t key) {
  // Connection keys are addresses or descriptors: the multiplication spreads
  // their low zero bits over the index.
  return static_cast<uint32_t>((key * 0x9E3779B97F4A7C15ull) >> 40) & (LOG_BUDGET_KEYS - 1);
}

bool Ended(uint32_t start, uint32_t now) { return static_cast<uint32_t>(now - start) >= LOG_BUDGET_WINDOW_MS; }

}  // namespace

struct LogBudget::Entry {
  struct Slot {
    uint64_t key = 0;
    uint32_t generation = 0;  // the slot counts in the window of this generation
    uint32_t count = 0;
  };

  const wchar_t* source = nullptr;
  unsigned line = 0;
  bool used = false;
  bool live = false;  // a window has been opened
  uint32_t windowStart = 0;
  uint32_t generation = 0;
  uint32_t admitted = 0;
  uint32_t suppressed = 0;
  int level = 0;
  Summary pending;  // suppressed in windows that have ended, not yet taken
  Slot keys[LOG_BUDGET_KEYS];
  Slot shared;

  // Moves this window's suppressed lines to the summary that is waiting.
  void Close() {
    if (suppressed == 0) return;
    if (pending.count == 0) {
      pending.source = source;
      pending.line = line;
    }
    pending.count += suppressed;
    pending.level = level;
    suppressed = 0;
  }

  Slot& SlotOf(uint64_t key) {
    const uint32_t home = KeyHome(key);
    for (uint32_t i = 0; i < KEY_PROBES; ++i) {
      Slot& slot = keys[(home + i) & (LOG_BUDGET_KEYS - 1)];
      if (slot.generation == generation && slot.key == key) return slot;
      if (slot.generation != generation) {
        slot.generation = generation;
        slot.key = key;
        slot.count = 0;
        return slot;
      }
    }
    if (shared.generation != generation) {
      shared.generation = generation;
      shared.count = 0;
    }
    return shared;
  }
};

LogBudget::LogBudget() : entries_(new (std::nothrow) Entry[LOG_BUDGET_LINES + 1]) {}

LogBudget::~LogBudget() = default;

LogBudget::Entry* LogBudget::FindEntry(const wchar_t* source, unsigned line) {
  for (uint32_t i = 0; i < LOG_BUDGET_LINES; ++i) {
    Entry& e = entries_[i];
    if (!e.used) {
      e.used = true;
      e.source = source;
      e.line = line;
      return &e;
    }
    // The same constant may have several addresses (one per library or
    // translation unit); its text decides.
    if (e.line == line && (e.source == source || std::wcscmp(e.source, source) == 0)) return &e;
  }
  return &entries_[LOG_BUDGET_LINES];
}

bool LogBudget::Admit(const wchar_t* source, unsigned line, uint64_t key, int level, uint32_t now,
                      bool* firstSuppressed) {
  if (firstSuppressed != nullptr) *firstSuppressed = false;
  if (source == nullptr || !entries_) return true;
  std::lock_guard<std::mutex> guard(lock_);
  Entry& e = *FindEntry(source, line);
  if (!e.live || Ended(e.windowStart, now)) {
    e.Close();
    e.live = true;
    e.windowStart = now;
    ++e.generation;
    e.admitted = 0;
    // The shared entry names the first line of its window in its summary.
    e.source = source;
    e.line = line;
  }
  Entry::Slot& slot = e.SlotOf(key);
  if (slot.count >= LOG_BUDGET_PER_KEY || e.admitted >= LOG_BUDGET_PER_LINE) {
    if (e.suppressed++ == 0 && firstSuppressed != nullptr) *firstSuppressed = true;
    e.level = level;
    ++suppressedTotal_;
    return false;
  }
  ++slot.count;
  ++e.admitted;
  return true;
}

uint32_t LogBudget::TakeDue(uint32_t now, bool all, Summary* out) {
  if (!entries_) return 0;
  std::lock_guard<std::mutex> guard(lock_);
  uint32_t n = 0;
  for (uint32_t i = 0; i <= LOG_BUDGET_LINES; ++i) {
    Entry& e = entries_[i];
    if (e.live && e.suppressed != 0 && (all || Ended(e.windowStart, now))) e.Close();
    if (e.pending.count == 0) continue;
    out[n++] = e.pending;
    e.pending = Summary();
  }
  return n;
}

uint32_t LogBudget::NextDueIn(uint32_t now) const {
  if (!entries_) return NONE_DUE;
  std::lock_guard<std::mutex> guard(lock_);
  uint32_t next = NONE_DUE;
  for (uint32_t i = 0; i <= LOG_BUDGET_LINES; ++i) {
    const Entry& e = entries_[i];
    if (e.pending.count != 0) return 0;
    if (!e.live || e.suppressed == 0) continue;
    const uint32_t age = now - e.windowStart;
    const uint32_t left = age >= LOG_BUDGET_WINDOW_MS ? 0 : LOG_BUDGET_WINDOW_MS - age;
    if (left < next) next = left;
  }
  return next;
}

void LogBudget::Clear() {
  if (!entries_) return;
  std::lock_guard<std::mutex> guard(lock_);
  for (uint32_t i = 0; i <= LOG_BUDGET_LINES; ++i) entries_[i] = Entry();
}

uint64_t LogBudget::SuppressedTotal() const {
  std::lock_guard<std::mutex> guard(lock_);
  return suppressedTotal_;
}

void LogSharedBudget::Roll(uint32_t now, uint32_t day) {
  if (day != day_) {
    // What the closed day held back is told once the new day has begun.
    pending_ += restOfDay_;
    restOfDay_ = 0;
    dayClosed_ = false;
    dayAdmitted_ = 0;
    day_ = day;
  }
  if (!live_ || Ended(windowStart_, now)) {
    pending_ += suppressed_;
    suppressed_ = 0;
    live_ = true;
    windowStart_ = now;
    admitted_ = 0;
  }
}

bool LogSharedBudget::Take(uint32_t now, uint32_t day, uint32_t held, bool line, bool* firstSuppressed) {
  std::lock_guard<std::mutex> guard(lock_);
  Roll(now, day);
  if (admitted_ >= perSecond_ || dayAdmitted_ >= perDay_) suppressedTotal_ += line ? 1 : 0;
  if (!dayClosed_ && dayAdmitted_ >= perDay_) {
    dayClosed_ = true;
    restOfDayDue_ = true;
    if (firstSuppressed != nullptr) *firstSuppressed = true;
  }
  if (dayClosed_) {
    // No summary a second for the rest of the day: the one line says it.
    restOfDay_ += held;
    return false;
  }
  if (admitted_ >= perSecond_) {
    if (suppressed_ == 0 && firstSuppressed != nullptr) *firstSuppressed = true;
    suppressed_ += held;
    return false;
  }
  ++admitted_;
  ++dayAdmitted_;
  return true;
}

bool LogSharedBudget::Admit(uint32_t now, uint32_t day, bool* firstSuppressed) {
  if (firstSuppressed != nullptr) *firstSuppressed = false;
  return Take(now, day, 1, true, firstSuppressed);
}

bool LogSharedBudget::AdmitSummary(uint32_t count, uint32_t now, uint32_t day) {
  return Take(now, day, count, false, nullptr);
}

LogSharedBudget::Due LogSharedBudget::TakeDue(uint32_t now, bool all) {
  std::lock_guard<std::mutex> guard(lock_);
  if (live_ && suppressed_ != 0 && (all || Ended(windowStart_, now))) {
    pending_ += suppressed_;
    suppressed_ = 0;
  }
  Due due;
  due.suppressed = pending_;
  pending_ = 0;
  due.restOfDay = restOfDayDue_;
  restOfDayDue_ = false;
  if (all) {
    // At the stop the rest of the day is told as well.
    due.suppressed += restOfDay_;
    restOfDay_ = 0;
  }
  return due;
}

uint32_t LogSharedBudget::NextDueIn(uint32_t now) const {
  std::lock_guard<std::mutex> guard(lock_);
  if (pending_ != 0 || restOfDayDue_) return 0;
  if (!live_ || suppressed_ == 0) return LogBudget::NONE_DUE;
  const uint32_t age = now - windowStart_;
  return age >= LOG_BUDGET_WINDOW_MS ? 0 : LOG_BUDGET_WINDOW_MS - age;
}

uint64_t LogSharedBudget::SuppressedTotal() const {
  std::lock_guard<std::mutex> guard(lock_);
  return suppressedTotal_;
}

void LogSharedBudget::Clear() {
  std::lock_guard<std::mutex> guard(lock_);
  live_ = false;
  windowStart_ = admitted_ = suppressed_ = pending_ = 0;
  day_ = dayAdmitted_ = restOfDay_ = 0;
  dayClosed_ = restOfDayDue_ = false;
}

void LogSharedBudget::SetLimits(uint32_t perSecond, uint32_t perDay) {
  std::lock_guard<std::mutex> guard(lock_);
  perSecond_ = perSecond;
  perDay_ = perDay;
}
