// CLogUtility: the process-wide log facade. Every call site has the same
// shape:
//   if (CLogImpl* log = CLogUtility::Instance().GetLogImpl())
//     log->WriteLog(L"Source", LINE, FormatText(...), LOG_ERROR);
//
// This header belongs to the writer's layer (it hands out the writer); code
// below that layer logs through log/LogFacade.h, which this one includes.
#pragma once
#include <memory>
#include <string>

#include "log/LogFacade.h"
#include "log/LogImpl.h"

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
  // (The listener itself is kept by log/LogFacade.h.)
  using Listener = LogListener;
  static void SetTestListener(Listener listener) { SetLogListener(std::move(listener)); }
  static void NotifyTestListener(const std::wstring& source, unsigned line, const std::wstring& message, int level) {
    NotifyLogListener(source, line, message, level);
  }

 private:
  CLogUtility();
  std::unique_ptr<CLogImpl> writer_;
};

// VRLog (log/LogFacade.h) is the shorthand for the call-site shape above.
