// The node scanner shared by parsing, DecodedText and the declared-encoding
// search: reads one node of XML text at a time, with table-driven
// character classes and no allocation.
#pragma once
#include <cstddef>
#include <cstdint>
#include <cwchar>

#include "xml/XmlDocument.h"

struct XmlNode {
  int32_t kind = XML_NODE_END;
  size_t start = 0;       // offset of the node's first character
  size_t end = 0;         // offset just past the node (where the next one starts)
  size_t nameStart = 0;   // tag name of a start or end tag, target of a processing instruction
  size_t nameLength = 0;
  size_t nameEnd = 0;     // start tag: offset just past its name
  bool emptyElement = false;
  // Syntax errors: the result code and, for unterminated markup, its type.
  const wchar_t* errorCode = nullptr;
  const wchar_t* unterminatedType = nullptr;
};

namespace xmlchar {

enum : uint8_t {
  WHITESPACE = 0x1,   // tab, line feed, carriage return, space
  NAME_STOP = 0x2,    // ends a name: whitespace and ! " ' / ; < = > ? backslash
  TAG_NAME_STOP = 0x4,  // ends the name of a start or end tag: whitespace, / and >
  TAG_START = 0x8,    // may follow '<' to open a start tag: ':' '_' letters, and everything above '`'
  IN_TAG = 0x10,      // matters inside a start tag: whitespace, = " ' >
};

extern const uint8_t CLASS[128];

inline bool Is(wchar_t c, uint8_t cls) {
  return static_cast<uint32_t>(c) < 128 ? (CLASS[static_cast<uint32_t>(c)] & cls) != 0 : cls == TAG_START;
}
inline bool IsWhitespace(wchar_t c) { return Is(c, WHITESPACE); }
// Names and keywords compare without regard to ASCII case only.
inline wchar_t LowerAscii(wchar_t c) { return (c >= L'A' && c <= L'Z') ? static_cast<wchar_t>(c + 32) : c; }

}  // namespace xmlchar

// Offset of the first `c` at or after `from`, or `length` when none.
inline size_t XmlFindChar(const wchar_t* text, size_t from, size_t length, wchar_t c) {
  // What is sought is often a few characters away (the '>' after an end
  // tag's name, the '<' after indentation): look there before paying for
  // the library's set-up.
  const size_t near = from + 8 < length ? from + 8 : length;
  for (size_t i = from; i < near; ++i)
    if (text[i] == c) return i;
  if (near >= length) return length;
  const wchar_t* hit = wmemchr(text + near, c, length - near);
  return hit == nullptr ? length : static_cast<size_t>(hit - text);
}

class XmlScanner {
 public:
  XmlScanner(const wchar_t* text, size_t length) : text_(text), length_(length) {}

  // Scans the node that begins at `pos` (< length) into `node` and answers
  // its kind; XML_NODE_END at the end of the text. With `classifyText` a
  // text node that holds only whitespace is reported as XML_NODE_WHITESPACE;
  // without it every text node is XML_NODE_TEXT (parsing does not care).
  int32_t Next(size_t pos, XmlNode& node, bool classifyText = false) const;
  // The start tag whose '<' is at `pos`, the character after it being one
  // that opens a name: what Next answers there, without the dispatch.
  int32_t StartTagAt(size_t pos, XmlNode& node) const {
    node.start = pos;
    node.emptyElement = false;
    node.errorCode = nullptr;
    node.unterminatedType = nullptr;
    return ScanStartTag(node);
  }

 private:
  int32_t Error(XmlNode& node, const wchar_t* code, size_t from) const;
  int32_t Unterminated(XmlNode& node, const wchar_t* type) const;
  int32_t ScanStartTag(XmlNode& node) const;
  int32_t ScanDoctype(XmlNode& node) const;
  // Finds the first '>' at or after `from` that is preceded by `terminator`
  // (its characters before the '>'); npos when none.
  size_t FindTerminator(size_t from, const wchar_t* before, size_t beforeLength) const;

  const wchar_t* text_;
  size_t length_;
};
