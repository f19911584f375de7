// Text encodings: UTF-8 <-> the platform's wide text (UTF-32 on Linux),
// with an ASCII fast path. Other encodings, named by code page, are
// converted by platform/CodePageConverter.h.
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

}  // namespace platform
