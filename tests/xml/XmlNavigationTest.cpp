/*
 * Pins down how an XmlDocument is moved through after SetText, and what text it hands back for the
 * element it stands on. Records are numbered in document order with 0 for the document itself, and
 * the tests use these numbers to check the main, parent and child positions. Searches go on from
 * the last hit, EnterElement steps down to the current child, and LeaveElement steps back up. The
 * later tests turn to content: raw markup against decoded text, the reference decoder and the
 * encoders on their own, then a round trip through both.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "XmlTestSupport.h"
#include "xml/XmlDocument.h"
#include "xml/XmlMarkup.h"

using xmltest::N;

namespace {

// Pre-order walk through the navigation operations: "name@depth".
std::vector<std::string> Walk(XmlDocument& doc) {
  std::vector<std::string> out;
  int depth = 0;
  std::vector<bool> stack;
  if (!doc.FindNextElement()) return out;
  out.push_back(N(doc.ElementName()) + "@0");
  for (;;) {
    // A search without a name takes the child after the last one found. LeaveElement keeps the
    // element just left as the child position, so the walk resumes with its next sibling instead
    // of starting over.
    if (doc.FindNextChild()) {
      doc.EnterElement();
      ++depth;
      out.push_back(N(doc.ElementName()) + "@" + std::to_string(depth));
      continue;
    }
    // This fails at the top level and so ends the walk. Siblings of the first top-level element
    // are not visited.
    if (!doc.LeaveElement()) break;
    --depth;
  }
  return out;
}

TEST(XmlNavigation, TheFirstExample) {
  XmlDocument doc;
  ASSERT_TRUE(doc.SetText(L"<a><b>1</b></a>"));
  ASSERT_TRUE(doc.FindNextElement());
  EXPECT_EQ(doc.ElementName(), L"a");
  ASSERT_TRUE(doc.EnterElement());
  ASSERT_TRUE(doc.FindNextElement(L"b"));
  EXPECT_EQ(doc.ElementName(), L"b");
  EXPECT_EQ(doc.InnerMarkup(), L"1");
}

TEST(XmlNavigation, PreOrderWalk) {
  XmlDocument doc;
  // After f at depth 3 the walk leaves three times, down to depth 0, before the next child of
  // root, g, brings it back to depth 1.
  ASSERT_TRUE(doc.SetText(L"<root><a>1</a><b x=\"1\"/><a>2</a><c><d/><e><f/></e></c><g/></root>"));
  EXPECT_EQ(Walk(doc), (std::vector<std::string>{"root@0", "a@1", "b@1", "a@1", "c@1", "d@2", "e@2", "f@3", "g@1"}));
}

TEST(XmlNavigation, FindNextChildContinuesAfterTheLastFound) {
  XmlDocument doc;
  // The records are cfg 1, A 2, B 3, C 4 and B 5. The search for C puts the child position at 4,
  // the one for B moves on to 5, and A at 2 then lies behind it.
  ASSERT_TRUE(doc.SetText(L"<cfg><A>1</A><B>2</B><C>3</C><B>4</B></cfg>"));
  // Lands on the root first.
  ASSERT_TRUE(doc.FindNextChild(L"C"));
  EXPECT_EQ(doc.ElementName(), L"cfg");
  EXPECT_EQ(doc.DecodedText(doc.ChildPos()), L"3");
  const int32_t c = doc.ChildPos();
  // B before C is not found again; the one after it is.
  ASSERT_TRUE(doc.FindNextChild(L"B"));
  EXPECT_EQ(doc.DecodedText(doc.ChildPos()), L"4");
  EXPECT_FALSE(doc.FindNextChild(L"A"));
  EXPECT_NE(doc.ChildPos(), c);  // a failed search leaves the position where it was
  EXPECT_EQ(doc.DecodedText(doc.ChildPos()), L"4");
}

TEST(XmlNavigation, NamesAreMatchedWhole) {
  XmlDocument doc;
  ASSERT_TRUE(doc.SetText(L"<r><ab/><a/><a b='1'/></r>"));
  ASSERT_TRUE(doc.FindNextElement(L"r"));
  EXPECT_FALSE(doc.FindNextElement(L"r"));
  ASSERT_TRUE(doc.EnterElement());
  // The failed search for "/a" leaves the position at 0, so the next one still starts before ab.
  // It passes over ab, record 2, and the two hits are records 3 and 4; the fourth search fails and
  // stays on 4.
  struct {
    const wchar_t* name;
    bool found;
  } cases[] = {{L"/a", false}, {L"a", true}, {L"a", true}, {L"a", false}};
  for (const auto& c : cases) EXPECT_EQ(doc.FindNextElement(c.name), c.found) << N(c.name);
  EXPECT_EQ(doc.MainPos(), 4);
}

TEST(XmlNavigation, EnterAndLeaveAtTheEdges) {
  XmlDocument doc;
  ASSERT_TRUE(doc.SetText(L"<r><a/></r>"));
  EXPECT_FALSE(doc.EnterElement());  // no current element
  EXPECT_FALSE(doc.LeaveElement());  // already at the top
  ASSERT_TRUE(doc.FindNextElement());
  // Entering without a current child: level below r, no element yet.
  ASSERT_TRUE(doc.EnterElement());
  EXPECT_EQ(doc.MainPos(), 0);
  // Kind 0 stands for "no current element"; the name and markup calls then answer with empty
  // strings.
  EXPECT_EQ(doc.NodeKind(), 0);
  EXPECT_EQ(doc.ElementName(), L"");
  EXPECT_EQ(doc.InnerMarkup(), L"");
  ASSERT_TRUE(doc.FindNextElement());
  EXPECT_EQ(doc.ElementName(), L"a");
  EXPECT_EQ(doc.NodeKind(), XML_NODE_ELEMENT);
  ASSERT_TRUE(doc.LeaveElement());
  EXPECT_EQ(doc.ElementName(), L"r");
  EXPECT_EQ(doc.ChildPos(), 2);
  EXPECT_EQ(doc.ParentPos(), 0);
  EXPECT_FALSE(doc.LeaveElement());
}

TEST(XmlNavigation, ParseResetsThePosition) {
  XmlDocument doc;
  ASSERT_TRUE(doc.SetText(L"<r><a/></r>"));
  ASSERT_TRUE(doc.FindNextChild(L"a"));
  ASSERT_TRUE(doc.EnterElement());
  // Parsing the text already held puts all three positions back to 0, so the next search finds r
  // again and not something below a.
  ASSERT_TRUE(doc.Parse());
  EXPECT_EQ(doc.MainPos(), 0);
  EXPECT_EQ(doc.ParentPos(), 0);
  EXPECT_EQ(doc.ChildPos(), 0);
  ASSERT_TRUE(doc.FindNextElement());
  EXPECT_EQ(doc.ElementName(), L"r");
}

// One root element per text; inner and decoded are what that root must yield.
struct Contents {
  const wchar_t* text;
  const wchar_t* inner;
  const wchar_t* decoded;
};

// Decoded text resolves references outside CDATA, unwraps CDATA sections and drops comments and
// processing instructions. Whitespace standing alone beside those is dropped too, which is why the
// fourth case gives " t ", but whitespace that is the whole content stays. A child element makes
// the decoded text empty.
TEST(XmlContents, InnerMarkupVersusDecodedText) {
  const Contents cases[] = {
      {L"<v>a &amp; b &#65;&#x42; &bogus; c</v>", L"a &amp; b &#65;&#x42; &bogus; c", L"a & b AB &bogus; c"},
      {L"<v>x<![CDATA[<y>]]>z</v>", L"x<![CDATA[<y>]]>z", L"x<y>z"},
      {L"<v>a<b/>c</v>", L"a<b/>c", L""},
      {L"<v> <!--c--> t <?p?> </v>", L" <!--c--> t <?p?> ", L" t "},
      {L"<v>  </v>", L"  ", L"  "},
      {L"<v/>", L"", L""},
      {L"<v></v>", L"", L""},
      {L"<v a='&amp;'>1</v>", L"1", L"1"},
      {L"<v>a &amp; <![CDATA[&amp;]]></v>", L"a &amp; <![CDATA[&amp;]]>", L"a & &amp;"},
      {L"<v>\n  line &lt;1&gt;\n</v >", L"\n  line &lt;1&gt;\n", L"\n  line <1>\n"},
  };
  for (const Contents& c : cases) {
    XmlDocument doc;
    ASSERT_TRUE(doc.SetText(c.text)) << N(c.text);
    ASSERT_TRUE(doc.FindNextElement());
    EXPECT_EQ(N(doc.InnerMarkup()), N(c.inner)) << N(c.text);
    EXPECT_EQ(N(doc.DecodedText(doc.MainPos())), N(c.decoded)) << N(c.text);
  }
}

TEST(XmlContents, DecodedTextOfOddPositions) {
  XmlDocument doc;
  ASSERT_TRUE(doc.SetText(L"<r>t</r>"));
  EXPECT_EQ(doc.DecodedText(0), L"");
  EXPECT_EQ(doc.DecodedText(-1), L"");
  EXPECT_EQ(doc.DecodedText(2), L"");  // beyond the last record
  EXPECT_EQ(doc.DecodedText(1), L"t");
  XmlDocument unended;
  // Record 2 is a. It has no end tag and therefore no content, even though text follows its start
  // tag.
  EXPECT_FALSE(unended.SetText(L"<r><a>text"));
  EXPECT_EQ(unended.DecodedText(2), L"");
}

struct Reference {
  const wchar_t* in;
  const wchar_t* out;
};

// Whatever cannot be decoded must come out as written, and decoding goes on right behind it.
TEST(XmlContents, References) {
  const Reference cases[] = {
      {L"&lt;&gt;&quot;&apos;&amp;", L"<>\"'&"},
      {L"&#X41;&#x61;&#97;&#x3c;", L"Aaa<"},
      {L"&#x1F600;", L"\U0001F600"},      // one wchar_t on this platform
      {L"&#128512;", L"\U0001F600"},
      {L"&#0;&#x;&#;", L"&#0;&#x;&#;"},   // zero or no digits: not a reference
      {L"&#x110000;&#xD800;", L"&#x110000;&#xD800;"},  // no Unicode scalar value
      {L"&#65abc;", L"A"},                // digits as far as they go
      {L"&Oslash;&oslash;&OSLASH;", L"\u00d8\u00d8\u00d8"},  // the capitalised entry wins
      {L"&dArr;&darr;", L"\u21d3\u21d3"},
      {L"&Prime;&prime;", L"\u2033\u2033"},
      {L"&thetasym;", L"\u03d1"},         // eight letters: the longest name that fits
      {L"&abcdefghi;", L"&abcdefghi;"},   // no ';' within nine characters
      {L"&amp", L"&amp"},
      {L"&\u00e9;&amp;", L"&\u00e9;&"},   // a character of 128 or above ends the look-ahead
      {L"&&amp;", L"&&"},
      {L"&nbsp;&euro;&hearts;&AElig;", L"\u00a0\u20ac\u2665\u00c6"},
      {L"&;", L"&;"},
      {L"&", L"&"},
  };
  for (const Reference& c : cases) {
    std::wstring out;
    DecodeXmlReferences(c.in, out);
    EXPECT_EQ(N(out), N(c.out)) << N(c.in);
  }
}

TEST(XmlContents, NamedReferenceTable) {
  EXPECT_EQ(NamedReferenceCount(), 253u);
  struct {
    const wchar_t* name;
    uint32_t cp;
  } cases[] = {{L"apos", 39},     {L"quot", 34},   {L"nbsp", 160},  {L"yuml", 0x178},  {L"Yuml", 0x178},
               {L"szlig", 223},   {L"diams", 0x2666}, {L"lArr", 0x21D0}, {L"larr", 0x21D0}, {L"THORN", 0xDE},
               {L"zwj", 0x200D},  {L"bogus", 0},   {L"", 0},        {L"toolongname", 0}};
  // An answer of 0 means that there is no such name, which includes empty and overlong ones. Names
  // differing only in case share the value of the capitalised one, as with yuml and Yuml.
  for (const auto& c : cases) EXPECT_EQ(LookupNamedReference(c.name), c.cp) << N(c.name);
}

TEST(XmlContents, EncodingForMarkup) {
  std::wstring text;
  // The flag selects encoding for attributes. With it both kinds of quote are replaced as well, so
  // the result fits a value in either.
  EncodeXmlText(L"a<b>&\"'", false, text);
  EXPECT_EQ(text, L"a&lt;b&gt;&amp;\"'");
  std::wstring attr;
  EncodeXmlText(L"a<b>&\"'", true, attr);
  EXPECT_EQ(attr, L"a&lt;b&gt;&amp;&quot;&apos;");
  std::wstring cdata;
  // A section cannot hold its own terminator, so each one is split behind the two brackets. The
  // input becomes three sections holding "x]]", ">y]]" and ">".
  EncodeXmlCData(L"x]]>y]]>", cdata);
  EXPECT_EQ(cdata, L"<![CDATA[x]]]]><![CDATA[>y]]]]><![CDATA[>]]>");
  // What is encoded reads back as it was.
  XmlDocument doc;
  ASSERT_TRUE(doc.SetText(L"<v>" + cdata + text + L"</v>"));
  EXPECT_EQ(doc.DecodedText(1), L"x]]>y]]>a<b>&\"'");
}

}  // namespace
