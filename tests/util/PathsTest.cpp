/*
 * Tables of sample paths, handled purely as text, pin how a folder and a name are joined and how a
 * path is taken apart.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include "platform/Text.h"
#include "util/Paths.h"
#include "util/TextPieces.h"

namespace {

// Exactly one separator ends up at the seam: the folder's own is kept and leading ones of the name
// are dropped, so "C:\dir\" with "/x" gives "C:\dir\x". An empty side adds none.
TEST(PathPieces, JoinPath) {
  struct {
    std::wstring dir, name, want;
  } cases[] = {
      {L"C:\\dir", L"\\name", L"C:\\dir\\name"},
      {L"/opt/x/", L"name", L"/opt/x/name"},
      {L"/opt/x", L"name", L"/opt/x/name"},
      {L"", L"name", L"name"},
      {L"/opt", L"", L"/opt"},
      {L"/opt", L"//a/b", L"/opt/a/b"},
      {L"C:\\dir\\", L"/x", L"C:\\dir\\x"},
  };
  for (const auto& c : cases) EXPECT_EQ(JoinPath(c.dir, c.name), c.want) << platform::WideToUtf8(c.want);
}

// The extension runs from the last dot of the whole path, even one in a folder name: "/a.b/c"
// gives ".b/c", while its base name is "c".
TEST(PathPieces, BaseNameAndExtension) {
  struct {
    std::wstring path, base, ext;
  } cases[] = {
      {L"C:\\a\\ZIDoviviv.exe", L"ZIDoviviv", L".exe"},
      {L"C:\\a\\b.c\\file", L"file", L".c\\file"},
      {L"name.tar.gz", L"name.tar", L".gz"},
      {L"name", L"name", L""},
      {L"/usr/lib/libVRSensor.so", L"libVRSensor", L".so"},
      {L"/a.b/c", L"c", L".b/c"},
      {L"", L"", L""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(GetFileBaseName(c.path), c.base) << platform::WideToUtf8(c.path);
    EXPECT_EQ(GetFileExtension(c.path), c.ext) << platform::WideToUtf8(c.path);
  }
  // Only ASCII letters are lowered; Ä stays.
  EXPECT_EQ(ToLowerCopy(L"AbC-Ä-Z"), L"abc-Ä-z");
}

}  // namespace
