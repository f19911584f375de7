#include <gtest/gtest.h>

#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "platform/AnsiText.h"
#include "platform/Text.h"
#include "util/TextPieces.h"

namespace {

TEST(Splitting, SplitTextAndSet) {
  using V = std::vector<std::wstring>;
  EXPECT_EQ(SplitText(L"a;;b", L';'), (V{L"a", L"", L"b"}));
  EXPECT_EQ(SplitText(L"a;", L';'), (V{L"a"}));
  EXPECT_EQ(SplitText(L";", L';'), (V{L""}));
  EXPECT_EQ(SplitText(L"", L';'), V{});
  EXPECT_EQ(SplitText(L"abc", L';'), (V{L"abc"}));
  EXPECT_EQ(SplitText(L";a", L';'), (V{L"", L"a"}));
  std::set<std::wstring> want{L".dmp", L".log"};
  EXPECT_EQ(SplitToSet(L".log,.dmp,.log"), want);
  EXPECT_EQ(IntToText(-5), L"-5");
  EXPECT_EQ(IntToText(2147483647), L"2147483647");
  EXPECT_EQ(IntToText(-2147483647 - 1), L"-2147483648");
}

// The platform's conversions convert the whole text, zero characters too;
// a caller that takes stored or received bytes as a C string cuts them at
// the first zero itself (BeforeFirstZero).
TEST(TextConversion, Table) {
  EXPECT_EQ(platform::Utf8ToWide("plain"), L"plain");
  EXPECT_EQ(platform::Utf8ToWide("\xe8\xa7\xa3\xe5\xaf\x86"), L"解密");
  EXPECT_EQ(platform::Utf8ToWide("\xf0\x9f\x98\x80"), L"\U0001F600");
  EXPECT_EQ(platform::Utf8ToWide(BeforeFirstZero(std::string("ab\0cd", 5))), L"ab");  // stops at the first zero
  EXPECT_EQ(platform::Utf8ToWide(std::string("ab\0cd", 5)), std::wstring(L"ab\0cd", 5));  // uncut: all of it
  EXPECT_EQ(platform::Utf8ToWide("a\xff" "b"), L"a\xFFFD" L"b");
  EXPECT_EQ(platform::Utf8ToWide("a\xe8\xa7"), L"a\xFFFD");            // cut short at the end
  EXPECT_EQ(platform::Utf8ToWide("\xc0\xaf"), L"\xFFFD\xFFFD");        // overlong
  EXPECT_EQ(platform::Utf8ToWide("\xed\xa0\x80"), L"\xFFFD\xFFFD\xFFFD");  // encoded surrogate
  EXPECT_EQ(platform::WideToAnsi(BeforeFirstZero(std::wstring(L"a\0b", 3))), "a");
  EXPECT_EQ(platform::AnsiToWide(BeforeFirstZero(std::string("ab\0cd", 5))), L"ab");
  EXPECT_EQ(platform::AnsiToWide(platform::WideToAnsi(L"plain")), L"plain");
  EXPECT_EQ(platform::WideToAnsi(std::wstring(1, static_cast<wchar_t>(0xD800))), "?");
  EXPECT_EQ(BeforeFirstZero(std::string_view("no zero")), "no zero");
  EXPECT_EQ(BeforeFirstZero(std::wstring_view(L"\0first", 6)), L"");
}

}  // namespace
