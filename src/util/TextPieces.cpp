/*
 * Copies, splits and trims text by plain character scans that depend on no locale.
 */
#include "util/TextPieces.h"

std::wstring ToLowerCopy(const std::wstring& text) {
  std::wstring out = text;
  for (wchar_t& c : out) {
    if (c >= L'A' && c <= L'Z') c = static_cast<wchar_t>(c - L'A' + L'a');
  }
  return out;
}

std::wstring IntToText(int32_t value) { return std::to_wstring(value); }

std::vector<std::wstring> SplitText(const std::wstring& text, wchar_t separator) {
  std::vector<std::wstring> pieces;
  size_t start = 0;
  // For "a,,b," the pieces are "a", "" and "b": after the last separator start equals the size,
  // which ends the loop.
  while (start < text.size()) {
    size_t sep = text.find(separator, start);
    if (sep == std::wstring::npos) {
      pieces.push_back(text.substr(start));
      break;
    }
    pieces.push_back(text.substr(start, sep - start));
    start = sep + 1;
  }
  return pieces;
}

std::set<std::wstring> SplitToSet(const std::wstring& text) {
  // Repeated pieces collapse in the set; an empty piece from ",," stays as a member.
  std::vector<std::wstring> pieces = SplitText(text, L',');
  return std::set<std::wstring>(pieces.begin(), pieces.end());
}

// Without a zero, find gives npos and substr takes everything.
std::string_view BeforeFirstZero(std::string_view text) { return text.substr(0, text.find('\0')); }

std::wstring_view BeforeFirstZero(std::wstring_view text) { return text.substr(0, text.find(L'\0')); }
