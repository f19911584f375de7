// CLogUtility: the process-wide log facade. Every call site has the same
// shape:
//   if (CLogImpl* log = CLogUtility::Instance().GetLogImpl())
//     log->WriteLog(L"Source", LINE, FormatText(...), LOG_ERROR);
#pragma once
#include <functional>
#include <memory>
#include <string>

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
  using Listener = std::function<void(const std::wstring& source, unsigned line, const std::wstring& message, int level)>;
  static void SetTestListener(Listener listener);
  static void NotifyTestListener(const std::wstring& source, unsigned line, const std::wstring& message, int level);

 private:
  CLogUtility();
  std::unique_ptr<CLogImpl> writer_;
};

// Convenience for the call-site shape above. Logs nothing when there is no
// writer.
void VRLog(const wchar_t* source, unsigned line, const std::wstring& message, int level);
