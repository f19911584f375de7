// printf-style formatting of wide text, the way the service's formats are
// written: %s and %c take wide arguments on every platform, %hs, %hc, %S and
// %C narrow ones (UTF-8). The output is cut at FORMAT_TEXT_MAX characters,
// never lost or refused. No state; never throws. Any thread.
#pragma once
#include <cstdarg>
#include <cstddef>
#include <string>

constexpr size_t FORMAT_TEXT_MAX = 2048;

// The text `format` describes with the arguments that follow; empty for a
// null format. A conversion the format cuts short ends the text; one that
// is none (such as "%y") is shown as written; %n stores nothing.
std::wstring FormatText(const wchar_t* format, ...);
// The same with the arguments in a va_list, which stays the caller's.
std::wstring FormatTextV(const wchar_t* format, va_list args);
