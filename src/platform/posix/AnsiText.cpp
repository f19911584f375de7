/*
 * Treats narrow text as UTF-8 both ways; wide units outside Unicode become '?' here instead of
 * WideToUtf8's U+FFFD.
 */
#include "platform/AnsiText.h"

#include "platform/Text.h"

namespace platform {

std::wstring AnsiToWide(std::string_view narrow) { return Utf8ToWide(narrow); }

std::string WideToAnsi(std::wstring_view wide) {
  std::string out;
  AppendAnsi(wide, out);
  return out;
}

void AppendAnsi(std::wstring_view wide, std::string& out) { AppendUtf8(wide, out, U'?'); }

}  // namespace platform
