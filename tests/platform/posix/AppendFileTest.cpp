// The append-only file of the log writer and the UTF-8 conversion it writes
// with, where Linux answers otherwise than Windows.
#include <gtest/gtest.h>

#include <string>

#include "common/TestSupport.h"
#include "platform/AppendFile.h"
#include "platform/Text.h"

namespace {

// errno's codes and /dev/full; win32/WindowsFilesTest.cpp checks Windows'
// codes.
TEST(AppendFile, FailuresAnswerTheSystemsError) {
  vrtest::TempDir dir;
  platform::AppendFile file;
  platform::Error error;
  EXPECT_FALSE(file.Open(dir.path() + "/missing/a.log", &error));
  EXPECT_EQ(error.code(), 2);  // ENOENT
  EXPECT_EQ(error.kind(), platform::ErrorKind::NotFound);
  EXPECT_FALSE(file.IsOpen());
  EXPECT_FALSE(file.Open(dir.path(), &error));  // a folder
  EXPECT_EQ(error.code(), 21);                 // EISDIR
  EXPECT_FALSE(file.Append("x", 1, &error));   // nothing open
  ASSERT_TRUE(file.Open("/dev/full", &error));
  EXPECT_FALSE(file.Append("x", 1, &error));
  EXPECT_EQ(error.code(), 28);  // ENOSPC
  EXPECT_EQ(error.kind(), platform::ErrorKind::NoSpace);
}

// Puts 0x110000 in a wchar_t, which has 16 bits on Windows (win32/
// WindowsPlatformTest.cpp checks UTF-16).
TEST(Text, AppendUtf8AddsToWhatIsThereWithTheChosenReplacement) {
  std::string out = "head:";
  platform::AppendUtf8(L"a\u00e9\u4e2d\U0001F600", out);
  EXPECT_EQ(out, "head:a\xC3\xA9\xE4\xB8\xAD\xF0\x9F\x98\x80");
  const wchar_t bad[] = {L'x', static_cast<wchar_t>(0xD800), L'\0', L'y', static_cast<wchar_t>(0x110000)};
  std::string replaced;
  platform::AppendUtf8(std::wstring_view(bad, 5), replaced, U'?');
  EXPECT_EQ(replaced, std::string("x?\0y?", 5));  // a zero character is kept, not a terminator
  EXPECT_EQ(platform::WideToUtf8(std::wstring_view(bad, 2)), "x\xEF\xBF\xBD");
}


}  // namespace
