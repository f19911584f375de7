// The append-only file of the log writer. (posix/AppendFileTest.cpp: its
// failures with Linux's codes, and the UTF-8 conversion it writes with.)
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "common/TestSupport.h"
#include "platform/AppendFile.h"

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

}  // namespace
