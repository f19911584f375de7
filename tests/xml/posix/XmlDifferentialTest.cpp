// Differential test against libxml2: every document that libxml2 accepts
// as well formed (and that has no DTD) must be accepted here too, with the
// same element names, nesting and inner markup.
#include <gtest/gtest.h>

#include <libxml/parser.h>
#include <libxml/parserInternals.h>

#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "platform/Text.h"
#include "xml/XmlDocument.h"

namespace {

// One element as both parsers must see it. The two lists are in document order, so depth and order
// together fix the nesting.
struct Element {
  int depth;
  std::string name;
  // Source bytes between the tags, not parsed text, so references and line ends stay as written.
  std::string inner;
  bool operator==(const Element& o) const { return depth == o.depth && name == o.name && inner == o.inner; }
};

// Lets gtest print the lists when they differ; an element b at depth 1 holding 1 reads "1:b[1]".
std::ostream& operator<<(std::ostream& os, const Element& e) {
  return os << e.depth << ":" << e.name << "[" << e.inner << "]";
}

// libxml2's side, from its SAX callbacks and the parser's input position.
struct SaxState {
  xmlParserCtxtPtr ctxt = nullptr;
  const std::string* doc = nullptr;
  std::vector<Element> elements;
  // Indexes stay valid when the vector of elements grows, where pointers would not.
  std::vector<size_t> open;       // index into elements
  std::vector<size_t> startEnds;  // offset just past each open start tag
};

size_t InputOffset(xmlParserCtxtPtr ctxt) {
  // libxml2 may drop input it has finished with. The bytes dropped so far plus the place in the
  // current buffer give the offset in the whole document, which holds as long as the input is
  // UTF-8 and is not converted.
  return static_cast<size_t>(ctxt->input->consumed) + static_cast<size_t>(ctxt->input->cur - ctxt->input->base);
}

void OnStart(void* user, const xmlChar* local, const xmlChar* prefix, const xmlChar*, int, const xmlChar**, int, int,
             const xmlChar**) {
  auto* s = static_cast<SaxState*>(user);
  // SAX2 delivers prefix and local name apart, while XmlDocument keeps the name as written, so the
  // two are joined again.
  std::string name = prefix != nullptr ? std::string(reinterpret_cast<const char*>(prefix)) + ":" : std::string();
  name += reinterpret_cast<const char*>(local);
  // The depth is the number of elements open before this one is pushed.
  s->elements.push_back(Element{static_cast<int>(s->open.size()), name, ""});
  s->open.push_back(s->elements.size() - 1);
  // Attributes are consumed: the start tag ends at the next '>'.
  size_t gt = s->doc->find('>', InputOffset(s->ctxt));
  s->startEnds.push_back(gt == std::string::npos ? s->doc->size() : gt + 1);
}

void OnEnd(void* user, const xmlChar*, const xmlChar*, const xmlChar*) {
  auto* s = static_cast<SaxState*>(user);
  if (s->open.empty()) return;
  const size_t end = InputOffset(s->ctxt);  // just past the end tag, or past "/>"
  const size_t startEnd = s->startEnds.back();
  Element& e = s->elements[s->open.back()];
  // An empty-element tag ends where its start tag ends, so both offsets agree and the inner markup
  // stays empty.
  if (end != startEnd) {
    // An end tag holds no other '<', so the nearest one going back is its own. With b holding 1
    // inside a, the start tag ends at 6 and the end tag begins at 7, which leaves the one
    // character at 6.
    size_t endTag = s->doc->rfind('<', end - 1);
    if (endTag != std::string::npos && endTag >= startEnd) e.inner = s->doc->substr(startEnd, endTag - startEnd);
  }
  s->open.pop_back();
  s->startEnds.pop_back();
}

// Mutants provoke parse errors; these two keep the messages out of the test output.
void Silent(void*, const char*, ...) {}
void SilentStructured(void*, const xmlError*) {}

// Answers whether libxml2 finds `doc` well formed; fills `out` then.
bool LibxmlElements(const std::string& doc, std::vector<Element>& out) {
  xmlParserCtxtPtr ctxt = xmlCreateMemoryParserCtxt(doc.data(), static_cast<int>(doc.size()));
  if (ctxt == nullptr) return false;
  xmlCtxtUseOptions(ctxt, XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING);
  SaxState state;
  state.ctxt = ctxt;
  state.doc = &doc;
  // Clearing the handlers leaves only the events wanted here, and no tree is built. The magic
  // value has to be put back, as libxml2 uses the namespace-aware element callbacks only when it
  // is set.
  std::memset(ctxt->sax, 0, sizeof(xmlSAXHandler));
  ctxt->sax->initialized = XML_SAX2_MAGIC;
  ctxt->sax->startElementNs = OnStart;
  ctxt->sax->endElementNs = OnEnd;
  ctxt->sax->warning = Silent;
  ctxt->sax->error = Silent;
  // Releases of libxml2 differ in whether the error parameter is const; the cast fits both.
  ctxt->sax->serror = reinterpret_cast<xmlStructuredErrorFunc>(SilentStructured);
  // This pointer comes back as the first argument of the callbacks, so it must be set before
  // parsing starts.
  ctxt->userData = &state;
  xmlParseDocument(ctxt);
  const bool wellFormed = ctxt->wellFormed != 0;
  xmlFreeParserCtxt(ctxt);
  // The list is handed over whatever the verdict, so after false it may be only a part.
  out = std::move(state.elements);
  return wellFormed;
}

// Records each element on the way down, the same order in which OnStart adds them, so the two
// lists can be compared directly.
std::vector<Element> OurElements(XmlDocument& doc) {
  std::vector<Element> out;
  auto add = [&](int depth) {
    out.push_back(Element{depth, platform::WideToUtf8(doc.ElementName()), platform::WideToUtf8(doc.InnerMarkup())});
  };
  if (!doc.FindNextElement()) return out;
  add(0);
  int depth = 0;
  for (;;) {
    if (doc.FindNextChild()) {
      doc.EnterElement();
      add(++depth);
      continue;
    }
    if (!doc.LeaveElement()) break;
    --depth;
  }
  return out;
}

// Random documents: names with prefixes and non-ASCII letters, attributes
// in both quotes holding '>', '/', the other quote and references, text
// with references, CDATA, comments, processing instructions, whitespace.
class Generator {
 public:
  explicit Generator(uint32_t seed) : rng_(seed) {}

  std::string Document() {
    std::string d;
    // An XML declaration is allowed only at the very start, so it comes before any comment or
    // whitespace.
    if (Chance(3)) d += Pick({"<?xml version=\"1.0\"?>", "<?xml version='1.0' encoding='UTF-8'?>\n",
                              "<?xml version=\"1.0\" standalone=\"yes\"?>"});
    Misc(d);
    Element(d, 0);
    Misc(d);
    return d;
  }

 private:
  // True once in "in" draws on average: Chance(3) draws from 0 to 2 and hits on 0.
  bool Chance(int in) { return std::uniform_int_distribution<int>(0, in - 1)(rng_) == 0; }
  int Int(int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng_); }
  std::string Pick(std::initializer_list<const char*> options) {
    int i = Int(0, static_cast<int>(options.size()) - 1);
    return *(options.begin() + i);
  }
  std::string Name() {
    std::string n = Pick({"a", "b", "cfg", "Item", "_x", "n1", "\xC3\xA9t\xC3\xA9", "\xE4\xB8\xAD", "x.y", "a-b"});
    // The prefix is never declared. libxml2 counts that as a namespace error and still calls the
    // document well formed.
    if (Chance(6)) n = "p:" + n;
    return n;
  }
  std::string Space() { return Pick({"", " ", "\n  ", "\t", "\r\n"}); }
  std::string Text() {
    return Pick({"text", " ", "a &amp; b", "&lt;x&gt;", "&#65;&#x42;", "1 > 0", "caf\xC3\xA9", "q'\"", "\n    ",
                 "&quot;&apos;", "\xF0\x9F\x98\x80"});
  }
  void Misc(std::string& d) {
    int n = Int(0, 2);
    for (int i = 0; i < n; ++i)
      d += Pick({"<!-- note -->", "<!---->", "<?pi data?>", "\n", " ", "<?target a > b ?>", "<!-- a > b -->"});
  }
  void Attributes(std::string& d) {
    int n = Int(0, 3);
    for (int i = 0; i < n; ++i) {
      d += Pick({" ", "\n ", "  "});
      // Numbered names cannot repeat within a tag, which would make the document ill-formed.
      d += "at" + std::to_string(i);
      d += Pick({"=", " = ", "= "});
      std::string v = Pick({"1", ">", "a/b", "it's", "&amp;", "x=y", "", "/", "&#x3c;"});
      // A value with an apostrophe must go into double quotes. No value holds a double quote, so
      // the others can take either kind.
      if (v.find('\'') != std::string::npos || Chance(2)) d += "\"" + v + "\"";
      else d += "'" + v + "'";
    }
  }
  void Element(std::string& d, int depth) {
    std::string name = Name();
    d += "<" + name;
    Attributes(d);
    // The depth limit ends the recursion: an element at depth 6 is always written as an empty tag.
    if (Chance(4) || depth > 5) {
      d += Pick({"/>", " />", "\n/>"});
      return;
    }
    d += ">";
    int n = Int(0, 4);
    for (int i = 0; i < n; ++i) {
      // Two of the six outcomes nest another element; the remaining four add text, CDATA, a
      // comment or instruction, or whitespace.
      switch (Int(0, 5)) {
        case 0:
        case 1: Element(d, depth + 1); break;
        case 2: d += Text(); break;
        // The last choice holds brackets and "]>" that come close to the terminator without being
        // it.
        case 3: d += Pick({"<![CDATA[<x>]]>", "<![CDATA[]]>", "<![CDATA[a]b]>c]]>"}); break;
        case 4: d += Pick({"<!-- c -->", "<?p x?>"}); break;
        default: d += Space();
      }
    }
    d += "</" + name + Pick({">", " >", "\n>"});
  }

  std::mt19937 rng_;
};

std::string Mutate(const std::string& doc, std::mt19937& rng) {
  std::string m = doc;
  // Without this the upper bound below would wrap around for an empty text.
  if (m.empty()) return m;
  std::uniform_int_distribution<size_t> at(0, m.size() - 1);
  const char inserts[] = "<>/\"'=&;!?-[] ";
  switch (rng() % 3) {
    case 0: m.erase(at(rng), 1); break;
    case 1: {
      size_t i = at(rng);
      m.insert(i, 1, m[i]);
      break;
    }
    // The subtraction leaves out the terminating zero of the array, so no NUL gets inserted.
    default: m.insert(at(rng), 1, inserts[rng() % (sizeof(inserts) - 1)]);
  }
  return m;
}

// The index of any text, well formed or not, is a proper tree: every
// element is reached once from the document record, parents and sibling
// links agree, the first child alone carries its mark and links back to the
// last child.
void ExpectSoundIndex(const XmlDocument& doc, const std::string& text) {
  int reached = 0;
  // Parents still to be visited. An explicit stack keeps deep nesting off the call stack.
  std::vector<int32_t> stack{0};
  while (!stack.empty()) {
    const int32_t parent = stack.back();
    stack.pop_back();
    const int32_t first = doc.Record(parent).firstChild;
    int32_t prev = 0;
    int32_t last = 0;
    for (int32_t c = first; c != 0; c = doc.Record(c).next) {
      ASSERT_GT(c, 0) << text;
      ASSERT_LE(c, doc.ElementCount()) << text;
      // Links that loop would keep this going for ever; counting past the number of elements stops
      // it.
      ASSERT_LE(++reached, doc.ElementCount()) << "a cycle: " << text;
      const ElementRecord& r = doc.Record(c);
      EXPECT_EQ(r.parent, parent) << text;
      EXPECT_EQ((r.flags & ElementRecord::MARK_FIRST_CHILD) != 0, c == first) << text;
      // In the first child this link names the last one, which is known only after the loop and
      // checked there. An only child links to itself.
      if (c != first) {
        EXPECT_EQ(r.prev, prev) << text;
      }
      EXPECT_GE(r.start, 0);
      EXPECT_LE(static_cast<size_t>(r.start) + static_cast<size_t>(r.length), doc.Text().size()) << text;
      stack.push_back(c);
      prev = c;
      last = c;
    }
    if (first != 0) {
      EXPECT_EQ(doc.Record(first).prev, last) << text;
    }
  }
  // Fewer would mean records that no parent leads to.
  EXPECT_EQ(reached, doc.ElementCount()) << text;
}

void ExpectAgreement(const std::string& doc, int& accepted) {
  {
    XmlDocument any;
    // The verdict is ignored on purpose, since the index must be sound for broken texts too.
    any.SetText(platform::Utf8ToWide(doc));
    ExpectSoundIndex(any, doc);
  }
  if (doc.find("<!DOCTYPE") != std::string::npos) return;
  // The text here is decoded from UTF-8 by the caller; a document that
  // declares anything else would be read differently by libxml2.
  for (size_t at = doc.find("encoding"); at != std::string::npos; at = doc.find("encoding", at + 1)) {
    // Both spellings are 16 characters long. A mutant whose declaration has lost a letter of UTF-8
    // is skipped here.
    if (doc.compare(at, 16, "encoding='UTF-8'") != 0 && doc.compare(at, 16, "encoding=\"UTF-8\"") != 0) return;
  }
  std::vector<Element> theirs;
  // The comparison runs one way only, because XmlDocument accepts more than libxml2, such as text
  // beside the root.
  if (!LibxmlElements(doc, theirs)) return;
  ++accepted;
  XmlDocument ours;
  ASSERT_TRUE(ours.SetText(platform::Utf8ToWide(doc))) << doc << "\n" << platform::WideToUtf8(ours.ResultText());
  EXPECT_EQ(OurElements(ours), theirs) << doc;
}

TEST(XmlDifferential, HandMadeDocuments) {
  const char* docs[] = {
      "<a/>",
      "<a><b>1</b></a>",
      "<a x='>' y=\"'\"/>",
      "<a x = \"1\"\n   y='2' />",
      "<?xml version=\"1.0\"?>\n<!-- lead --><r>x<![CDATA[<y>]]>z<?pi ?></r>\n<!-- tail -->",
      "<r>a &amp; b &#x3C; c</r>",
      "<r><e/><e></e><e>t</e></r >",
      "<p:r xmlns:p=\"urn:x\"><p:c/></p:r>",
      "<r>]</r>",
      "<r><!----><!-- - --></r>",
      "<\xC3\xA9l\xC3\xA9ment attr=\"\xE4\xB8\xAD\">\xF0\x9F\x98\x80</\xC3\xA9l\xC3\xA9ment>",
      "<r a=\"x/y\"/>",
      "<r a='/'/>",
      "<r>\r\n<c>\r\n</c>\r\n</r>",
      "<r><![CDATA[]]]]><![CDATA[>]]></r>",
  };
  int accepted = 0;
  for (const char* d : docs) ExpectAgreement(d, accepted);
  // A document that libxml2 refused would be skipped without a failure; the count brings that to
  // light.
  EXPECT_EQ(accepted, static_cast<int>(std::size(docs)));
}

TEST(XmlDifferential, GeneratedDocumentsAndMutants) {
  // Fixed seeds here and in the generator make a failure repeatable.
  std::mt19937 rng(20240601);
  int accepted = 0;
  int mutantsAccepted = 0;
  for (uint32_t seed = 1; seed <= 3000; ++seed) {
    Generator gen(seed);
    const std::string doc = gen.Document();
    int before = accepted;
    ExpectAgreement(doc, accepted);
    // Exactly one more must be accepted, which also holds the generator to well-formed output.
    EXPECT_EQ(accepted, before + 1) << "libxml2 refused a generated document: " << doc;
    for (int m = 0; m < 4; ++m) {
      int was = accepted;
      ExpectAgreement(Mutate(doc, rng), accepted);
      // Adds 1 if libxml2 accepted the mutant and 0 if not.
      mutantsAccepted += accepted - was;
    }
    // Stops at the first seed that fails. The count below may then fall short as well, merely as a
    // consequence.
    if (HasFailure()) break;
  }
  // The mutants must reach documents that libxml2 still accepts, or the
  // comparison of near misses would be empty.
  EXPECT_GT(mutantsAccepted, 1000);
  std::printf("libxml2 accepted %d documents, %d of them mutants\n", accepted, mutantsAccepted);
}

}  // namespace
