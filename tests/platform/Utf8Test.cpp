#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "platform/Text.h"
#include "platform/Utf8.h"

namespace {

using platform::DecodeUtf8;
using platform::UTF8_INVALID;
using platform::Utf8Errors;

constexpr char32_t X = UTF8_INVALID;

std::string Hex(const std::string& bytes) {
  std::string out;
  char buf[4];
  for (unsigned char c : bytes) {
    std::snprintf(buf, sizeof(buf), "%02X ", c);
    out += buf;
  }
  return out;
}

// One character at the start of the bytes: what each rule takes and makes
// of it. Where the rules differ is where an invalid sequence is known at
// its second byte (overlong, surrogate, beyond U+10FFFF).
TEST(Utf8, DecodesOneCharacterByEitherRule) {
  const struct {
    std::string bytes;
    size_t maximalTakes;
    size_t wholeTakes;
    char32_t cp;
  } cases[] = {
      // Valid forms at the edges of each length.
      {"A", 1, 1, U'A'},
      {std::string("\0", 1), 1, 1, 0},
      {"\x7F", 1, 1, 0x7F},
      {"\xC2\x80", 2, 2, 0x80},
      {"\xDF\xBF", 2, 2, 0x7FF},
      {"\xE0\xA0\x80", 3, 3, 0x800},
      {"\xED\x9F\xBF", 3, 3, 0xD7FF},
      {"\xEE\x80\x80", 3, 3, 0xE000},
      {"\xEF\xBF\xBF", 3, 3, 0xFFFF},
      {"\xF0\x90\x80\x80", 4, 4, 0x10000},
      {"\xF4\x8F\xBF\xBF", 4, 4, 0x10FFFF},
      {"\xE2\x82\xAC" "A", 3, 3, 0x20AC},  // stops at its own end
      // Bytes that cannot start a character.
      {"\x80", 1, 1, X},
      {"\xBF\x80", 1, 1, X},
      {"\xC0\xAF", 1, 1, X},  // overlong by its lead byte alone
      {"\xC1\xBF", 1, 1, X},
      {"\xF5\x80\x80\x80", 1, 1, X},
      {"\xFF", 1, 1, X},
      // Overlong forms, surrogates, beyond U+10FFFF: known at the second byte.
      {"\xE0\x80\x80", 1, 3, X},
      {"\xE0\x9F\xBF", 1, 3, X},
      {"\xF0\x80\x80\x80", 1, 4, X},
      {"\xF0\x8F\xBF\xBF", 1, 4, X},
      {"\xED\xA0\x80", 1, 3, X},
      {"\xED\xBF\xBF", 1, 3, X},
      {"\xF4\x90\x80\x80", 1, 4, X},
      {"\xE0\x80", 1, 2, X},  // overlong and cut
      {"\xED\xA0" "A", 1, 2, X},
      // Cut by the end of the bytes or by a byte that does not continue.
      {"\xC3", 1, 1, X},
      {"\xE2\x82", 2, 2, X},
      {"\xF0\x9F\x98", 3, 3, X},
      {"\xC3(", 1, 1, X},
      {"\xE2\x82" "A", 2, 2, X},
      {"\xF0\x9F\x98" "A", 3, 3, X},
      {"\xF0\x9F" "\xE2\x82\xAC", 2, 2, X},  // a new lead byte ends the cut one
  };
  for (const auto& c : cases) {
    char32_t cp = 0;
    EXPECT_EQ(DecodeUtf8(c.bytes.data(), c.bytes.size(), &cp), c.maximalTakes) << Hex(c.bytes);
    EXPECT_EQ(cp, c.cp) << Hex(c.bytes);
    cp = 0;
    EXPECT_EQ(DecodeUtf8(c.bytes.data(), c.bytes.size(), &cp, Utf8Errors::WholeSequence), c.wholeTakes)
        << Hex(c.bytes);
    EXPECT_EQ(cp, c.cp) << Hex(c.bytes);
  }
}

// A character is never read past the length given.
TEST(Utf8, StopsAtTheLengthGiven) {
  const std::string euro = "\xE2\x82\xAC";
  for (size_t n = 1; n < euro.size(); ++n) {
    char32_t cp = 0;
    EXPECT_EQ(DecodeUtf8(euro.data(), n, &cp), n);
    EXPECT_EQ(cp, X) << n;
  }
}

// The wide text of one character: one wchar_t where it has 32 bits, a
// surrogate pair above U+FFFF where it has 16 (Windows).
std::wstring WideOf(char32_t cp) {
  if (sizeof(wchar_t) == 2 && cp > 0xFFFF) {
    const char32_t v = cp - 0x10000;
    return {static_cast<wchar_t>(0xD800 + (v >> 10)), static_cast<wchar_t>(0xDC00 + (v & 0x3FF))};
  }
  return std::wstring(1, static_cast<wchar_t>(cp));
}

// Every scalar value comes back from its UTF-8 form, whole.
TEST(Utf8, EveryScalarValueRoundTrips) {
  size_t failures = 0;
  for (char32_t cp = 0; cp <= 0x10FFFF; ++cp) {
    if (!platform::IsUnicodeScalar(cp)) continue;
    std::string bytes;
    platform::AppendUtf8(WideOf(cp), bytes);
    char32_t back = X;
    const size_t took = DecodeUtf8(bytes.data(), bytes.size(), &back);
    if (took != bytes.size() || back != cp) ++failures;
  }
  EXPECT_EQ(failures, 0u);
  EXPECT_FALSE(platform::IsUnicodeScalar(0xD800));
  EXPECT_FALSE(platform::IsUnicodeScalar(0xDFFF));
  EXPECT_FALSE(platform::IsUnicodeScalar(0x110000));
  EXPECT_TRUE(platform::IsUnicodeScalar(0xD7FF));
  EXPECT_TRUE(platform::IsUnicodeScalar(0xE000));
}

// Whole texts: each invalid sequence is one `bad`, decoding goes on, and
// counting alone gives the same count.
TEST(Utf8, DecodesTextIntoWideCharacters) {
  const struct {
    std::string bytes;
    std::wstring want;
    size_t supplementary;
  } cases[] = {
      {"", L"", 0},
      {"plain", L"plain", 0},
      {"caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80", L"caf\u00e9 \u20ac \U0001F600", 1},
      {"a\xFF" "b", L"a?b", 0},
      {"a\xE8\xA7", L"a?", 0},
      {"\xC0\xAF", L"??", 0},
      {"\xED\xA0\x80", L"???", 0},
      {"\xF4\x90\x80\x80" "z", L"????z", 0},
      {"\xE2\x82" "A\xF0\x9F\x98\x80\xF0\x9F\x98\x80", L"?A\U0001F600\U0001F600", 2},
      {std::string("a\0b", 3), std::wstring(L"a\0b", 3), 0},
  };
  for (const auto& c : cases) {
    std::wstring out(c.bytes.size(), L'#');
    size_t supplementary = 0;
    const size_t n = platform::DecodeUtf8ToWide(c.bytes.data(), c.bytes.size(), out.data(), L'?', &supplementary);
    out.resize(n);
    EXPECT_EQ(out, c.want) << Hex(c.bytes);
    EXPECT_EQ(supplementary, c.supplementary) << Hex(c.bytes);
    EXPECT_EQ(platform::DecodeUtf8ToWide(c.bytes.data(), c.bytes.size(), nullptr, L'?'), c.want.size()) << Hex(c.bytes);
  }
}

// ASCII goes in blocks: a character that is not ASCII must be seen at any
// place of a block, and the run must stop right before it.
TEST(Utf8, AsciiRunsStopAtTheFirstOtherByteWherever) {
  for (size_t at = 0; at < 40; ++at) {
    for (const char* other : {"\xC3\xA9", "\xFF"}) {
      const std::string bytes = std::string(at, 'x') + other + std::string(21, 'y');
      EXPECT_EQ(platform::AsciiRun(bytes.data(), bytes.size()), at);
      std::wstring out(bytes.size(), L'#');
      out.resize(platform::DecodeUtf8ToWide(bytes.data(), bytes.size(), out.data(), L'?'));
      const std::wstring middle = other[1] != 0 ? L"\u00e9" : L"?";
      EXPECT_EQ(out, std::wstring(at, L'x') + middle + std::wstring(21, L'y')) << at;
    }
  }
  EXPECT_EQ(platform::AsciiRun("abc", 0), 0u);
  EXPECT_EQ(platform::AsciiRun(std::string(100, 'a').data(), 100), 100u);
}

// The crash-dump writer's rule: each announced sequence that fails is one
// replacement, however it fails.
TEST(Utf8, WholeSequenceRuleGivesOneReplacementPerAnnouncedSequence) {
  const struct {
    std::string bytes;
    std::u32string want;
  } cases[] = {
      {"\xED\xA0\x80" "x", U"\uFFFDx"},
      {"\xE0\x80\x80\xF4\x90\x80\x80", U"\uFFFD\uFFFD"},
      {"\xE2\x82" "A", U"\uFFFDA"},
      {"\xC0\xAF", U"\uFFFD\uFFFD"},
      {"a\xF0\x9F\x98\x80", U"a\U0001F600"},
  };
  for (const auto& c : cases) {
    std::u32string got;
    for (size_t i = 0; i < c.bytes.size();) {
      char32_t cp = 0;
      i += DecodeUtf8(c.bytes.data() + i, c.bytes.size() - i, &cp, Utf8Errors::WholeSequence);
      got.push_back(cp == X ? 0xFFFD : cp);
    }
    EXPECT_TRUE(got == c.want) << Hex(c.bytes);
  }
}

}  // namespace
