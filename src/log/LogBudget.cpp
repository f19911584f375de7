#include "log/LogBudget.h"

#include "log/LogUtility.h"

// Placeholder until the budget lands: every line is written.
bool VRLogBudgeted(const wchar_t* source, unsigned line, uint64_t, const std::wstring& message, int level) {
  CLogImpl* log = CLogUtility::Instance().GetLogImpl();
  return log && log->WriteLog(source, line, message, level);
}
