#include "log/LogSettings.h"

#include <vector>

#include "util/TextPieces.h"
#include "xml/XmlDocument.h"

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

bool LogSettings::ReadFile(const std::wstring& path) {
  XmlDocument document;
  if (!document.ReadFromFile(path)) {
    GetLogLevel(LOG_DEFAULT_LEVELS);
    idleCount = LOG_DEFAULT_IDLE_COUNT;
    return true;
  }
  // The walk does not look at the answers of the searches: a search that
  // fails leaves the child position where it was. So an IdleLogSize that is
  // missing, or stands before LogLevel, reads the LogLevel text again and
  // the count becomes the number the level list begins with. The walk is
  // kept as it is, so that existing settings files give the settings they
  // always gave.
  document.FindNextChild(L"Log");
  document.EnterElement();
  document.FindNextChild(L"LogLevel");
  if (!GetLogLevel(document.DecodedText(document.ChildPos()))) return false;
  document.FindNextChild(L"IdleLogSize");
  int32_t idle = ParseInteger(document.DecodedText(document.ChildPos()));
  document.LeaveElement();
  if (idle < 0) idle = 0;
  if (idle > LOG_MAX_IDLE_COUNT) idle = LOG_MAX_IDLE_COUNT;
  idleCount = idle;
  // Added later than the walk above, and looked for on its own: its place
  // among Log's children does not matter, and it changes nothing else.
  document.Parse();
  if (document.FindNextChild(L"Log") && document.EnterElement() && document.FindNextChild(L"KeepDays")) {
    const int32_t days = ParseInteger(document.DecodedText(document.ChildPos()));
    keepDays = days < 0 ? 0 : days;
  }
  return true;
}
