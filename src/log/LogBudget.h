// Log lines that outside input can trigger (a client's bad frames, a peer's
// requests, another process's messages) go through a budget, so that a
// hostile or faulty peer can neither flood the log nor grow the writer's
// queue: per source line and key (a connection, a sender) at most 20 lines a
// second, and per source line at most 100 a second over all keys. What goes
// over is counted and written as one line with the same source and line
// number, "%u similar lines suppressed", once its second has ended.
//
// The summary is written by the log writer's thread: it wakes when the
// first line of a second is suppressed and again when that second ends, so
// the summary comes even when no further line of the kind follows, and the
// thread that hit the budget (the server loop) never formats it.
#pragma once
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "logfacade/FixedLogLine.h"

// Lines a second per source line and key, and per source line over all
// keys; the window they are counted in.
inline constexpr uint32_t LOG_BUDGET_PER_KEY = 20;
inline constexpr uint32_t LOG_BUDGET_PER_LINE = 100;
inline constexpr uint32_t LOG_BUDGET_WINDOW_MS = 1000;
// Source lines tracked at once (the service has a few dozen budgeted call
// sites); lines beyond share one more entry.
inline constexpr uint32_t LOG_BUDGET_LINES = 64;
// Keys tracked per source line within one second (64 connections at most,
// plus the ones that came and went in that second); keys beyond share one
// slot, which keeps the per-key limit among them.
inline constexpr uint32_t LOG_BUDGET_KEYS = 128;
// The summary of a second's suppressed lines, with their source and line
// number and the level of the last one suppressed.
inline constexpr const wchar_t* LOG_FMT_SUPPRESSED = L"%u similar lines suppressed";

// The budget's state: a fixed table, so that neither a suppressed line nor
// a new key allocates, and the memory is bounded whatever the peers do.
// Every operation takes one short lock. Any thread.
class LogBudget {
 public:
  LogBudget();
  ~LogBudget();
  LogBudget(const LogBudget&) = delete;
  LogBudget& operator=(const LogBudget&) = delete;

  // Counts one line of (source, line, key) at tick `now` (milliseconds).
  // True when it may be written; false when it is suppressed (and counted).
  // `source` must outlive the budget (a constant): the summary names it.
  // *firstSuppressed is set when this is the first line suppressed for
  // (source, line) since the last summary was taken, so that the caller
  // can wake whoever writes summaries.
  bool Admit(const wchar_t* source, unsigned line, uint64_t key, int level, uint32_t now, bool* firstSuppressed);

  struct Summary {
    const wchar_t* source = nullptr;
    unsigned line = 0;
    uint32_t count = 0;
    int level = 0;
  };
  // Fills `out` (room for LOG_BUDGET_LINES + 1) with the summaries of the
  // seconds that have ended by `now` (every second, ended or not, when
  // `all`), and forgets them; answers how many.
  uint32_t TakeDue(uint32_t now, bool all, Summary* out);
  static constexpr uint32_t MAX_SUMMARIES = LOG_BUDGET_LINES + 1;

  // Milliseconds from `now` until the next summary is due: 0 when one is
  // due now, NONE_DUE when nothing is suppressed.
  uint32_t NextDueIn(uint32_t now) const;
  static constexpr uint32_t NONE_DUE = 0xFFFFFFFFu;

  // Lines suppressed since construction.
  uint64_t SuppressedTotal() const;

  // Forgets every window and every summary not yet taken (the total stays).
  void Clear();

 private:
  struct Entry;
  Entry* FindEntry(const wchar_t* source, unsigned line);

  mutable std::mutex lock_;
  std::unique_ptr<Entry[]> entries_;  // LOG_BUDGET_LINES + 1, the last shared
  uint64_t suppressedTotal_ = 0;
};

// On top of the budgets per source line, every line that outside input can
// trigger (every budgeted line, and the per-line summaries) shares one more:
// at most LOG_BUDGET_SHARED_PER_SECOND lines a second and
// LOG_BUDGET_SHARED_PER_DAY lines a day of the log (its date as written on
// the records, so the day rolls over with the log's file). Without it each
// of the twenty or so budgeted lines could take its own share, and four
// connections mixing floods filled some 4 GB of log a day. What goes over
// is counted and written once its second has ended as one line
// "%u peer-caused lines suppressed"; once the day's lines are used up, one
// line "peer-caused lines suppressed for the rest of the day" and nothing
// more until the day changes, when the count of that rest follows. Lines of
// the service's own (start, stop, failures) are not budgeted and never held
// back.
//
// 20 a second: what a handful of working clients cause (a connect, a
// request, a close) never comes near it. 20,000 a day: under 3 MB of log a
// day at about 130 bytes a line, so the 30 days kept stay under 100 MB,
// while a flood still shows its first quarter hour in full.
inline constexpr uint32_t LOG_BUDGET_SHARED_PER_SECOND = 20;
inline constexpr uint32_t LOG_BUDGET_SHARED_PER_DAY = 20000;
inline constexpr FixedLogLine LOG_SHARED_SUPPRESSED{L"Src\\Log\\LogImpl", 237, LOG_WARNING,
                                                    L"%u peer-caused lines suppressed"};
inline constexpr FixedLogLine LOG_SHARED_REST_OF_DAY{L"Src\\Log\\LogImpl", 238, LOG_WARNING,
                                                     L"peer-caused lines suppressed for the rest of the day"};

// The shared budget's state: a few counters under one short lock. `day` is
// the log's date as a number (YYYYMMDD); `now` a millisecond tick. Any
// thread.
class LogSharedBudget {
 public:
  LogSharedBudget() = default;
  LogSharedBudget(const LogSharedBudget&) = delete;
  LogSharedBudget& operator=(const LogSharedBudget&) = delete;

  // Counts one line. True when it may be written; false when it is held
  // back (and counted). *firstSuppressed is set when a summary has become
  // due by this refusal (the first of a second, or the day's end), so that
  // the caller can wake whoever writes summaries.
  bool Admit(uint32_t now, uint32_t day, bool* firstSuppressed);
  // A per-line summary of `count` lines asks to be written, as one line.
  // When it is refused its count joins the lines held back here, so that
  // the shared summary still tells them.
  bool AdmitSummary(uint32_t count, uint32_t now, uint32_t day);

  struct Due {
    uint32_t suppressed = 0;  // lines of ended seconds (or an ended day's rest)
    bool restOfDay = false;   // the day's lines have just run out
  };
  // Takes what is due by `now` (everything, ended or not, when `all`).
  Due TakeDue(uint32_t now, bool all);
  // As LogBudget::NextDueIn.
  uint32_t NextDueIn(uint32_t now) const;
  // Lines held back here since construction (summaries refused not
  // included: their lines are counted where they were suppressed).
  uint64_t SuppressedTotal() const;
  // Forgets the window, the day and what is due (the total stays).
  void Clear();
  // Test seam: other limits (a test of the per-line budget through the
  // writer opens these wide).
  void SetLimits(uint32_t perSecond, uint32_t perDay);

 private:
  // Opens a new second or day as `now` and `day` require.
  void Roll(uint32_t now, uint32_t day);
  // Counts one line; on refusal adds `held` to what is held back (and to
  // the total when it is a line, not a summary).
  bool Take(uint32_t now, uint32_t day, uint32_t held, bool line, bool* firstSuppressed);

  mutable std::mutex lock_;
  uint32_t perSecond_ = LOG_BUDGET_SHARED_PER_SECOND;
  uint32_t perDay_ = LOG_BUDGET_SHARED_PER_DAY;
  bool live_ = false;
  uint32_t windowStart_ = 0;
  uint32_t admitted_ = 0;
  uint32_t suppressed_ = 0;    // in the open second
  uint32_t pending_ = 0;       // of ended seconds, not yet taken
  uint32_t day_ = 0;
  uint32_t dayAdmitted_ = 0;
  bool dayClosed_ = false;     // the day's lines are used up
  bool restOfDayDue_ = false;
  uint32_t restOfDay_ = 0;     // held back since the day closed
  uint64_t suppressedTotal_ = 0;
};
