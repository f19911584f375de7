/*
 * Converts between UTF-16 and the system's ANSI code page, asking for the size first and then
 * filling a string grown by just that much. Input that is empty, longer than INT_MAX or refused by
 * the system adds nothing, and no error is reported.
 */
#include "platform/AnsiText.h"

#include <windows.h>

#include <climits>

namespace platform {

std::wstring AnsiToWide(std::string_view narrow) {
  std::wstring out;
  if (narrow.empty() || narrow.size() > INT_MAX) return out;
  const int length = static_cast<int>(narrow.size());
  const int units = MultiByteToWideChar(CP_ACP, 0, narrow.data(), length, nullptr, 0);
  if (units <= 0) return out;
  out.resize(static_cast<size_t>(units));
  MultiByteToWideChar(CP_ACP, 0, narrow.data(), length, out.data(), units);
  return out;
}

std::string WideToAnsi(std::wstring_view wide) {
  std::string out;
  AppendAnsi(wide, out);
  return out;
}

void AppendAnsi(std::wstring_view wide, std::string& out) {
  if (wide.empty() || wide.size() > INT_MAX) return;
  const int length = static_cast<int>(wide.size());
  const int bytes = WideCharToMultiByte(CP_ACP, 0, wide.data(), length, nullptr, 0, nullptr, nullptr);
  if (bytes <= 0) return;
  // The old length marks where the new bytes go, after the text out already holds.
  const size_t at = out.size();
  out.resize(at + static_cast<size_t>(bytes));
  WideCharToMultiByte(CP_ACP, 0, wide.data(), length, out.data() + at, bytes, nullptr, nullptr);
}

}  // namespace platform
