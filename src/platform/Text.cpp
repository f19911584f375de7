// The same on every OS: wide text is UTF-32 on Linux and UTF-16 on
// Windows, where a character above U+FFFF is a surrogate pair.
#include "platform/Text.h"

#include <cstdint>
#include <type_traits>

#include "platform/Utf8.h"

namespace platform {

std::wstring Utf8ToWide(std::string_view text) {
  // Every byte gives at most one wide character (a four-byte character
  // gives two UTF-16 units): sized once, cut to what was written.
  std::wstring out(text.size(), L'\0');
  out.resize(DecodeUtf8ToWide(text.data(), text.size(), out.data(), 0xFFFD));
  return out;
}

std::string WideToUtf8(std::wstring_view text) {
  std::string out;
  AppendUtf8(text, out);
  return out;
}

void AppendUtf8(std::wstring_view text, std::string& out, char32_t replacement) {
  // Room for the longest form (a lone surrogate may become a replacement of
  // four bytes), cut back at the end: the loop then writes through a
  // pointer instead of growing the string per byte.
  const size_t start = out.size();
  out.resize(start + text.size() * 4);
  char* p = out.data() + start;
  for (size_t i = 0; i < text.size(); ++i) {
    uint32_t cp = static_cast<std::make_unsigned_t<wchar_t>>(text[i]);
    if (cp < 0x80) {
      *p++ = static_cast<char>(cp);
      continue;
    }
    if constexpr (sizeof(wchar_t) == 2) {
      if (cp >= 0xD800 && cp <= 0xDBFF && i + 1 < text.size()) {
        const uint32_t low = static_cast<std::make_unsigned_t<wchar_t>>(text[i + 1]);
        if (low >= 0xDC00 && low <= 0xDFFF) {
          cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
          ++i;
        }
      }
    }
    // A surrogate left alone, or a value beyond Unicode, is no character.
    if (!IsUnicodeScalar(cp)) cp = static_cast<uint32_t>(replacement);
    if (cp < 0x80) {
      *p++ = static_cast<char>(cp);
    } else if (cp < 0x800) {
      *p++ = static_cast<char>(0xC0 | (cp >> 6));
      *p++ = static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
      *p++ = static_cast<char>(0xE0 | (cp >> 12));
      *p++ = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
      *p++ = static_cast<char>(0x80 | (cp & 0x3F));
    } else {
      *p++ = static_cast<char>(0xF0 | (cp >> 18));
      *p++ = static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
      *p++ = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
      *p++ = static_cast<char>(0x80 | (cp & 0x3F));
    }
  }
  out.resize(static_cast<size_t>(p - out.data()));
}

}  // namespace platform
