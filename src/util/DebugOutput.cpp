/*
 * Appends the line end and hands the text to platform::DebugWrite; formatted text is cut at 2048
 * characters before that, so its CR LF always survives.
 */
#include "util/DebugOutput.h"

#include <cstdarg>

#include "platform/Debug.h"
#include "util/FormatText.h"

void OutputDebugText(const wchar_t* text) {
  if (text == nullptr) return;
  platform::DebugWrite(std::wstring(text) + L"\r\n");
}

void OutputDebugText(const std::wstring& text) { platform::DebugWrite(text + L"\r\n"); }

void OutputDebugFormat(const wchar_t* format, ...) {
  va_list args;
  va_start(args, format);
  std::wstring text = FormatTextV(format, args);
  va_end(args);
  OutputDebugText(text);
}
