/*
 * Checks the steps that turn bytes of some encoding into wide text: an encoding name is looked up
 * as a code page number, a converter decodes the bytes by it, and two detectors judge the input
 * itself, one testing for UTF-8 and one searching the text for a declared encoding. Two tests walk
 * the whole name table and code page list by index, and the others run small tables of inputs with
 * expected results. The tests share no state, so their order does not matter.
 */
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "XmlTestSupport.h"
#include "platform/CodePageConverter.h"
#include "platform/Text.h"
#include "xml/XmlEncodingDetect.h"
#include "xml/XmlTextConverter.h"

using xmltest::N;

namespace {

// An empty name gives 0 and an unknown one -1, so callers can tell them apart. Case matters in one
// place: a name starting with upper-case "UTF-32" gives 65005, code points, while "utf-32be" and
// "Utf-32" give the table's 12001 and 12000. A trailing blank is part of the name: "cp1256 " is
// found, "utf-8 " is not.
TEST(XmlEncoding, CodePageOfEncodingExamples) {
  struct {
    std::wstring name;
    int32_t cp;
  } cases[] = {
      {L"ISO-8859-1", 28591}, {L"Windows-1252", 1252},  {L"UTF-32BE", 65005}, {L"utf-32be", 12001},
      {L"UTF-32", 65005},     {L"Utf-32", 12000},       {L"x-foo", -1},       {L"", 0},
      {L"GB2312", 936},       {L"gbk", 936},            {L"Shift_JIS", 932},  {L"UTF-8", 65001},
      {L"UTF-16", 1200},      {L"unicodeFFFE", 1201},   {L"cp1256 ", 1256},   {L"cp1256", 1256},
      {L"_iso-2022-jp$sio", 50222}, {L"ISO_646.IRV:1991", 20127}, {L"utf-8 ", -1}, {L"utf", -1},
      {std::wstring(99, L'a'), -1}, {std::wstring(100, L'a'), -1},
  };
  for (const auto& c : cases) EXPECT_EQ(CodePageOfEncoding(c.name), c.cp) << N(c.name);
}

TEST(XmlEncoding, EveryTableNameFindsItsCodePage) {
  ASSERT_EQ(EncodingTableSize(), 365u);
  // Several names share a code page, so the set shrinks the 365 entries to the 111 distinct pages
  // checked below.
  std::set<int32_t> pages;
  for (size_t i = 0; i < EncodingTableSize(); ++i) {
    std::wstring name;
    int32_t cp = 0;
    ASSERT_TRUE(EncodingTableEntry(i, &name, &cp));
    pages.insert(cp);
    EXPECT_EQ(CodePageOfEncoding(name), cp) << N(name);
    std::wstring upper = name;
    for (wchar_t& c : upper) {
      // Shifts ASCII letters only, 'a' (97) to 'A' (65); digits and punctuation in the names stay
      // as they are.
      if (c >= L'a' && c <= L'z') c = static_cast<wchar_t>(c - 32);
    }
    // Upper case reaches the same entry, except where it spells the
    // "UTF-32" prefix that means code points.
    if (upper.rfind(L"UTF-32", 0) != 0) {
      EXPECT_EQ(CodePageOfEncoding(upper), cp) << N(upper);
    }
  }
  // The first index past the end must be refused, here with null outputs.
  EXPECT_FALSE(EncodingTableEntry(EncodingTableSize(), nullptr, nullptr));
  EXPECT_EQ(pages.size(), 111u);
  EXPECT_EQ(CodePageCount(), 111u);
  // A set's count is 0 or 1, so this requires that every listed page is reached by some name in
  // the table.
  for (size_t i = 0; i < CodePageCount(); ++i) EXPECT_EQ(pages.count(CodePageAt(i)), 1u) << CodePageAt(i);
}

// Which code pages the system converts, and the names it converts them by,
// are the platform's (tests/platform/IconvTest.cpp checks the names); here
// every code page of the table either converts both ways or falls back.
TEST(XmlEncoding, EveryCodePageConvertsOrFallsBack) {
  // Counts the pages the platform can convert; the check after the loop sets only a lower bound,
  // because the exact number depends on the system.
  int mapped = 0;
  for (size_t i = 0; i < CodePageCount(); ++i) {
    const int32_t cp = CodePageAt(i);
    EXPECT_EQ(CodePageHasConverter(cp), platform::CodePageSupported(cp)) << cp;
    if (!CodePageHasConverter(cp)) continue;
    ++mapped;
    platform::CodePageConverter conv(cp);
    std::wstring wide;
    std::string bytes;
    // Even empty input must succeed in both directions once a converter is reported for the page.
    EXPECT_TRUE(conv.ToWide("", wide) && conv.FromWide(L"", bytes)) << cp;
  }
  EXPECT_GT(mapped, 70);
  EXPECT_FALSE(CodePageHasConverter(853));  // glibc has no converter for it
  EXPECT_FALSE(CodePageHasConverter(0));
  EXPECT_FALSE(CodePageHasConverter(-1));
  EXPECT_TRUE(CodePageHasConverter(XML_CP_CODE_POINTS));
}

// The bytes are a std::string because some inputs contain zero bytes; those cases pass their
// length explicitly, as a plain literal would end at the first zero.
struct Decode {
  const wchar_t* encoding;
  std::string bytes;
  std::wstring want;
};

TEST(XmlEncoding, ConvertBytesToWideText) {
  // The UTF-16 bytes 3D D8 00 DE are the units D83D DE00, which join to 10000 + (3D << 10) + 200 =
  // 1F600 in hex. The UTF-32 bytes 00 00 11 00 read as 110000, one past the last code point, so
  // they are replaced. Literals such as "a\xFF" "b" are split because a hex escape would otherwise
  // take the b as another digit.
  const Decode cases[] = {
      {L"GB2312", "a\xD6\xD0\xCE\xC4", L"a\u4e2d\u6587"},
      {L"GB2312", "a\xFF" "b", L"a\ufffd" "b"},            // invalid: replaced, conversion goes on
      {L"ISO-8859-1", "caf\xE9", L"caf\u00e9"},
      {L"windows-1252", "\x80", L"\u20ac"},
      {L"koi8-r", "\xC1", L"\u0430"},
      {L"shift_jis", "\x82\xA0", L"\u3042"},
      {L"UTF-8", "\xE2\x82\xAC\xF0\x9F\x98\x80", L"\u20ac\U0001F600"},
      {L"UTF-8", "a\xC3(b", L"a\ufffd(b"},
      {L"utf-16", std::string("a\0\x3D\xD8\x00\xDE", 6), L"a\U0001F600"},
      {L"utf-16be", std::string("\0a\xD8\x3D", 4), L"a\ufffd"},  // lone surrogate
      {L"utf-16", std::string("a\0b", 3), L"a"},          // a trailing partial unit is dropped
      {L"utf-32be", std::string("\0\0\0a\0\x01\xF6\0", 8), L"a\U0001F600"},
      {L"UTF-32", std::string("a\0\0\0\0\0\x11\0", 8), L"a\ufffd"},  // beyond U+10FFFF
      {L"cp853", "abc\xC3\xA9", L"abc\u00e9"},            // no converter: the default code page
      {L"x-unknown", "abc", L"abc"},
      {L"", "\xC3\xA9", L"\u00e9"},
  };
  for (const Decode& c : cases) {
    TextConverter conv(c.encoding, L"UTF-16");
    conv.SetInput(c.bytes.data(), c.bytes.size());
    // A null output only counts. The count must leave the input unread, since the next call
    // converts the same bytes and must return the same number.
    const int64_t counted = conv.Convert(static_cast<std::wstring*>(nullptr));
    // The "<" already in the string shows that converted text is appended, and that the returned
    // count leaves out what was there before.
    std::wstring out = L"<";
    EXPECT_EQ(conv.Convert(&out), counted) << N(c.encoding);
    EXPECT_EQ(N(out), N(L"<" + c.want)) << N(c.encoding) << " " << c.bytes;
  }
}

// With code points as the target, an invalid byte becomes "?" and not U+FFFD as in the UTF-16
// cases above. FF gives one "?", and E2 82 AC gives U+20AC, so five bytes make three characters.
TEST(XmlEncoding, ConvertIntoCodePointsFromUtf8SubstitutesQuestionMarks) {
  TextConverter conv(XML_CP_UTF8, XML_CP_CODE_POINTS);
  const std::string bytes = "a\xFF\xE2\x82\xAC";
  conv.SetInput(bytes.data(), bytes.size());
  std::wstring out;
  EXPECT_EQ(conv.Convert(&out), 3);
  EXPECT_EQ(out, L"a?\u20ac");
}

TEST(XmlEncoding, IsUtf8Text) {
  struct {
    std::string bytes;
    bool ok;
    // True only when the test fails because the input ends inside a sequence, which more bytes
    // could still complete; a wrong byte in the middle leaves it false.
    bool atEnd;
  } cases[] = {
      {"abc", true, false},
      {"\xC3\xA9", true, false},
      {"\xE2\x82\xAC\xF0\x9F\x98\x80", true, false},
      {"a\xC3", false, true},          // cut inside a sequence
      {"\xE2\x82", false, true},
      {"\xC3" "A", false, false},      // a following byte without its top bit
      {"\xF8\x80\x80\x80\x80", false, false},
      {std::string("a\0\xFF", 3), true, false},  // stops at a zero byte
      {"\x80\x80", true, false},       // the lead byte's bits decide, nothing more
      {"", true, false},
  };
  for (const auto& c : cases) {
    // Starts as the opposite of the expected value, so a call that never writes the output fails
    // the check.
    bool atEnd = !c.atEnd;
    EXPECT_EQ(IsUtf8Text(c.bytes.data(), c.bytes.size(), &atEnd), c.ok) << c.bytes;
    EXPECT_EQ(atEnd, c.atEnd) << c.bytes;
  }
}

// An XML declaration counts only at the very first character. Otherwise a Content-Type meta is
// accepted only as the first meta before the head ends; a body tag, another meta or an unknown
// "<!" tag in front of it ends the search. An empty result means that nothing was declared.
TEST(XmlEncoding, FindDeclaredEncoding) {
  struct {
    const wchar_t* text;
    const wchar_t* want;
  } cases[] = {
      {L"<?xml version=\"1.0\" encoding=\"GB2312\"?><r/>", L"GB2312"},
      {L"<?XML version='1.0' encoding='iso-8859-1' ?>", L"iso-8859-1"},
      {L"<?xml version=\"1.0\"?><r/>", L""},
      {L"<?xml encoding = \"UTF-8\"", L"UTF-8"},           // the head may be cut after the value
      {L"<?xml encoding=\"UTF-", L""},                     // ... but not inside it
      {L" <?xml version=\"1.0\" encoding=\"GB2312\"?>", L""},
      {L"\n<?xml version=\"1.0\" encoding=\"GB2312\"?>", L""},
      {L"<html><head><meta http-equiv=\"Content-Type\" content=\"text/html; charset=windows-1251\"></head></html>",
       L"windows-1251"},
      {L"<!DOCTYPE html><HTML><HEAD><title>x</title><META HTTP-EQUIV=content-type CONTENT='text/html;charset=UTF-8'>",
       L"UTF-8"},
      {L"<html><head><title>x</title></head><meta http-equiv=\"Content-Type\" content=\"charset=x\">", L""},
      {L"<body><meta http-equiv=\"Content-Type\" content=\"charset=x\">", L""},
      {L"<html><meta name=\"a\"><meta http-equiv=\"Content-Type\" content=\"charset=x\">", L""},
      {L"<html><!x><meta http-equiv=\"Content-Type\" content=\"charset=x\">", L""},
      {L"<html><meta http-equiv=\"Content-Type\" content=\"text/html\">", L""},
      {L"<?xml-stylesheet href=\"a\"?><html><meta http-equiv=\"Content-Type\" content=\"charset = koi8-r\">", L"koi8-r"},
      {L"", L""},
  };
  for (const auto& c : cases) EXPECT_EQ(N(FindDeclaredEncoding(c.text)), N(c.want)) << N(c.text);
}

}  // namespace
