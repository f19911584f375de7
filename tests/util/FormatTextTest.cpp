#include <gtest/gtest.h>

#include <clocale>

#include "util/FormatText.h"

namespace {

TEST(FormatText, FormatsTheServiceUses) {
  EXPECT_EQ(FormatText(L"File:%s,Line:%u,Error:%s", L"Src\\x", 111u, L"Low version meta data list"),
            L"File:Src\\x,Line:111,Error:Low version meta data list");
  EXPECT_EQ(FormatText(L"解密%s文件失败", L"/opt/etc/VRDovra.data"), L"解密/opt/etc/VRDovra.data文件失败");
  EXPECT_EQ(FormatText(L"recv 影像播放路径%s：播放格式 %d clientType=%d", L"视频.mp4", 2, -3),
            L"recv 影像播放路径视频.mp4：播放格式 2 clientType=-3");
  EXPECT_EQ(FormatText(L"%04d-%02d-%02d %02d-%02d-%02d-%03d", 2026, 1, 2, 3, 4, 5, 6), L"2026-01-02 03-04-05-006");
  EXPECT_EQ(FormatText(L"%08X%04X", 0xABCDu, 0x12u), L"0000ABCD0012");
  EXPECT_EQ(FormatText(L"%02x%02x", 0xabu, 0x0cu), L"ab0c");
  EXPECT_EQ(FormatText(L"%c%c|%%|%5s|%-3d|", L'中', L'x', L"ab", 7), L"中x|%|   ab|7  |");
  EXPECT_EQ(FormatText(L"%hs and %S", "narrow", "too"), L"narrow and too");
  EXPECT_EQ(FormatText(L"%ls", L"already wide"), L"already wide");
  EXPECT_EQ(FormatText(L"Failed to bind. Error:%u", 98u), L"Failed to bind. Error:98");
}

TEST(FormatText, LongOutputIsCutAt2048NotLost) {
  std::wstring big(5000, L'x');
  std::wstring out = FormatText(L"<%s>", big.c_str());
  ASSERT_EQ(out.size(), 2048u);
  EXPECT_EQ(out[0], L'<');
  EXPECT_EQ(out[2047], L'x');
  std::wstring exact(2046, L'y');
  EXPECT_EQ(FormatText(L"<%s>", exact.c_str()).size(), 2048u);
}

// Narrow arguments are widened from UTF-8 by our own conversion: the
// process's locale (the "C" locale of a service) cannot make a conversion
// fail, and no argument makes the formatting build more than the 2048
// characters it keeps.
TEST(FormatText, NarrowArgumentsAreUtf8WhateverTheLocale) {
  ASSERT_NE(std::setlocale(LC_ALL, "C"), nullptr);
  const std::string path = "\xE8\xA7\x86\xE9\xA2\x91/\xC3\xA9t\xC3\xA9.mp4";  // 视频/été.mp4
  EXPECT_EQ(FormatText(L"[%hs] [%S]", path.c_str(), path.c_str()), L"[视频/été.mp4] [视频/été.mp4]");
  // Invalid bytes become U+FFFD, one each, and the rest goes on.
  EXPECT_EQ(FormatText(L"%hs|", "a\xFF\xC3z"), L"a\uFFFD\uFFFDz|");
  EXPECT_EQ(FormatText(L"%hc%C", 'n', 'm'), L"nm");
  // A long narrow argument is cut at the limit, never lost or refused.
  std::string longNarrow;
  for (int i = 0; i < 200000; ++i) longNarrow += "\xE8\xA7\x86";
  std::wstring out = FormatText(L"<%hs>", longNarrow.c_str());
  ASSERT_EQ(out.size(), FORMAT_TEXT_MAX);
  EXPECT_EQ(out[0], L'<');
  EXPECT_EQ(out[1], L'视');
  EXPECT_EQ(out.back(), L'视');
}

TEST(FormatText, ConversionsTheirFlagsAndOddFormats) {
  int stored = 7;
  const struct {
    std::wstring got;
    std::wstring want;
  } cases[] = {
      {FormatText(L"%*d|%-*d|%.*s|", 5, 42, 4, 7, 2, L"abcdef"), L"   42|7   |ab|"},
      {FormatText(L"%*d|", -4, 9), L"9   |"},
      {FormatText(L"%.3hs|%6.2S|", "\xC3\xA9t\xC3\xA9s", "xyz"), L"été|    xy|"},
      {FormatText(L"%lld %llu %zu %ld %hd %hhu", -5000000000LL, 18446744073709551615ULL, size_t{12}, -3L, 70000, 300),
       L"-5000000000 18446744073709551615 12 -3 4464 44"},
      {FormatText(L"%+d %05d %x %#o %X", 3, -42, 255u, 8u, 0xBEEFu), L"+3 -0042 ff 010 BEEF"},
      {FormatText(L"%.2f %e %g %5.1Lf", 3.14159, 1.5, 0.0001, 2.25L), L"3.14 1.500000e+00 0.0001   2.2"},
      {FormatText(L"%s|%hs", static_cast<const wchar_t*>(nullptr), static_cast<const char*>(nullptr)), L"(null)|(null)"},
      {FormatText(L"a%nb", &stored), L"ab"},
      {FormatText(L"100%% %y done"), L"100% %y done"},
      {FormatText(L"cut %"), L"cut "},
      {FormatText(L"%lc%ls", L'中', L"文"), L"中文"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.got, c.want);
  EXPECT_EQ(stored, 7);  // %n stores nothing
}

TEST(FormatText, HugeFieldsAreCutAtTheLimit) {
  const struct {
    std::wstring got;
    wchar_t last;
  } cases[] = {
      {FormatText(L"%5000d", 1), L' '},
      {FormatText(L"%-5000d|", 1), L' '},
      {FormatText(L"%.5000d", 1), L'0'},
      {FormatText(L"%.5000f", 1.0), L'0'},
      {FormatText(L"%99999999999s", L"x"), L' '},
      {FormatText(L"%2047s%hs", L"", "\xE8\xA7\x86\xE8\xA7\x86"), L'视'},
  };
  for (const auto& c : cases) {
    ASSERT_EQ(c.got.size(), FORMAT_TEXT_MAX);
    EXPECT_EQ(c.got.back(), c.last);
  }
  // A long double of 4001 digits: its first digits, cut.
  std::wstring big = FormatText(L"%Lf", 1e4000L);
  ASSERT_EQ(big.size(), FORMAT_TEXT_MAX);
  EXPECT_EQ(big.find_first_not_of(L"0123456789"), std::wstring::npos);  // cut before the point
}

}  // namespace
