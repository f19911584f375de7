#include "log/LogSettings.h"

#include <vector>

#include "util/ComUtility.h"

namespace {

bool IsSpace(wchar_t c) { return c == L' ' || c == L'\t' || c == L'\n' || c == L'\v' || c == L'\f' || c == L'\r'; }

}  // namespace

int32_t LogSettings::ParseInteger(const std::wstring& text) {
  size_t i = 0;
  while (i < text.size() && IsSpace(text[i])) ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == L'+' || text[i] == L'-')) {
    negative = text[i] == L'-';
    ++i;
  }
  int64_t value = 0;
  for (; i < text.size() && text[i] >= L'0' && text[i] <= L'9'; ++i) {
    value = value * 10 + (text[i] - L'0');
    if (value > INT64_C(0x80000000)) value = INT64_C(0x80000000);  // saturate; keeps the loop overflow-free
  }
  if (negative) value = -value;
  if (value > INT32_MAX) return INT32_MAX;
  if (value < INT32_MIN) return INT32_MIN;
  return static_cast<int32_t>(value);
}

bool LogSettings::GetLogLevel(const std::wstring& text) {
  bool wellFormed = false;
  for (const std::wstring& item : SplitText(text, L';')) {
    std::vector<std::wstring> fields = SplitText(item, L',');
    if (fields.size() != 2) continue;
    wellFormed = true;
    int32_t level = ParseInteger(fields[0]);
    int32_t on = ParseInteger(fields[1]);
    if (on != 0 && level >= 0 && level < LOG_LEVEL_COUNT) levelMask = static_cast<uint16_t>(levelMask | (1u << level));
  }
  return wellFormed;
}
