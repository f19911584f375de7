// The encoding a text says it is in: whether bytes pass as UTF-8, and the
// encoding an XML declaration or an HTML meta tag declares. What a file
// reader uses, before any conversion, to choose one.
//
// Threads: any thread; nothing is shared.
#pragma once
#include <cstddef>
#include <string>
#include <string_view>

// Whether `bytes` pass as UTF-8: walks to the end or the first zero byte.
// A lead byte announces 1, 2 or 3 following bytes by its bits 0x20, 0x10,
// 0x08; every announced byte must have its top bit set. When the answer is
// false, *failedAtEnd (if given) tells whether the bytes ended inside a
// sequence (a piece cut in the middle of a character). A quick and loose
// test, not a decoder: it accepts what a decoder would replace
// (platform/Utf8.h), as the files it sorts have always been sorted.
bool IsUtf8Text(const char* bytes, size_t length, bool* failedAtEnd = nullptr);

// The encoding that `text` declares, or an empty string: the encoding
// attribute of an XML declaration at the very start, else the charset of
// the first meta tag of an HTML head ("Content-Type"). Names and keywords
// are compared without regard to ASCII case.
std::wstring FindDeclaredEncoding(std::wstring_view text);
