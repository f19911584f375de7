// The system's ANSI code page and the platform's wide text: the narrow text
// of log files and of the shared store's user list. Windows has such a code
// page (the system locale's: 1252, 936, ...); on Linux UTF-8 stands for it.
//
// Threads: any thread; nothing is shared.
#pragma once
#include <string>
#include <string_view>

namespace platform {

// Bytes the code page cannot decode become its replacement character (U+FFFD
// on Linux, the system's own choice on Windows); zero bytes are converted
// like any other.
std::wstring AnsiToWide(std::string_view narrow);
// Characters the code page cannot hold become '?' (Windows: the code page's
// default character, which is '?' for the ANSI code pages).
std::string WideToAnsi(std::wstring_view wide);
// Appends WideToAnsi(wide) to `out` without a temporary string (the log
// writer's lines).
void AppendAnsi(std::wstring_view wide, std::string& out);

}  // namespace platform
