/*
 * Checks how XML files are read from disk, by writing exact bytes to a temporary folder and
 * reading them back. The first tests go through XmlDocument, which picks the encoding, converts
 * and parses in one call, and they compare the text, the flags and the record of steps it leaves.
 * The later ones drive XmlTextFile directly, where the order matters: set the mode flags, open the
 * file, set the number of bytes wanted, then read. Several tests reuse one object on purpose, to
 * show what a second read keeps or clears.
 */
#include <gtest/gtest.h>

#include <string>

#include "XmlTestSupport.h"
#include "common/TestSupport.h"
#include "platform/Text.h"
#include "xml/XmlDocument.h"
#include "xml/XmlTextFile.h"

using xmltest::N;

namespace {

// Gives the UTF-16 bytes of the text without a byte order mark, which callers put in front
// themselves. A character above U+FFFF becomes two units, each swapped on its own: U+1F600 is D8
// 3D DE 00 in big-endian order and 3D D8 00 DE in little-endian order.
std::string Utf16(const std::wstring& text, bool bigEndian) {
  std::string out;
  auto put = [&](uint32_t u) {
    char lo = static_cast<char>(u & 0xFF), hi = static_cast<char>(u >> 8);
    if (bigEndian) {
      out += hi;
      out += lo;
    } else {
      out += lo;
      out += hi;
    }
  };
  for (char16_t unit : platform::ToUtf16(text)) put(unit);
  return out;
}

// Stops inside the length attribute, so each caller must append the number and the closing "/>.
std::string Read(std::string name) { return "<read encoding=\"" + name + "\" length=\""; }

// One file and everything that reading it must leave behind. The results string is compared whole,
// so the order of the steps counts, and flags is the complete value, so a stray extra flag fails
// too.
struct FileCase {
  const char* what;
  std::string bytes;
  bool wellFormed;
  std::wstring text;
  std::string results;
  uint32_t flags;
};

TEST(XmlFile, EncodingDetection) {
  // Kept apart from the body because the expected text repeats it; widening it byte by byte works
  // as it is plain ASCII.
  const std::string gbDecl = "<?xml version=\"1.0\" encoding=\"GB2312\"?>";
  const std::string gb = gbDecl + "<r>\xD6\xD0\xCE\xC4</r>";
  const std::string latin = "<?XML version=\"1.0\" encoding=\"ISO-8859-1\"?><r>\xE9</r>";
  const std::string blankLatin = "\n<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><r>\xE9</r>";
  const std::string blankUtf8 = " <r>\xC3\xA9</r>";
  const auto n = [](size_t v) { return std::to_string(v); };
  // Lengths leave out the mark and count units of the file's encoding: bytes for UTF-8, 16-bit
  // units for UTF-16, so U+1F600 counts as two in the big-endian case. In the GB2312 case two
  // characters of two bytes each become one unit each, hence the size less 2. Zeros are removed
  // before the conversion, so 10 bytes are read and 9 converted.
  const FileCase cases[] = {
      {"UTF-8 with mark", "\xEF\xBB\xBF<r>\xC3\xA9</r>", true, L"<r>\u00e9</r>",
       "<bom/>" + Read("UTF-8") + "9\"/><converted_to encoding=\"UTF-16\" length=\"8\"/>", XML_FLAG_UTF8_BOM},
      {"UTF-16LE with mark and a zero unit", "\xFF\xFE" + Utf16(std::wstring(L"<r>a\0b</r>", 10), false), true,
       L"<r>ab</r>", "<bom/>" + Read("UTF-16LE") + "10\"/><nulls_removed count=\"1\"/>", XML_FLAG_UTF16LE},
      {"UTF-16BE with mark", "\xFE\xFF" + Utf16(L"<r>\U0001F600</r>", true), true, L"<r>\U0001F600</r>",
       "<bom/>" + Read("UTF-16BE") + "9\"/><endian_swap/>", XML_FLAG_UTF16BE},
      {"GB2312 declared", gb, true, std::wstring(gbDecl.begin(), gbDecl.end()) + L"<r>\u4e2d\u6587</r>",
       Read("GB2312") + n(gb.size()) + "\"/><converted_to encoding=\"UTF-16\" length=\"" + n(gb.size() - 2) + "\"/>",
       0},
      {"ISO-8859-1 declared, upper-case XML", latin, true,
       L"<?XML version=\"1.0\" encoding=\"ISO-8859-1\"?><r>\u00e9</r>",
       Read("ISO-8859-1") + n(latin.size()) + "\"/><converted_to encoding=\"UTF-16\" length=\"" + n(latin.size()) +
           "\"/>",
       0},
      // Not seen after a blank line: the bytes fail the UTF-8 test and are
      // read with the default code page.
      {"declaration after a blank line", blankLatin, true,
       L"\n<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><r>\ufffd</r>",
       Read("") + n(blankLatin.size()) + "\"/><utf8_detection/><converted_to encoding=\"UTF-16\" length=\"" +
           n(blankLatin.size()) + "\"/>",
       0},
      {"no mark, begins with <", "<r>\xC3\xA9</r>", true, L"<r>\u00e9</r>",
       Read("UTF-8") + "9\"/><converted_to encoding=\"UTF-16\" length=\"8\"/>", 0},
      {"no mark, begins with a blank, passes the test", blankUtf8, true, L" <r>\u00e9</r>",
       Read("UTF-8") + "10\"/><utf8_detection/><converted_to encoding=\"UTF-16\" length=\"9\"/>", 0},
      {"zero byte in an 8-bit file", std::string("<r>a\0b</r>", 10), true, L"<r>ab</r>",
       Read("UTF-8") + "10\"/><nulls_removed count=\"1\"/><converted_to encoding=\"UTF-16\" length=\"9\"/>", 0},
      {"empty file", "", false, L"", Read("") + "0\"/>", 0},
      {"mark only", "\xEF\xBB\xBF", false, L"", "<bom/>" + Read("UTF-8") + "0\"/>", XML_FLAG_UTF8_BOM},
  };
  vrtest::TempDir dir;
  for (const FileCase& c : cases) {
    dir.Write("f.xml", c.bytes);
    // A new document for each case, so that flags and results of the case before cannot leak in;
    // the file itself is simply overwritten.
    XmlDocument doc;
    EXPECT_EQ(doc.ReadFromFile(dir.wpath() + L"/f.xml"), c.wellFormed) << c.what;
    EXPECT_EQ(N(doc.Text()), N(c.text)) << c.what;
    EXPECT_EQ(N(doc.ResultText()), c.results) << c.what;
    EXPECT_EQ(doc.Flags(), c.flags) << c.what;
  }
}

// The document is first moved inside a child element, so that there is a position, a name and
// content which a failed read could leave behind.
TEST(XmlFile, AFailedReadLeavesNoStaleElements) {
  vrtest::TempDir dir;
  XmlDocument doc;
  ASSERT_TRUE(doc.SetText(L"<root><child>some text</child></root>"));
  ASSERT_TRUE(doc.FindNextChild(L"child"));
  ASSERT_TRUE(doc.EnterElement());
  EXPECT_FALSE(doc.ReadFromFile(dir.wpath() + L"/missing.xml"));
  EXPECT_EQ(doc.MainPos(), 0);
  EXPECT_EQ(doc.ElementName(), L"");
  EXPECT_EQ(doc.InnerMarkup(), L"");
  EXPECT_FALSE(doc.FindNextElement());
  // A position passed in directly must not reach the old text either.
  EXPECT_EQ(doc.DecodedText(2), L"");
}

// The declaration is written in single bytes but names a wider encoding, so the bytes are
// regrouped into units of 2 or 4. The result is no longer markup and the read returns false, yet
// the text is still filled.
TEST(XmlFile, DeclaredUtf16Or32WithoutMarkGivesWholeUnitsOnly) {
  vrtest::TempDir dir;
  struct {
    std::string decl;
    size_t unit;
  } cases[] = {{"<?xml version=\"1.0\" encoding=\"UTF-16\"?>x", 2}, {"<?xml encoding=\"UTF-32\"?><r/>xyz", 4},
               {"<?xml encoding=\"utf-32be\"?>ab", 4}};
  for (const auto& c : cases) {
    dir.Write("u.xml", c.decl);
    XmlDocument doc;
    EXPECT_FALSE(doc.ReadFromFile(dir.wpath() + L"/u.xml"));
    // Integer division drops a partial unit at the end: the third case has 29 bytes, which make 7
    // units with one byte left over.
    EXPECT_EQ(doc.Text().size(), c.decl.size() / c.unit) << c.decl;
  }
}

// Both reads use the same document. If the big-endian state survived the first, the second file's
// "<" (003C) would come out as 3C00.
TEST(XmlFile, AnEarlierBigEndianMarkDoesNotSwapTheNextFile) {
  vrtest::TempDir dir;
  dir.Write("be.xml", "\xFE\xFF" + Utf16(L"<r>1</r>", true));
  dir.Write("le.xml", "\xFF\xFE" + Utf16(L"<r>2</r>", false));
  XmlDocument doc;
  ASSERT_TRUE(doc.ReadFromFile(dir.wpath() + L"/be.xml"));
  EXPECT_EQ(doc.Flags(), XML_FLAG_UTF16BE);
  ASSERT_TRUE(doc.ReadFromFile(dir.wpath() + L"/le.xml"));
  EXPECT_EQ(doc.Text(), L"<r>2</r>");
  EXPECT_EQ(doc.Flags(), XML_FLAG_UTF16LE);
}

TEST(XmlFile, CallerFlagsSurviveAndApplyToTheParse) {
  vrtest::TempDir dir;
  dir.Write("c.xml", "<Config><Level>2</level></CONFIG>");
  XmlDocument doc;
  // Must be set before the read, because the read also parses: Level is closed by level and Config
  // by CONFIG, which match only when case is ignored. The search for LEVEL below relies on the
  // same flag.
  doc.SetFlags(XML_FLAG_IGNORE_CASE);
  ASSERT_TRUE(doc.ReadFromFile(dir.wpath() + L"/c.xml"));
  EXPECT_EQ(doc.Flags(), XML_FLAG_IGNORE_CASE);
  ASSERT_TRUE(doc.FindNextChild(L"LEVEL"));
  EXPECT_EQ(doc.DecodedText(doc.ChildPos()), L"2");
}

TEST(XmlFile, LargeFileReadWhole) {
  vrtest::TempDir dir;
  std::string big = "<r>";
  // Each element takes 15 bytes plus its digits, so the file has 388,897 bytes. The growing
  // numbers shift the three-byte characters to varying offsets.
  for (int i = 0; i < 20000; ++i) big += "<e a=\"" + std::to_string(i) + "\">\xE4\xB8\xAD</e>";
  big += "</r>";
  dir.Write("big.xml", big);
  XmlDocument doc;
  ASSERT_TRUE(doc.ReadFromFile(dir.wpath() + L"/big.xml"));
  // The 20000 e elements and the root.
  EXPECT_EQ(doc.ElementCount(), 20001);
}

TEST(XmlTextFile, OpenReportsMarkAndEncoding) {
  vrtest::TempDir dir;
  dir.Write("m.xml", std::string("\xFF\xFE<\0r\0/\0>\0", 10));
  XmlTextFile file;
  file.SetFlags(XML_FLAG_MODE_READ);
  ASSERT_TRUE(file.OpenFile(dir.wpath() + L"/m.xml"));
  EXPECT_EQ(file.FileSize(), 10u);
  EXPECT_EQ(file.MarkLength(), 2u);
  EXPECT_EQ(file.CharSize(), 2);
  EXPECT_EQ(file.Encoding(), L"UTF-16LE");
  EXPECT_EQ(N(file.ResultText()), "<bom/>");
  // The count is in bytes and starts after the mark: 10 - 2 = 8 bytes, which are the four units of
  // "<r/>".
  file.SetBytesToRead(file.FileSize() - file.MarkLength());
  std::wstring text = L"x";
  ASSERT_TRUE(file.ReadText(text));
  EXPECT_EQ(text, L"x<r/>");  // appended
  // Counts only what this read added, not the "x" that was already in the string.
  EXPECT_EQ(file.CharCount(), 4);
  EXPECT_TRUE(file.Close());
  // Closing a file that is already closed succeeds as well.
  EXPECT_TRUE(file.Close());
}

TEST(XmlTextFile, WriteModesWriteTheSelectedMark) {
  vrtest::TempDir dir;
  const std::wstring path = dir.wpath() + L"/w.xml";
  {
    XmlTextFile file;
    file.SetFlags(XML_FLAG_MODE_WRITE | XML_FLAG_UTF8_BOM);
    ASSERT_TRUE(file.OpenFile(path));
    EXPECT_TRUE(file.Close());
  }
  {
    XmlTextFile file;  // appending to content adds no second mark
    file.SetFlags(XML_FLAG_MODE_APPEND | XML_FLAG_UTF8_BOM);
    ASSERT_TRUE(file.OpenFile(path));
    EXPECT_TRUE(file.Close());
  }
  XmlTextFile reader;
  reader.SetFlags(XML_FLAG_MODE_READ);
  ASSERT_TRUE(reader.OpenFile(path));
  // Just the three bytes of one UTF-8 mark; a second mark from the append would make it 6.
  EXPECT_EQ(reader.FileSize(), 3u);
  // Masked because the flags also hold the read mode set above.
  EXPECT_EQ(reader.Flags() & XML_FLAG_UTF8_BOM, XML_FLAG_UTF8_BOM);
}

}  // namespace

namespace {

// Reading in pieces, as a caller of XmlTextFile may: a piece ends after its
// last whole character, and one too small to hold any is reported.
TEST(XmlTextFile, PiecesEndOnWholeCharacters) {
  vrtest::TempDir dir;
  dir.Write("p.xml", "<r>\xC3\xA9\xF0\x9F\x98\x80</r>");
  XmlTextFile file;
  file.SetFlags(XML_FLAG_MODE_READ);
  ASSERT_TRUE(file.OpenFile(dir.wpath() + L"/p.xml"));
  EXPECT_EQ(file.Encoding(), L"UTF-8");
  std::wstring text;
  // The file holds "<r>" in bytes 0 to 2, U+00E9 in 3 and 4, and U+1F600 in 5 to 8. The first 4
  // bytes end in a lone C3, so the piece stops at 3. The next 4 end in F0 9F, so it stops at 5.
  // The last 2 are just F0 9F with no whole character, so they are used up as one U+FFFD with a
  // truncation error, which moves the position to 7.
  const struct {
    uint32_t ask;
    const wchar_t* textAfter;
    uint32_t positionAfter;
    std::string results;
  } steps[] = {
      {4, L"<r>", 3, "<read encoding=\"UTF-8\" length=\"3\"/><converted_to encoding=\"UTF-16\" length=\"3\"/>"},
      {4, L"<r>\u00e9", 5, "<read encoding=\"UTF-8\" length=\"2\"/><converted_to encoding=\"UTF-16\" length=\"1\"/>"},
      {2, L"<r>\u00e9\ufffd", 7,
       "<read encoding=\"UTF-8\" length=\"2\"/><truncation_error encoding=\"UTF-8\"/>"
       "<converted_to encoding=\"UTF-16\" length=\"1\"/>"},
  };
  for (const auto& s : steps) {
    file.SetBytesToRead(s.ask);
    // The text keeps growing over the steps, while the results describe only the latest read. A
    // truncated piece still returns true.
    ASSERT_TRUE(file.ReadText(text));
    EXPECT_EQ(N(text), N(s.textAfter));
    EXPECT_EQ(file.Position(), s.positionAfter);
    EXPECT_EQ(N(file.ResultText()), s.results);
  }
}

TEST(XmlTextFile, Utf16PiecesKeepSurrogatePairsTogether) {
  vrtest::TempDir dir;
  dir.Write("p16.xml", "\xFF\xFE" + Utf16(L"a\U0001F600b", false));
  XmlTextFile file;
  file.SetFlags(XML_FLAG_MODE_READ);
  ASSERT_TRUE(file.OpenFile(dir.wpath() + L"/p16.xml"));
  std::wstring text;
  file.SetBytesToRead(5);  // 'a', the leading surrogate and half the trailing one
  ASSERT_TRUE(file.ReadText(text));
  EXPECT_EQ(text, L"a");
  // The first read used only the 2 bytes of 'a' and gave back the other 3, so 6 bytes remain: the
  // whole surrogate pair and 'b'.
  file.SetBytesToRead(6);
  ASSERT_TRUE(file.ReadText(text));
  EXPECT_EQ(text, L"a\U0001F600b");
}

}  // namespace
