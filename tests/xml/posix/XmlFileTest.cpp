// Files the XML document cannot read, as the C library words the failure.
#include <gtest/gtest.h>

#include <string>

#include "common/TestSupport.h"
#include "xml/XmlDocument.h"
#include "xml/XmlTestSupport.h"

using xmltest::N;

namespace {

// Expected texts of the C library's strerror ("No such file or
// directory", "Is a directory"); Windows words its errors otherwise.
TEST(XmlFile, FilesThatCannotBeRead) {
  vrtest::TempDir dir;
  struct {
    std::wstring path;
    std::string results;
  } cases[] = {
      {dir.wpath() + L"/missing.xml", "<file_error msg=\"No such file or directory\" n=\"2\"/>"},
      {dir.wpath(), "<file_error msg=\"Is a directory\" n=\"21\"/>"},
  };
  for (const auto& c : cases) {
    XmlDocument doc;
    EXPECT_FALSE(doc.ReadFromFile(c.path));
    EXPECT_EQ(N(doc.ResultText()), c.results);
    EXPECT_EQ(doc.Text(), L"");
  }
}

}  // namespace
