#include "log/LogImpl.h"

#include "log/LogUtility.h"

const wchar_t* LogLevelText(int level) {
  switch (level) {
    case LOG_INFORMATION: return L"Information";
    case LOG_WARNING: return L"Warning";
    case LOG_ERROR: return L"Error";
    case LOG_SYSTEM_ERROR: return L"System Error";
    default: return L"Unknown Error";
  }
}

CLogImpl::CLogImpl() = default;
CLogImpl::~CLogImpl() = default;

bool CLogImpl::WriteLog(const std::wstring& source, unsigned line, const std::wstring& message, int level) {
  CLogUtility::NotifyTestListener(source, line, message, level);
  if (!IsInitialised()) return false;
  return true;
}
