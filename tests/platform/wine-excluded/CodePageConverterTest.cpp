#include <gtest/gtest.h>

#include <string>

#include "platform/CodePageConverter.h"
#include "platform/Text.h"

namespace {

using platform::CodePageConverter;

// Converts with 50220 (ISO-2022-JP), which Wine 8 does not convert
// (IsValidCodePage answers false); a real Windows must still run it.
//
// A converter keeps its descriptors between calls: a call must not inherit
// the shift state or a half sequence that the one before left behind.
TEST(CodePageConverter, RepeatedCallsStartAfresh) {
  CodePageConverter jis(50220);
  std::string first, second;
  ASSERT_TRUE(jis.FromWide(L"\u3042a", first));
  ASSERT_TRUE(jis.FromWide(L"\u3042a", second));
  EXPECT_EQ(first, second);
  EXPECT_NE(first.find('a'), std::string::npos);
  CodePageConverter gbk(936);
  std::wstring a, b;
  ASSERT_TRUE(gbk.ToWide("\xD6", a));  // half a character: D6 61 would be one
  ASSERT_TRUE(gbk.ToWide("a", b));
  EXPECT_EQ(a, L"\ufffd");
  EXPECT_EQ(b, L"a");
}


}  // namespace
