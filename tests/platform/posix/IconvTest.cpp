// The POSIX realisation of code page conversion: glibc's iconv and the
// table of its converter names (src/platform/posix/Iconv.h).
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "platform/CodePageConverter.h"
#include "platform/posix/Iconv.h"

namespace {

TEST(Iconv, ConvertsAndSubstitutes) {
  platform::Iconv gbk("UTF-8", "GBK");
  ASSERT_TRUE(gbk.Valid());
  std::string out;
  ASSERT_TRUE(gbk.Convert("\xd6\xd0" "a" "\xff", out, "\xef\xbf\xbd"));
  EXPECT_EQ(out, "\xe4\xb8\xad" "a" "\xef\xbf\xbd");
  platform::Iconv utf16("UTF-8", "UTF-16LE");
  out.clear();
  ASSERT_TRUE(utf16.Convert(std::string("a\0", 2), out, "?"));
  EXPECT_EQ(out, "a");  // no byte-order mark either way
  EXPECT_FALSE(platform::Iconv("UTF-8", "NO-SUCH-CODESET").Valid());
  EXPECT_TRUE(platform::IconvKnows("UTF-16BE"));
  EXPECT_FALSE(platform::IconvKnows("NO-SUCH-CODESET"));
}

// Every code page number: a supported one names a converter that glibc
// opens both ways, any other falls back to the default code page's name.
TEST(Iconv, EveryCodePageNameOpensOrIsTheDefault) {
  int mapped = 0;
  for (int32_t cp = -1; cp <= 65536; ++cp) {
    const char* name = platform::IconvNameOfCodePage(cp);
    ASSERT_NE(name, nullptr) << cp;
    // Names that must never appear: a bare UTF-16 or UTF-32 adds a mark.
    EXPECT_STRNE(name, "UTF-16") << cp;
    EXPECT_STRNE(name, "UTF-32") << cp;
    if (!platform::CodePageSupported(cp)) {
      EXPECT_STREQ(name, "UTF-8") << cp;
      continue;
    }
    ++mapped;
    EXPECT_TRUE(platform::IconvKnows(name)) << cp << " " << name;
    platform::Iconv to(name, "WCHAR_T");
    platform::Iconv from("WCHAR_T", name);
    EXPECT_TRUE(to.Valid() && from.Valid()) << cp << " " << name;
  }
  EXPECT_GT(mapped, 70);
  EXPECT_STREQ(platform::IconvNameOfCodePage(0), "UTF-8");
  EXPECT_STREQ(platform::IconvNameOfCodePage(-1), "UTF-8");
  EXPECT_STREQ(platform::IconvNameOfCodePage(853), "UTF-8");  // glibc has no converter for it
  EXPECT_FALSE(platform::CodePageSupported(853));
  EXPECT_STREQ(platform::IconvNameOfCodePage(1200), "UTF-16LE");
  EXPECT_STREQ(platform::IconvNameOfCodePage(1201), "UTF-16BE");
  EXPECT_STREQ(platform::IconvNameOfCodePage(936), "CP936");
}

}  // namespace
