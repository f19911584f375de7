// Text encodings: UTF-8 <-> the platform's wide text (UTF-32 on Linux,
// UTF-16 on Windows), with an ASCII fast path; and the counts and units of
// UTF-16, in which some layouts and limits are fixed whatever wchar_t is.
// Other encodings, named by code page, are converted by
// platform/CodePageConverter.h.
//
// Threads: any thread; nothing is shared.
#pragma once
#include <cstddef>
#include <string>
#include <string_view>

namespace platform {

// Invalid input sequences become U+FFFD (one per maximal invalid subpart,
// see platform/Utf8.h) and conversion goes on.
std::wstring Utf8ToWide(std::string_view text);
// Characters outside Unicode (surrogates, > 0x10FFFF) become U+FFFD.
std::string WideToUtf8(std::wstring_view text);
// Appends the UTF-8 form of `text` to `out`, without a temporary string;
// characters outside Unicode become `replacement`. Zero characters are
// converted like any other.
void AppendUtf8(std::wstring_view text, std::string& out, char32_t replacement = 0xFFFD);

// Writes code point `cp` as wide text into units[0, 2) and answers the units
// written: 1, or 2 (a surrogate pair) for a character above U+FFFF where
// wchar_t has 16 bits. The caller passes a Unicode scalar value.
size_t EncodeWide(char32_t cp, wchar_t units[2]);
// Appends code point `cp` to `out` as EncodeWide writes it.
void AppendCodePoint(char32_t cp, std::wstring& out);
// The code point that starts at text[i], i < text.size(), advancing i past
// it: a surrogate pair is joined where wchar_t has 16 bits; any other unit
// (a lone surrogate too) is answered as its value, never negative.
char32_t NextCodePoint(std::wstring_view text, size_t& i);
// The text's length in UTF-16 code units: its length where wchar_t has 16
// bits; where it has 32, one more for every unit above U+FFFF.
size_t Utf16Length(std::wstring_view text);
// The text as UTF-16 code units: the units themselves where wchar_t has 16
// bits; where it has 32, a surrogate pair for a character above U+FFFF and
// U+FFFD for a value beyond U+10FFFF. Other units are kept as they are.
std::u16string ToUtf16(std::wstring_view text);

}  // namespace platform
