// Where the protobuf library's own reports go. Left alone, the library
// writes them on standard error, where any local process that sends a
// malformed message could fill the journal; the service sends them to the
// debug channel instead, within the log budget. (Every parse of outside
// bytes uses the partial parse and the required-field check, so the
// library has nothing to say about them; what remains are its own
// failures.)
#pragma once
#include <string>

// Makes ReportProtobufMessage the library's log handler. Idempotent. The
// service's start; any thread.
void InstallProtobufLogHandler();

// One report of the library (its level, source file, line and text) on the
// debug channel, budgeted as one source line: at most 20 a second, the rest
// counted in a log summary line. Any thread.
void ReportProtobufMessage(int level, const char* file, int line, const std::string& message);

// The debug report: source, line and format (filled with the library's
// level name, its file, line and text).
inline constexpr const wchar_t* PROTOBUF_LOG_SOURCE = L"Src\\IPC\\ProtobufLog";
inline constexpr unsigned PROTOBUF_LOG_LINE = 31;
inline constexpr const wchar_t* PROTOBUF_FMT_REPORT = L"File:%s,Line:%u,Error:protobuf %s %hs:%d: %hs";
