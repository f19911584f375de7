/*
 * Cuts XML text into nodes, one per call. Next looks at up to three characters after '<' to pick a
 * branch and hands start tags and document types to ScanStartTag and ScanDoctype. The scanner
 * itself keeps just the text pointer and length; findings go into the caller's XmlNode, whose
 * `end` is the position to pass to the next call. Malformed markup is a node too: Error and
 * Unterminated give it an `end`, so a caller can go on after it.
 */
#include "xml/XmlScanner.h"

#include <cwchar>

#include "xml/XmlResults.h"

namespace xmlchar {

namespace {
constexpr uint8_t W = WHITESPACE | NAME_STOP | TAG_NAME_STOP | IN_TAG;
constexpr uint8_t N = NAME_STOP;
constexpr uint8_t Q = NAME_STOP | IN_TAG;
constexpr uint8_t S = TAG_START;
}  // namespace

// clang-format off
const uint8_t CLASS[128] = {
  // 0x00 - 0x1F: tab, line feed and carriage return are whitespace
  0, 0, 0, 0, 0, 0, 0, 0, 0, W, W, 0, 0, W, 0, 0,
  0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
  //   !  "  #  $  %  &  '  (  )  *  +  ,  -  .  /
  W, N, Q, 0, 0, 0, 0, Q, 0, 0, 0, 0, 0, 0, 0, N | TAG_NAME_STOP,
  // 0 1 2 3 4 5 6 7 8 9  :  ;  <  =  >                  ?
  0, 0, 0, 0, 0, 0, 0, 0, 0, 0, S, N, N, Q, Q | TAG_NAME_STOP, N,
  // @  A-O
  0, S, S, S, S, S, S, S, S, S, S, S, S, S, S, S,
  // P-Z                               [  \  ]  ^  _
  S, S, S, S, S, S, S, S, S, S, S, 0, N, 0, 0, S,
  // `  a-o
  0, S, S, S, S, S, S, S, S, S, S, S, S, S, S, S,
  // p-z and { | } ~ DEL: everything above the grave accent opens a start tag
  S, S, S, S, S, S, S, S, S, S, S, S, S, S, S, S,
};
// clang-format on

}  // namespace xmlchar

namespace {

constexpr size_t NPOS = static_cast<size_t>(-1);

// `from` may lie beyond `length`: `near` then becomes `length`, the loop does not run and the
// answer is NPOS. FindTerminator depends on this for a text such as `<![C`, where the search
// starts at offset 9 of 4 characters.
size_t Find(const wchar_t* text, size_t from, size_t length, wchar_t c) {
  // What is sought is often a few characters away (the '>' after an end
  // tag's name, the '<' after indentation): look there before paying for
  // the library's set-up.
  const size_t near = from + 8 < length ? from + 8 : length;
  for (size_t i = from; i < near; ++i)
    if (text[i] == c) return i;
  if (near >= length) return NPOS;
  const wchar_t* hit = wmemchr(text + near, c, length - near);
  return hit == nullptr ? NPOS : static_cast<size_t>(hit - text);
}

}  // namespace

// For `<1a>b` the search starts at offset 1, finds '>' at 3 and sets `end` to 4, so the next node
// is the text `b`. With no '>' left, the faulty node takes the rest.
int32_t XmlScanner::Error(XmlNode& node, const wchar_t* code, size_t from) const {
  // The faulty node reaches to the next '>' so that scanning goes on after it.
  size_t gt = Find(text_, from, length_, L'>');
  node.end = gt == NPOS ? length_ : gt + 1;
  node.errorCode = code;
  node.kind = XML_NODE_ERROR;
  return XML_NODE_ERROR;
}

int32_t XmlScanner::Unterminated(XmlNode& node, const wchar_t* type) const {
  node.end = length_;
  node.errorCode = XML_RESULT_UNTERMINATED_TAG_SYNTAX;
  node.unterminatedType = type;
  node.kind = XML_NODE_ERROR;
  return XML_NODE_ERROR;
}

size_t XmlScanner::FindTerminator(size_t from, const wchar_t* before, size_t beforeLength) const {
  size_t gt = from;
  for (;;) {
    gt = Find(text_, gt, length_, L'>');
    if (gt == NPOS) return NPOS;
    if (gt >= beforeLength && wmemcmp(text_ + gt - beforeLength, before, beforeLength) == 0) return gt;
    // A '>' without the terminator before it is content: in `<!--a>b-->` the one at offset 5 is
    // passed over, the search resumes at 6 and succeeds at 9.
    ++gt;
  }
}

int32_t XmlScanner::Next(size_t pos, XmlNode& node, bool classifyText) const {
  node.start = pos;
  node.nameStart = node.nameLength = node.nameEnd = 0;
  node.emptyElement = false;
  node.errorCode = nullptr;
  node.unterminatedType = nullptr;
  if (pos >= length_) {
    node.end = length_;
    node.kind = XML_NODE_END;
    return XML_NODE_END;
  }
  const wchar_t* t = text_;
  if (t[pos] != L'<') {
    size_t lt = Find(t, pos, length_, L'<');
    node.end = lt == NPOS ? length_ : lt;
    node.kind = XML_NODE_TEXT;
    if (classifyText) {
      size_t i = pos;
      while (i < node.end && xmlchar::IsWhitespace(t[i])) ++i;
      if (i == node.end) node.kind = XML_NODE_WHITESPACE;
    }
    return node.kind;
  }
  if (pos + 1 >= length_) return Unterminated(node, XML_UNTERMINATED_TAG);
  wchar_t c = t[pos + 1];
  if (c == L'/') {
    size_t nameStart = pos + 2;
    size_t i = nameStart;
    while (i < length_ && !xmlchar::Is(t[i], xmlchar::TAG_NAME_STOP)) ++i;
    node.nameStart = nameStart;
    node.nameLength = i - nameStart;
    size_t gt = Find(t, i, length_, L'>');
    if (gt == NPOS) return Unterminated(node, XML_UNTERMINATED_END_TAG);
    node.end = gt + 1;
    node.kind = XML_NODE_END_TAG;
    return XML_NODE_END_TAG;
  }
  if (c == L'?') {
    size_t i = pos + 2;
    while (i < length_ && !xmlchar::Is(t[i], xmlchar::NAME_STOP)) ++i;
    node.nameStart = pos + 2;
    node.nameLength = i - (pos + 2);
    size_t gt = FindTerminator(pos + 2, L"?", 1);
    if (gt == NPOS) return Unterminated(node, XML_UNTERMINATED_PI);
    node.end = gt + 1;
    node.kind = XML_NODE_PI;
    return XML_NODE_PI;
  }
  if (c == L'!') {
    if (pos + 2 >= length_) return Unterminated(node, XML_UNTERMINATED_TAG);
    wchar_t d = t[pos + 2];
    // Each further character is read only after its own bounds check. Text that ends after `<!-`
    // is therefore an unterminated comment, while a wrong character in that place is a
    // comment_tag_syntax error.
    if (d == L'-') {
      if (pos + 3 >= length_) return Unterminated(node, XML_UNTERMINATED_COMMENT);
      if (t[pos + 3] != L'-') return Error(node, XML_RESULT_COMMENT_TAG_SYNTAX, pos + 1);
      size_t gt = FindTerminator(pos + 4, L"--", 2);
      if (gt == NPOS) return Unterminated(node, XML_UNTERMINATED_COMMENT);
      node.end = gt + 1;
      node.kind = XML_NODE_COMMENT;
      return XML_NODE_COMMENT;
    }
    if (d == L'[') {
      if (pos + 3 >= length_) return Unterminated(node, XML_UNTERMINATED_CDATA);
      if (t[pos + 3] != L'C') return Error(node, XML_RESULT_CDATA_SECTION_SYNTAX, pos + 1);
      // "<![CDATA[" is taken as read: only its 'C' is looked at.
      size_t gt = FindTerminator(pos + 9, L"]]", 2);
      if (gt == NPOS) return Unterminated(node, XML_UNTERMINATED_CDATA);
      node.end = gt + 1;
      node.kind = XML_NODE_CDATA;
      return XML_NODE_CDATA;
    }
    if (d == L'D') return ScanDoctype(node);
    return Error(node, XML_RESULT_EXCLAMATION_TAG_SYNTAX, pos + 1);
  }
  // For units of 128 and above Is answers true to a TAG_START test, so non-ASCII letters open a
  // start tag as well.
  if (xmlchar::Is(c, xmlchar::TAG_START)) return ScanStartTag(node);
  return Error(node, XML_RESULT_FIRST_TAG_SYNTAX, pos + 1);
}

// Reached from Next and from StartTagAt. emptyElement is assigned only when a '/' stands right
// before the closing '>', so both callers clear it first.
int32_t XmlScanner::ScanStartTag(XmlNode& node) const {
  const wchar_t* t = text_;
  const size_t nameStart = node.start + 1;
  size_t i = nameStart + 1;  // the first character is known to open a name
  while (i < length_ && !xmlchar::Is(t[i], xmlchar::TAG_NAME_STOP)) ++i;
  node.nameStart = nameStart;
  node.nameLength = i - nameStart;
  node.nameEnd = i;
  // A quote opens a value only after '=' (whitespace may stand between);
  // anywhere else it is an ordinary character.
  bool afterEquals = false;
  size_t lastClosingQuote = NPOS;
  for (; i < length_; ++i) {
    wchar_t c = t[i];
    // The inner loop stops on the last ordinary character, so that the outer ++i lands on the next
    // IN_TAG character. A '/' is ordinary here and is judged only once '>' is reached.
    if (!xmlchar::Is(c, xmlchar::IN_TAG)) {
      // A run of ordinary characters: names and unquoted values.
      afterEquals = false;
      while (i + 1 < length_ && !xmlchar::Is(t[i + 1], xmlchar::IN_TAG)) ++i;
      continue;
    }
    switch (c) {
      case L'>': {
        node.end = i + 1;
        node.kind = XML_NODE_ELEMENT;
        // "/>" makes an empty-element tag when the '/' follows the tag name,
        // whitespace or a closing quote; after an unquoted value it is part
        // of the value.
        if (t[i - 1] == L'/') {
          // In `<a/>` the slash is at 2, equal to nameEnd, so the element is empty. In `<a
          // b="c"/>` the slash is at 8 and the closing quote at 7, so it is empty too. In `<a
          // b=c/>` a 'c' precedes the slash and no quote was closed, so the value is `c/` and the
          // element stays open.
          size_t slash = i - 1;
          node.emptyElement = slash == node.nameEnd || xmlchar::IsWhitespace(t[slash - 1]) || slash - 1 == lastClosingQuote;
        }
        return XML_NODE_ELEMENT;
      }
      case L'=':
        afterEquals = true;
        break;
      case L'"':
      case L'\'':
        if (afterEquals) {
          size_t close = Find(t, i + 1, length_, c);
          if (close == NPOS) return Unterminated(node, XML_UNTERMINATED_START_TAG);
          i = close;
          lastClosingQuote = close;
        }
        afterEquals = false;
        break;
      // Whitespace leaves afterEquals as it is; clearing it here would make the '>' in `b = "x>y"`
      // end the tag.
      case L' ':
      case L'\t':
      case L'\n':
      case L'\r':
        break;
      default:
        afterEquals = false;
    }
  }
  return Unterminated(node, XML_UNTERMINATED_START_TAG);
}

// Picks out the name first, then walks the declaration again from the 'D' to find its end. For
// `<!DOCTYPE note>` the keyword stops at 9 and the name covers 10 to 13. Square brackets play no
// part in finding the end: it is the first '>' outside quotes and outside a nested declaration.
int32_t XmlScanner::ScanDoctype(XmlNode& node) const {
  const wchar_t* t = text_;
  size_t i = node.start + 2;  // at the 'D'
  size_t kw = i;
  while (kw < length_ && !xmlchar::Is(t[kw], xmlchar::NAME_STOP)) ++kw;
  size_t nameStart = kw;
  while (nameStart < length_ && xmlchar::IsWhitespace(t[nameStart])) ++nameStart;
  size_t nameEnd = nameStart;
  while (nameEnd < length_ && !xmlchar::Is(t[nameEnd], xmlchar::NAME_STOP)) ++nameEnd;
  node.nameStart = nameStart;
  node.nameLength = nameEnd - nameStart;
  bool nested = false;  // inside "<!ELEMENT ...>" and the like
  for (; i < length_; ++i) {
    wchar_t c = t[i];
    if (c == L'"' || c == L'\'') {
      size_t close = Find(t, i + 1, length_, c);
      if (close == NPOS) return Unterminated(node, XML_UNTERMINATED_DOCTYPE);
      i = close;
    } else if (c == L'<') {
      if (i + 2 >= length_) return Unterminated(node, XML_UNTERMINATED_DOCTYPE);
      wchar_t k = t[i + 2];
      if (t[i + 1] != L'!' || (k != L'A' && k != L'E' && k != L'N'))
        return Error(node, XML_RESULT_DOCTYPE_TAG_SYNTAX, i + 1);
      nested = true;
      i += 2;
    } else if (c == L'>') {
      // In `<!DOCTYPE a [<!ELEMENT a ANY>]>` the first '>' only clears `nested`; the second finds
      // it false and ends the node.
      if (!nested) {
        node.end = i + 1;
        node.kind = XML_NODE_DOCTYPE;
        return XML_NODE_DOCTYPE;
      }
      nested = false;
    }
  }
  return Unterminated(node, XML_UNTERMINATED_DOCTYPE);
}
