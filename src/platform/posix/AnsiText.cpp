#include "platform/AnsiText.h"

#include "platform/Text.h"

namespace platform {

std::wstring AnsiToWide(std::string_view narrow) { return Utf8ToWide(narrow); }

std::string WideToAnsi(std::wstring_view wide) {
  std::string out;
  AppendUtf8(wide, out, U'?');
  return out;
}

}  // namespace platform
