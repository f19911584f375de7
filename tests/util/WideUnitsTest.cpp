// The platform's wide text against UTF-16: the same answers whether wchar_t
// holds code points (Linux) or UTF-16 units (Windows), since layouts and
// limits fixed in UTF-16 are counted through these calls. (A test of the
// platform layer's text helpers, kept here beside their users.)
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/Text.h"

namespace {

struct Case {
  const char* what;
  std::wstring text;
  std::u16string utf16;
  std::vector<char32_t> codePoints;
};

const std::vector<Case>& Cases() {
  static const std::vector<Case> cases = {
      {"empty", L"", u"", {}},
      {"ASCII", L"ab", u"ab", {U'a', U'b'}},
      {"last of the BMP", L"\uFFFD\uFFFF", u"\uFFFD\uFFFF", {0xFFFD, 0xFFFF}},
      {"above U+FFFF between others", L"a\U0001F600b", u"a\U0001F600b", {U'a', 0x1F600, U'b'}},
      {"first and last beyond the BMP", L"\U00010000\U0010FFFF", u"\U00010000\U0010FFFF", {0x10000, 0x10FFFF}},
      // A unit that is half a pair stays what it is, wherever it stands.
      {"lone high surrogate", std::wstring(1, static_cast<wchar_t>(0xD83D)) + L"x", u"\xD83Dx", {0xD83D, U'x'}},
      {"lone low surrogate", std::wstring(1, static_cast<wchar_t>(0xDE00)), u"\xDE00", {0xDE00}},
  };
  return cases;
}

TEST(WideUnits, LengthAndUnitsAreThoseOfUtf16) {
  for (const Case& c : Cases()) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(platform::Utf16Length(c.text), c.utf16.size());
    EXPECT_EQ(platform::ToUtf16(c.text), c.utf16);
  }
}

TEST(WideUnits, CodePointsReadAndWrittenBack) {
  for (const Case& c : Cases()) {
    SCOPED_TRACE(c.what);
    std::vector<char32_t> read;
    for (size_t i = 0; i < c.text.size();) {
      const size_t at = i;
      read.push_back(platform::NextCodePoint(c.text, i));
      ASSERT_GT(i, at);
    }
    EXPECT_EQ(read, c.codePoints);
    std::wstring written;
    for (char32_t cp : c.codePoints) platform::AppendCodePoint(cp, written);
    EXPECT_EQ(written, c.text);
  }
}

TEST(WideUnits, EncodeWideTakesAsManyUnitsAsTheWideLiteral) {
  for (char32_t cp : {char32_t{0x41}, char32_t{0xFFFF}, char32_t{0x10000}, char32_t{0x1F600}, char32_t{0x10FFFF}}) {
    SCOPED_TRACE(static_cast<uint32_t>(cp));
    wchar_t units[2] = {};
    const size_t n = platform::EncodeWide(cp, units);
    size_t at = 0;
    EXPECT_EQ(platform::NextCodePoint(std::wstring_view(units, n), at), cp);
    EXPECT_EQ(at, n);
    EXPECT_EQ(n, cp > 0xFFFF && sizeof(wchar_t) == 2 ? 2u : 1u);
  }
}

// Where wchar_t holds code points, a value beyond Unicode is one unit of
// U+FFFD in UTF-16 (Windows' wide text cannot hold such a value).
TEST(WideUnits, ValueBeyondUnicodeBecomesTheReplacement) {
  if constexpr (sizeof(wchar_t) == 4) {
    const std::wstring text(1, static_cast<wchar_t>(0x110000));
    EXPECT_EQ(platform::ToUtf16(text), u"\uFFFD");
  } else {
    GTEST_SKIP() << "wchar_t has 16 bits";
  }
}

}  // namespace
