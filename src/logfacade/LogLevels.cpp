/*
 * Turns a level number into fixed text, a string literal the caller must not free.
 */
#include "logfacade/LogLevels.h"

const wchar_t* LogLevelText(int level) {
  switch (level) {
    case LOG_INFORMATION: return L"Information";
    case LOG_WARNING: return L"Warning";
    case LOG_ERROR: return L"Error";
    case LOG_SYSTEM_ERROR: return L"System Error";
    default: return L"Unknown Error";
  }
}
