// Small operations on text: ASCII lower case, a number as text, splitting
// at a separator, and the text before a zero character (for callers that
// take stored or received bytes as a C string would). No state; never
// throws. Any thread.
#pragma once
#include <cstdint>
#include <set>
#include <string>
#include <string_view>
#include <vector>

// ASCII A-Z lowered, everything else unchanged.
std::wstring ToLowerCopy(const std::wstring& text);

std::wstring IntToText(int32_t value);
// Pieces between occurrences of separator. Adjacent separators give an
// empty piece; a trailing separator gives none after it; "" gives none.
std::vector<std::wstring> SplitText(const std::wstring& text, wchar_t separator);
// SplitText at ',' into a sorted set.
std::set<std::wstring> SplitToSet(const std::wstring& text);

// The text up to its first zero character; all of it when it holds none.
// The view is into `text`.
std::string_view BeforeFirstZero(std::string_view text);
std::wstring_view BeforeFirstZero(std::wstring_view text);
