// Wide text converted to bytes in several code pages. Left out under Wine:
// it converts with code page 50220 (ISO-2022-JP), which Wine 8 lacks; a
// real Windows must still run it.
#include <gtest/gtest.h>

#include <string>

#include "xml/XmlTextConverter.h"

namespace {

TEST(XmlEncoding, ConvertWideTextToBytes) {
  struct {
    int32_t to;
    std::wstring in;
    std::string want;
    bool defaultUsed;
  } cases[] = {
      {28591, L"caf\u00e9\u20ac", "caf\xE9?", true},
      {65001, L"\u20ac\U0001F600", "\xE2\x82\xAC\xF0\x9F\x98\x80", false},
      {1200, L"a\U0001F600", std::string("a\0\x3D\xD8\x00\xDE", 6), false},
      {1201, L"a", std::string("\0a", 2), false},
      {936, L"\u4e2d", "\xD6\xD0", false},
      {50220, L"\u00e9", "?", false},  // a code page that cannot be asked
  };
  for (const auto& c : cases) {
    TextConverter conv(XML_CP_UTF16LE, c.to);
    conv.SetInput(c.in.data(), c.in.size());
    std::string out;
    EXPECT_EQ(conv.Convert(&out), static_cast<int64_t>(c.want.size())) << c.to;
    EXPECT_EQ(out, c.want) << c.to;
    EXPECT_EQ(conv.DefaultCharUsed(), c.defaultUsed) << c.to;
  }
  // Bytes to bytes go through wide text.
  TextConverter conv(L"GB2312", L"UTF-8");
  conv.SetInput("\xD6\xD0", 2);
  std::string out;
  EXPECT_EQ(conv.Convert(&out), 3);
  EXPECT_EQ(out, "\xE4\xB8\xAD");
  // Wide output needs a wide target.
  TextConverter narrow(L"UTF-8", L"ISO-8859-1");
  narrow.SetInput("a", 1);
  std::wstring wide;
  EXPECT_EQ(narrow.Convert(&wide), -1);
}

}  // namespace
