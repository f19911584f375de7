/*
 * Runs tables of code page, input and expected output through CodePageConverter, one table for
 * each direction, with a new converter for every row. The output string starts as "<", so a
 * conversion that cleared it instead of appending to it would fail its row.
 */
#include <gtest/gtest.h>

#include <string>

#include "platform/CodePageConverter.h"
#include "platform/Text.h"

namespace {

using platform::CodePageConverter;

// Literals are split where a letter such as a or b follows a \x escape, because the escape would
// otherwise take it in as another hex digit. Rows with embedded zero bytes pass an explicit
// length, since a plain literal would end at the first zero.
TEST(CodePageConverter, ToWideConvertsAndReplacesEachBadByte) {
  const struct {
    int32_t codePage;
    std::string bytes;
    wchar_t replacement;
    std::wstring want;
  } cases[] = {
      {936, "\xD6\xD0" "a" "\xFF", 0xFFFD, L"\u4e2d" L"a" L"\ufffd"},
      {936, "a\xFF\xFF" "b", L'?', L"a??b"},  // one replacement per skipped byte
      {936, "a\xD6", 0xFFFD, L"a\ufffd"},     // cut at the end
      {1252, "\x80\xE9", 0xFFFD, L"\u20ac\u00e9"},
      {20866, "\xC1", 0xFFFD, L"\u0430"},
      {932, "\x82\xA0", 0xFFFD, L"\u3042"},
      {1200, std::string("a\0\x3D\xD8\x00\xDE", 6), 0xFFFD, L"a\U0001F600"},  // no byte-order mark
      {1201, std::string("\0a", 2), 0xFFFD, L"a"},
      {65001, "\xE2\x82\xAC", 0xFFFD, L"\u20ac"},
      {936, "", 0xFFFD, L""},
  };
  for (const auto& c : cases) {
    CodePageConverter conv(c.codePage);
    std::wstring out = L"<";
    ASSERT_TRUE(conv.ToWide(c.bytes, out, c.replacement)) << c.codePage;
    EXPECT_EQ(out, L"<" + c.want) << c.codePage << " " << c.bytes;
  }
}

TEST(CodePageConverter, FromWideConvertsAndCountsDefaultedCharacters) {
  const struct {
    int32_t codePage;
    std::wstring text;
    char defaultChar;
    std::string want;
    size_t defaulted;
  } cases[] = {
      {28591, L"caf\u00e9\u20ac", '?', "caf\xE9?", 1},
      {28591, L"\u4e2d\u6587", '*', "**", 2},
      {936, L"\u4e2d", '?', "\xD6\xD0", 0},
      {1201, L"a\U0001F600", '?', std::string("\0a\xD8\x3D\xDE\x00", 6), 0},
      {1252, L"\u20ac", '?', "\x80", 0},
      {20127, L"a\u00e9", '?', "a?", 1},
      {28591, std::wstring{L'a', static_cast<wchar_t>(0xD800), L'b'}, '?', "a?b", 1},  // no character at all
  };
  for (const auto& c : cases) {
    CodePageConverter conv(c.codePage);
    std::string out = "<";
    // Starts at 0 for each row, so the count compared below is that row's own.
    size_t defaulted = 0;
    ASSERT_TRUE(conv.FromWide(c.text, out, c.defaultChar, &defaulted)) << c.codePage;
    EXPECT_EQ(out, "<" + c.want) << c.codePage;
    EXPECT_EQ(defaulted, c.defaulted) << c.codePage;
  }
}

}  // namespace
