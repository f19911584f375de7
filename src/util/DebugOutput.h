// The debug channel as the service writes to it: one report per call, ended
// by CR LF (platform/Debug.h delivers it). Any thread.
#pragma once
#include <string>

// text + CR LF as one report; nothing for null.
void OutputDebugText(const wchar_t* text);
void OutputDebugText(const std::wstring& text);
// FormatText(format, ...) + CR LF as one report.
void OutputDebugFormat(const wchar_t* format, ...);
