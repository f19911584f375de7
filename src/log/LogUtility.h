// CLogUtility: the process-wide log facade, which hands out the writer. A
// call site writes a line in one of three shapes: through the writer,
//   if (CLogImpl* log = CLogUtility::Instance().GetLogImpl())
//     log->WriteLog(L"Source", LINE, FormatText(...), LOG_ERROR);
// through its shorthand VRLog (logfacade/LogFacade.h, all that code below
// the writer's layer has), or, for a line that outside input can trigger,
// through the log budget: VRLogBudgeted or VRLogBudgetAdmits below.
#pragma once
#include <cstdint>
#include <memory>
#include <string>

#include "log/LogImpl.h"
#include "logfacade/FixedLogLine.h"
#include "logfacade/LogFacade.h"

class CLogUtility {
 public:
  // The facade, created on the first call (from any thread, at most once);
  // it lives until static clean-up at process exit.
  static CLogUtility& Instance();

  // The writer, or null when it could not be allocated.
  CLogImpl* GetLogImpl() const { return writer_.get(); }

  virtual ~CLogUtility();

  // Test seam: `listener` receives every WriteLog call (source, line,
  // message, level) whether or not the writer is initialised; an empty
  // function detaches it. Production code never attaches one.
  // (The listener itself is kept by logfacade/LogFacade.h.)
  using Listener = LogListener;
  static void SetTestListener(Listener listener) { SetLogListener(std::move(listener)); }
  static void NotifyTestListener(const std::wstring& source, unsigned line, const std::wstring& message, int level) {
    NotifyLogListener(source, line, message, level);
  }

 private:
  CLogUtility();
  std::unique_ptr<CLogImpl> writer_;
};

// Writes the line through the log facade when the budget of (source, line,
// key) admits it (log/LogBudget.h, kept by the writer); otherwise counts it
// for the summary. Answers true when the line was handed to the writer.
// `key` names the peer (0 when there is no peer to tell apart). `source`
// must be a constant. Any thread.
bool VRLogBudgeted(const wchar_t* source, unsigned line, uint64_t key, const std::wstring& message, int level);

// The check-first form, for call sites whose message costs something to
// make: counts the line and answers whether it may be written, in which
// case the caller writes it (VRLog) exactly once.
//   if (VRLogBudgetAdmits(SRC, LINE, key, level)) VRLog(SRC, LINE, FormatText(...), level);
bool VRLogBudgetAdmits(const wchar_t* source, unsigned line, uint64_t key, int level);
inline bool VRLogBudgetAdmits(const FixedLogLine& line, uint64_t key) {
  return VRLogBudgetAdmits(line.source, line.line, key, line.level);
}

// What the log has lost so far, for status reports. Any thread.
VRLogCounters GetLogCounters();
