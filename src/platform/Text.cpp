// The same on every OS: wide text is UTF-32 on Linux and UTF-16 on
// Windows, where a character above U+FFFF is a surrogate pair.
#include "platform/Text.h"

#include <cstdint>
#include <type_traits>

#include "platform/Utf8.h"

namespace platform {

namespace {

// A wide unit as a number, never negative.
char32_t UnitValue(wchar_t unit) { return static_cast<std::make_unsigned_t<wchar_t>>(unit); }

// Whether a unit's value lies above U+FFFF. A function of char32_t, so that
// the test reads the same where wchar_t has 16 bits (and answers false
// there) without a comparison the compiler calls always false.
bool AboveBmp(char32_t value) { return value > 0xFFFF; }

}  // namespace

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

size_t EncodeWide(char32_t cp, wchar_t units[2]) {
  if constexpr (sizeof(wchar_t) == 2) {
    if (cp > 0xFFFF) {
      units[0] = static_cast<wchar_t>(0xD800 + ((cp - 0x10000) >> 10));
      units[1] = static_cast<wchar_t>(0xDC00 + ((cp - 0x10000) & 0x3FF));
      return 2;
    }
  }
  units[0] = static_cast<wchar_t>(cp);
  return 1;
}

void AppendCodePoint(char32_t cp, std::wstring& out) {
  wchar_t units[2];
  out.append(units, EncodeWide(cp, units));
}

char32_t NextCodePoint(std::wstring_view text, size_t& i) {
  char32_t value = UnitValue(text[i++]);
  if constexpr (sizeof(wchar_t) == 2) {
    if (value >= 0xD800 && value <= 0xDBFF && i < text.size()) {
      const char32_t low = UnitValue(text[i]);
      if (low >= 0xDC00 && low <= 0xDFFF) {
        ++i;
        value = 0x10000 + ((value - 0xD800) << 10) + (low - 0xDC00);
      }
    }
  }
  return value;
}

size_t Utf16Length(std::wstring_view text) {
  size_t units = text.size();
  for (wchar_t c : text) units += AboveBmp(UnitValue(c)) ? 1 : 0;
  return units;
}

std::u16string ToUtf16(std::wstring_view text) {
  std::u16string units;
  units.reserve(text.size());
  for (wchar_t c : text) {
    char32_t value = UnitValue(c);
    if (!AboveBmp(value)) {
      units.push_back(static_cast<char16_t>(value));
    } else if (value <= 0x10FFFF) {
      value -= 0x10000;
      units.push_back(static_cast<char16_t>(0xD800 + (value >> 10)));
      units.push_back(static_cast<char16_t>(0xDC00 + (value & 0x3FF)));
    } else {
      units.push_back(u'\uFFFD');
    }
  }
  return units;
}

}  // namespace platform
