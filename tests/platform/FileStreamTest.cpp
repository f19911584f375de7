// platform/FileStream, the XML file layer's stream: the three modes, sizes,
// seeks and short reads at the end, and the failures the layer reports.
#include <gtest/gtest.h>

#include <optional>

#include "common/TestSupport.h"
#include "platform/FileStream.h"
#include "platform/FileSystem.h"

namespace {

TEST(FileStream, WritesAppendsAndReadsBack) {
  vrtest::TempDir dir;
  const std::string path = dir.path() + "/doc.xml";
  platform::Error error;
  platform::FileStream out;
  ASSERT_TRUE(out.Open(path, "wb", &error));
  ASSERT_TRUE(out.Write("<a>\r\n", 5, &error));
  ASSERT_TRUE(out.Close(&error));
  EXPECT_FALSE(out.IsOpen());
  ASSERT_TRUE(out.Open(path, "ab", &error));
  ASSERT_TRUE(out.Seek(0, &error));  // appending ignores the position
  ASSERT_TRUE(out.Write("</a>", 4, &error));
  ASSERT_TRUE(out.Close(&error));

  platform::FileStream in;
  ASSERT_TRUE(in.Open(path, "rb", &error));
  EXPECT_EQ(in.Size(&error), 9);
  char buf[16] = {};
  EXPECT_EQ(in.Read(buf, sizeof(buf), &error), 9);  // short only at the end; no CR LF translation
  EXPECT_EQ(std::string(buf, 9), "<a>\r\n</a>");
  ASSERT_TRUE(in.Seek(3, &error));
  EXPECT_EQ(in.Read(buf, 2, &error), 2);
  EXPECT_EQ(std::string(buf, 2), "\r\n");
  EXPECT_EQ(in.Read(buf, 0, &error), 0);
  in.Close(&error);

  ASSERT_TRUE(out.Open(path, "wb", &error));  // "wb" cuts the file
  ASSERT_TRUE(out.Close(&error));
  std::string bytes = "x";
  ASSERT_TRUE(platform::ReadWholeFile(path, bytes));
  EXPECT_EQ(bytes, "");
}

TEST(FileStream, FailuresAreReported) {
  vrtest::TempDir dir;
  dir.Write("file", "x");
  platform::FileStream stream;
  struct Case {
    std::string path;
    const char* mode;
    std::optional<platform::ErrorKind> kind;  // none: any failure will do
  };
  const Case cases[] = {
      {dir.path() + "/missing", "rb", platform::ErrorKind::NotFound},
      {dir.path() + "/missing/new", "wb", platform::ErrorKind::NotFound},
      {dir.path() + "/file", "r+", platform::ErrorKind::Invalid},
      {dir.path(), "rb", std::nullopt},  // a folder
  };
  for (const Case& c : cases) {
    platform::Error error;
    EXPECT_FALSE(stream.Open(c.path, c.mode, &error)) << c.path << " " << c.mode;
    EXPECT_FALSE(stream.IsOpen());
    EXPECT_FALSE(error.ok()) << c.path << " " << c.mode;
    if (c.kind) {
      EXPECT_EQ(error.kind(), *c.kind) << c.path << " " << c.mode;
    }
  }
  platform::Error error;
  char b = 0;
  EXPECT_EQ(stream.Size(&error), -1);
  EXPECT_EQ(error.kind(), platform::ErrorKind::NotOpen);
  EXPECT_EQ(stream.Read(&b, 1, &error), -1);
  EXPECT_FALSE(stream.Write(&b, 1, &error));
  EXPECT_FALSE(stream.Seek(0, &error));
  EXPECT_TRUE(stream.Close(&error));  // nothing open: nothing to fail
}

}  // namespace
