// The append-only file of the log writer, and the in-place UTF-8 conversion
// it writes with.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "common/TestSupport.h"
#include "platform/AppendFile.h"
#include "platform/Text.h"

namespace {

std::string Read(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

TEST(AppendFile, CreatesOrKeepsAndAlwaysWritesAtTheEnd) {
  vrtest::TempDir dir;
  const std::string path = dir.path() + "/a.log";
  platform::AppendFile first;
  platform::Error error;
  ASSERT_TRUE(first.Open(path, &error));  // created
  ASSERT_TRUE(first.Append("one\n", 4, &error));
  // A second writer on the same file (another process, or the file reopened
  // after a date change) never overwrites: both land at the end.
  platform::AppendFile second;
  ASSERT_TRUE(second.Open(path, &error));
  ASSERT_TRUE(second.Append("two\n", 4, &error));
  ASSERT_TRUE(first.Append("three\n", 6, &error));
  EXPECT_TRUE(first.Close(&error));
  EXPECT_FALSE(first.IsOpen());
  EXPECT_TRUE(first.Close(&error));  // closing a closed file is harmless
  EXPECT_EQ(Read(path), "one\ntwo\nthree\n");
  ASSERT_TRUE(second.Open(path, &error));  // reopening keeps the contents
  ASSERT_TRUE(second.Append("four\n", 5, &error));
  second.Close(&error);
  EXPECT_EQ(Read(path), "one\ntwo\nthree\nfour\n");
}

TEST(AppendFile, ShortWritesAreContinued) {
  vrtest::TempDir dir;
  const std::string path = dir.path() + "/short.log";
  std::string text;
  for (int i = 0; i < 200; ++i) text += "line " + std::to_string(i) + "\r\n";
  for (size_t chunk : {size_t{1}, size_t{7}, size_t{4096}}) {
    std::filesystem::remove(path);
    platform::AppendFile::SetWriteChunkLimitForTest(chunk);
    platform::AppendFile file;
    platform::Error error;
    ASSERT_TRUE(file.Open(path, &error));
    EXPECT_TRUE(file.Append(text.data(), text.size(), &error)) << chunk;
    file.Close(&error);
    EXPECT_EQ(Read(path), text) << chunk;
  }
  platform::AppendFile::SetWriteChunkLimitForTest(0);
}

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
