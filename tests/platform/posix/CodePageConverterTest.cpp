// Code pages that Linux's converters lack and Windows has.
#include <gtest/gtest.h>

#include <string>

#include "platform/CodePageConverter.h"
#include "platform/Text.h"

namespace {

using platform::CodePageConverter;

// Names 720 as a code page the system lacks: glibc has no converter for
// it, Windows has one.
TEST(CodePageConverter, UnsupportedCodePageAppendsNothing) {
  for (int32_t cp : {0, -1, 853, 720, 65005, 99999}) {
    EXPECT_FALSE(platform::CodePageSupported(cp)) << cp;
    CodePageConverter conv(cp);
    std::wstring wide = L"kept";
    std::string bytes = "kept";
    EXPECT_FALSE(conv.ToWide("abc", wide)) << cp;
    EXPECT_FALSE(conv.FromWide(L"abc", bytes)) << cp;
    EXPECT_EQ(wide, L"kept");
    EXPECT_EQ(bytes, "kept");
  }
}


}  // namespace
