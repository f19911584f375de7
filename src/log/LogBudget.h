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

// Writes the line through the log facade when the budget of (source, line,
// key) admits it; otherwise counts it for the summary. Answers true when the
// line was handed to the writer. `key` names the peer (0 when there is no
// peer to tell apart). `source` must be a constant. Any thread.
bool VRLogBudgeted(const wchar_t* source, unsigned line, uint64_t key, const std::wstring& message, int level);

// The check-first form, for call sites whose message costs something to
// make: counts the line and answers whether it may be written, in which
// case the caller writes it (VRLog) exactly once.
//   if (VRLogBudgetAdmits(SRC, LINE, key, level)) VRLog(SRC, LINE, FormatText(...), level);
bool VRLogBudgetAdmits(const wchar_t* source, unsigned line, uint64_t key, int level);

// What the log has lost so far, for status reports. Any thread.
struct VRLogCounters {
  uint64_t linesSuppressed = 0;  // kept back by the budget (summarised)
  uint64_t recordsDropped = 0;   // refused because the writer's queue was full
  bool writerStopped = false;    // the writer thread ended by a fault
  uint64_t recordsQueued = 0;    // accepted and not yet written
};
VRLogCounters GetLogCounters();
