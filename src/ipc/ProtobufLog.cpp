/*
 * Hands each protobuf library report to a budget check and formats only the admitted ones for the
 * debug output.
 */
#include "ipc/ProtobufLog.h"

#include <google/protobuf/stubs/logging.h>

#include "log/LogUtility.h"
#include "logfacade/LogLevels.h"
#include "util/DebugOutput.h"

namespace {

// An int outside the library's four levels gives "?".
const wchar_t* LevelName(int level) {
  switch (level) {
    case google::protobuf::LOGLEVEL_INFO: return L"INFO";
    case google::protobuf::LOGLEVEL_WARNING: return L"WARNING";
    case google::protobuf::LOGLEVEL_ERROR: return L"ERROR";
    case google::protobuf::LOGLEVEL_FATAL: return L"FATAL";
    default: return L"?";
  }
}

void Handler(google::protobuf::LogLevel level, const char* file, int line, const std::string& message) {
  ReportProtobufMessage(static_cast<int>(level), file, line, message);
}

}  // namespace

void InstallProtobufLogHandler() { google::protobuf::SetLogHandler(&Handler); }

void ReportProtobufMessage(int level, const char* file, int line, const std::string& message) {
  // The constant key 0 makes all reports share one count, whatever their level or origin.
  if (!VRLogBudgetAdmits(PROTOBUF_LOG_SOURCE, PROTOBUF_LOG_LINE, 0, LOG_WARNING)) return;
  // In the format, %s takes the wide level name and %hs the narrow texts; a null file prints as
  // empty.
  OutputDebugFormat(PROTOBUF_FMT_REPORT, PROTOBUF_LOG_SOURCE, PROTOBUF_LOG_LINE, LevelName(level),
                    file != nullptr ? file : "", line, message.c_str());
}
