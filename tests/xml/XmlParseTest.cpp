/*
 * Checks what XmlDocument makes of a text when parsing it: the well-formedness verdict, the
 * results written as small XML elements, and the element index left behind. A faulty text still
 * gets an index, so several tests read records by number after SetText has returned false. Record
 * 0 is the document and elements follow in the order of their start tags, which is how the numbers
 * in the tests are worked out. Other tests deal with size, such as deep nesting, an index of
 * several segments and the cap on the result text.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "XmlTestSupport.h"
#include "xml/XmlDocument.h"
#include "xml/XmlResults.h"

using xmltest::N;

namespace {

// The results field is the complete result text in the order of reporting. It is empty for
// well-formed texts and also for the empty text, which is refused without a result.
struct Verdict {
  const wchar_t* text;
  bool wellFormed;
  const wchar_t* results;
};

TEST(XmlParse, WellFormednessVerdictsAndResults) {
  // The first offset is where the faulty tag or node begins. For an unended start tag, offset2 is
  // one past the '<' of the end tag that closed an outer element, or the text length if the end
  // came first. When a and b are opened and only a is closed, that end tag begins at 6, so offset2
  // is 7.
  const Verdict cases[] = {
      {L"<a><b>1</b></a>", true, L""},
      {L"<a/>", true, L""},
      {L"<a />", true, L""},
      {L"<a b=\"c\"/>", true, L""},
      {L"<a b='c'\t/>", true, L""},
      // The '/' ends the unquoted value, so the element stays open.
      {L"<a b=c/>", false, L"<unended_start_tag tagname=\"a\" offset=\"0\" offset2=\"8\"/>"},
      {L"<a b/>", false, L"<unended_start_tag tagname=\"a\" offset=\"0\" offset2=\"6\"/>"},
      {L"<a>1</a><b/>", false, L"<root_has_sibling/>"},
      {L"just text", false, L"<no_root_element/>"},
      {L"", false, L""},
      {L"<a></b></a>", false, L"<lone_end_tag tagname=\"b\" offset=\"3\"/>"},
      {L"<a><b></a>", false, L"<unended_start_tag tagname=\"b\" offset=\"3\" offset2=\"7\"/>"},
      {L"<a x=\">\"/>", true, L""},
      {L"<a x = '>' y=\"'>\"></a>", true, L""},
      // A quote that does not follow '=' is an ordinary character.
      {L"<a x\"y>z</a>", true, L""},
      {L"<!DOCTYPE r [<!ELEMENT r ANY>]><r/>", true, L""},
      {L"<!DOCTYPE r SYSTEM \"a>b\"><r/>", true, L""},
      {L"<!DOCTYPE r [<!ENTITY e \"<>\">]><r/>", true, L""},
      {L"<!x><r/>", false, L"<exclamation_tag_syntax offset=\"0\"/>"},
      {L"<r><1/></r>", false, L"<first_tag_syntax offset=\"3\"/>"},
      {L"<r>< r/></r>", false, L"<first_tag_syntax offset=\"3\"/>"},
      {L"<r><!-x--></r>", false, L"<comment_tag_syntax offset=\"3\"/>"},
      {L"<r><![x[]]></r>", false, L"<cdata_section_syntax offset=\"3\"/>"},
      {L"<!DOCTYPE r [<!-- c -->]><r/>", false, L"<doctype_tag_syntax offset=\"0\"/>"},
      {L"<r><!-- x</r>", false,
       L"<unterminated_tag_syntax type=\"comment\" offset=\"3\"/>"
       L"<unended_start_tag tagname=\"r\" offset=\"0\" offset2=\"13\"/>"},
      {L"<r>text<", false,
       L"<unterminated_tag_syntax type=\"tag\" offset=\"7\"/>"
       L"<unended_start_tag tagname=\"r\" offset=\"0\" offset2=\"8\"/>"},
      {L"<r", false, L"<unterminated_tag_syntax type=\"start_tag\" offset=\"0\"/><no_root_element/>"},
      {L"<r a=\"x></r>", false, L"<unterminated_tag_syntax type=\"start_tag\" offset=\"0\"/><no_root_element/>"},
      {L"<r></r", false,
       L"<unterminated_tag_syntax type=\"end_tag\" offset=\"3\"/>"
       L"<unended_start_tag tagname=\"r\" offset=\"0\" offset2=\"6\"/>"},
      {L"<r/><![CDATA[x", false, L"<unterminated_tag_syntax type=\"cdata_section\" offset=\"4\"/>"},
      {L"<r/><?pi x", false, L"<unterminated_tag_syntax type=\"processing_instruction\" offset=\"4\"/>"},
      {L"<!DOCTYPE r [", false, L"<unterminated_tag_syntax type=\"document_type\" offset=\"0\"/><no_root_element/>"},
      {L"<?xml version=\"1.0\"?>\n<!-- c --><r>x</r><!-- after -->\n", true, L""},
      {L"x<r/>y", true, L""},
      {L"<r><![CDATA[<a>]]]></r>", true, L""},
      {L"<r><!-- a > b -- c --></r>", true, L""},
      {L"<r>a > b</r>", true, L""},
      {L"<r><?p a > b ?></r>", true, L""},
      {L"<r></r >", true, L""},
      {L"<_x:y.z-1/>", true, L""},
      {L"<\u00e9t\u00e9>\u4e2d</\u00e9t\u00e9>", true, L""},
      {L"<r><a></r></r>", false,
       L"<unended_start_tag tagname=\"a\" offset=\"3\" offset2=\"7\"/><lone_end_tag tagname=\"r\" offset=\"10\"/>"},
      // Values in results are encoded for attributes.
      {L"<r></a\"&'<></r>", false, L"<lone_end_tag tagname=\"a&quot;&amp;&apos;&lt;\" offset=\"3\"/>"},
      // Offsets count UTF-16 code units: the emoji is two of them.
      {L"<r>\U0001F600</r></x>", false, L"<lone_end_tag tagname=\"x\" offset=\"9\"/>"},
  };
  for (const Verdict& c : cases) {
    XmlDocument doc;
    EXPECT_EQ(doc.SetText(c.text), c.wellFormed) << N(c.text);
    EXPECT_EQ(N(doc.ResultText()), N(c.results)) << N(c.text);
  }
}

TEST(XmlParse, NullTextReleasesStorageAndParsesAsEmpty) {
  XmlDocument doc;
  ASSERT_TRUE(doc.SetText(L"<a><b/></a>"));
  ASSERT_TRUE(doc.FindNextElement());
  // A null pointer gets the same verdict as an empty text: false, with no result. The elements of
  // the earlier text and the position in them must be gone, or the calls below would read a text
  // that is no longer there.
  EXPECT_FALSE(doc.SetText(static_cast<const wchar_t*>(nullptr)));
  EXPECT_EQ(doc.ResultText(), L"");
  EXPECT_EQ(doc.ElementCount(), 0);
  EXPECT_EQ(doc.MainPos(), 0);
  EXPECT_FALSE(doc.FindNextElement());
  EXPECT_EQ(doc.ElementName(), L"");
}

TEST(XmlParse, SetTextClearsResultsParseAppends) {
  XmlDocument doc;
  EXPECT_FALSE(doc.SetText(L"<a></b></a>"));
  EXPECT_FALSE(doc.ResultText().empty());
  // The result from the first text must not survive here, or a well-formed document would still
  // report a lone end tag.
  EXPECT_TRUE(doc.SetText(L"<a/>"));
  EXPECT_EQ(doc.ResultText(), L"");
}

TEST(XmlParse, ResultTextStopsGrowingAtItsCap) {
  std::wstring text = L"<r>";
  // Each of these end tags is lone and adds one result, far more of them than the cap lets in.
  for (int i = 0; i < 500; ++i) text += L"</x>";
  text += L"</r>";
  XmlDocument doc;
  EXPECT_FALSE(doc.SetText(text));
  const std::wstring one = L"<lone_end_tag tagname=\"x\" offset=\"3\"/>";
  const std::wstring& r = doc.ResultText();
  EXPECT_GE(r.size(), XML_RESULT_TEXT_CAP);
  // The last result may cross the cap but is written whole, so the overshoot stays below the
  // length of one result. Its offset can have more digits than the 3 in the sample: the last end
  // tag begins at 3 + 4 * 499 = 1999, three characters longer, which the 4 covers.
  EXPECT_LT(r.size(), XML_RESULT_TEXT_CAP + one.size() + 4);
  EXPECT_EQ(r.substr(0, one.size()), one);
  // The text ends with a complete result, not one cut off at the cap.
  EXPECT_EQ(r.substr(r.size() - 2), L"/>");
}

TEST(XmlParse, UnendedElementsChildrenBecomeItsSiblings) {
  XmlDocument doc;
  // The records are a 1, b 2, c 3 and d 4. The end tag of a finds b still open, so b is cut back
  // to its start tag and c and d move up to become children of a.
  EXPECT_FALSE(doc.SetText(L"<a><b><c/><d>t</d></a>"));
  ASSERT_TRUE(doc.FindNextElement(L"a"));
  std::vector<std::wstring> children;
  while (doc.FindNextChild()) {
    // Entering makes the child current so that its name can be read. Leaving keeps it as the child
    // position, from which the loop goes on.
    ASSERT_TRUE(doc.EnterElement());
    children.push_back(doc.ElementName());
    ASSERT_TRUE(doc.LeaveElement());
  }
  EXPECT_EQ(children, (std::vector<std::wstring>{L"b", L"c", L"d"}));
  // b keeps only its start tag and is marked; its problem reached a.
  const ElementRecord& b = doc.Record(2);
  EXPECT_EQ(b.length, 3);
  EXPECT_EQ(b.EndTagLength(), 0);
  EXPECT_EQ(b.firstChild, 0);
  EXPECT_NE(b.flags & ElementRecord::MARK_UNENDED, 0u);
  // Record 0 carries the verdict for the document as a whole.
  EXPECT_NE(doc.Record(0).flags & ElementRecord::MARK_NOT_WELL_FORMED, 0u);
  EXPECT_EQ(doc.Record(3).parent, 1);
  EXPECT_EQ(doc.Record(4).parent, 1);
  // The back link of the first child names the new last child.
  EXPECT_EQ(doc.Record(doc.Record(1).firstChild).prev, 4);
}

TEST(XmlParse, OpenElementsAtTheEndAreUnendedInnermostFirst) {
  XmlDocument doc;
  // Both a and b are open when the text ends at 10. Ending b hands c to a, then ending a hands b
  // and c to the document, so three elements stand at the top and the root has siblings.
  EXPECT_FALSE(doc.SetText(L"<a><b><c/>"));
  EXPECT_EQ(N(doc.ResultText()),
            "<unended_start_tag tagname=\"b\" offset=\"3\" offset2=\"10\"/>"
            "<unended_start_tag tagname=\"a\" offset=\"0\" offset2=\"10\"/><root_has_sibling/>");
  std::vector<std::wstring> top;
  while (doc.FindNextElement()) top.push_back(doc.ElementName());
  EXPECT_EQ(top, (std::vector<std::wstring>{L"a", L"b", L"c"}));
}

TEST(XmlParse, ProblemMarksFollowTheCurrentElement) {
  XmlDocument doc;
  // The records are r 1, a 2 and b 3. Only a is open at the faulty node; neither its parent nor
  // its sibling gets the mark.
  EXPECT_FALSE(doc.SetText(L"<r><a><!x></a><b/></r>"));
  EXPECT_NE(doc.Record(2).flags & ElementRecord::MARK_PROBLEM, 0u);  // a held the faulty node
  EXPECT_EQ(doc.Record(3).flags & ElementRecord::MARK_PROBLEM, 0u);
  EXPECT_EQ(doc.Record(1).flags & ElementRecord::MARK_PROBLEM, 0u);
}

TEST(XmlParse, DeepNestingWithManyLoneEndTagsStaysLinear) {
  // Every end tag fails to match: each must be found lone without a walk
  // over all open elements, and the unended chain flattens in one pass.
  const int depth = 100000;
  std::wstring text;
  for (int i = 0; i < depth; ++i) text += L"<a>";
  for (int i = 0; i < depth; ++i) text += L"</b>";
  XmlDocument doc;
  EXPECT_FALSE(doc.SetText(text));
  EXPECT_EQ(doc.ElementCount(), depth);
  int top = 0;
  while (doc.FindNextElement()) ++top;
  EXPECT_EQ(top, depth);
  // Every a lost its child to the level above, so even the innermost one hangs from the document
  // record.
  EXPECT_EQ(doc.Record(depth).parent, 0);
}

TEST(XmlParse, ElementIndexGrowsByHalfThenInWholeSegments) {
  ElementIndex index;
  // Reserve gives exactly the capacity asked for, while Grow adds half: 8 becomes 12. Once the
  // grown size exceeds one segment, it is rounded up to whole segments.
  ASSERT_TRUE(index.Reserve(8));
  EXPECT_EQ(index.Capacity(), 8);
  ASSERT_TRUE(index.Grow());
  EXPECT_EQ(index.Capacity(), 12);
  index[11].start = 42;
  ASSERT_TRUE(index.Reserve(60000));
  EXPECT_EQ(index.Capacity(), 60000);
  EXPECT_EQ(index[11].start, 42);  // records survive the move of the first segment
  ASSERT_TRUE(index.Grow());       // 90000: two whole segments
  EXPECT_EQ(index.Capacity(), 2 * ElementIndex::SEGMENT_SIZE);
  // This is the first record of the second segment; writing it must not touch those in the first.
  index[ElementIndex::SEGMENT_SIZE].start = 7;
  EXPECT_EQ(index[ElementIndex::SEGMENT_SIZE].start, 7);
  EXPECT_EQ(index[11].start, 42);
  index.Release();
  EXPECT_EQ(index.Capacity(), 0);
}

TEST(XmlParse, ManyElementsAcrossSegments) {
  const int count = 150000;
  std::wstring text = L"<r>";
  for (int i = 0; i < count; ++i) text += (i == count - 1) ? L"<last>x</last>" : L"<e/>";
  text += L"</r>";
  XmlDocument doc;
  ASSERT_TRUE(doc.SetText(text));
  EXPECT_EQ(doc.ElementCount(), count + 1);
  ASSERT_TRUE(doc.FindNextChild(L"last"));
  // The document is 0 and r is 1, so the children take 2 to 150001, with the element named last at
  // the end.
  EXPECT_EQ(doc.ChildPos(), count + 1);
  EXPECT_EQ(doc.DecodedText(doc.ChildPos()), L"x");
  // Record 150000 is the final e. Before it stand the three characters of the root's start tag and
  // 149998 elements of four characters each, so it starts at 599995.
  EXPECT_EQ(doc.Record(count).start, 3 + 4 * (count - 2));
}

TEST(XmlParse, TooLongEndTagIsRefusedNotMisindexed) {
  // The end tag begins at 4 and is 2004 characters long with its padding. The refusal is the only
  // result: a is not reported as unended on top of it.
  std::wstring text = L"<a>x</a" + std::wstring(2000, L' ') + L">";
  XmlDocument doc;
  EXPECT_FALSE(doc.SetText(text));
  EXPECT_EQ(N(doc.ResultText()), "<tag_too_long offset=\"4\"/>");
}

TEST(XmlParse, IgnoreCaseFlag) {
  XmlDocument doc;
  EXPECT_FALSE(doc.SetText(L"<A><b/></a>"));
  // The flag has to be set before SetText, since end tags are matched while parsing. The searches
  // below follow it too.
  doc.SetFlags(XML_FLAG_IGNORE_CASE);
  EXPECT_TRUE(doc.SetText(L"<A><b/></a>"));
  EXPECT_TRUE(doc.FindNextElement(L"a"));
  EXPECT_TRUE(doc.FindNextChild(L"B"));
  XmlDocument exact;
  ASSERT_TRUE(exact.SetText(L"<A><b/></A>"));
  EXPECT_FALSE(exact.FindNextElement(L"a"));
  EXPECT_TRUE(exact.FindNextElement(L"A"));
  EXPECT_FALSE(exact.FindNextChild(L"B"));
}

}  // namespace

namespace {

}  // namespace
