// The parser on wide text that only a 32-bit wchar_t can hold.
#include <gtest/gtest.h>

#include <string>

#include "xml/XmlDocument.h"

namespace {

// Wide values beyond 16 bits (0x110000, -1) exist only where wchar_t has
// 32, as on Linux.
//
// Wide text straight from memory may hold any value: zero characters,
// values beyond Unicode, negative ones. None is markup, all are kept.
TEST(XmlParse, ArbitraryWideValuesAreOrdinaryCharacters) {
  std::wstring text = L"<r a='x'>";
  text.push_back(static_cast<wchar_t>(0));
  text.push_back(static_cast<wchar_t>(0x110000));
  text.push_back(static_cast<wchar_t>(-1));
  text += L"</r>";
  XmlDocument doc;
  EXPECT_TRUE(doc.SetText(text));
  ASSERT_TRUE(doc.FindNextElement());
  EXPECT_EQ(doc.InnerMarkup().size(), 3u);
  EXPECT_EQ(doc.DecodedText(1).size(), 3u);
  std::wstring tag = L"<";
  tag.push_back(static_cast<wchar_t>(0x110000));
  tag += L"/>";
  EXPECT_TRUE(doc.SetText(tag));  // above the grave accent: a name
  EXPECT_EQ(doc.ResultText(), L"");
}

}  // namespace
